// bzip2 data decompressed as it is read, through libbz2: every stream of the file, one after
// another, as `bzip2 -dc` reads a file made by concatenating .bz2 files. Each block's CRC and each
// stream's combined CRC are checked. Memory is fixed by the block size the streams declare (at
// most 900 kB, about 3.6 MB to decode): one input buffer and one decoder at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "input/compressed_input.h"

namespace keydist {

class Bzip2Source final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultInputSize = 256 * 1024;

  explicit Bzip2Source(ByteSource& compressed, std::size_t inputSize = kDefaultInputSize);
  ~Bzip2Source() override;
  Bzip2Source(const Bzip2Source&) = delete;
  Bzip2Source& operator=(const Bzip2Source&) = delete;

  // Decompresses into `buffer`: at least one byte unless the last stream has ended (0) or
  // reading or decompressing failed (-1, for this call and every later one; failure() tells why).
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override { return fault_.error(input_.file()); }
  std::string failure() const override { return fault_.describe(input_.file(), "bzip2", "stream"); }

 private:
  struct Decoder;  // libbz2's stream, kept out of this header

  bool startStream();
  std::ptrdiff_t fail(DecodeFault::Kind kind, std::string reason = {});

  CompressedInput input_;
  std::unique_ptr<Decoder> decoder_;
  bool betweenStreams_ = true;  // the last stream has ended (or none began): the next must begin
  std::uint64_t stream_ = 0;    // streams begun so far
  DecodeFault fault_;
};

}  // namespace keydist
