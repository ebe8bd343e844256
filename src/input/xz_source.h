// xz data decompressed as it is read, through liblzma: every stream of the file, one after
// another, with the null stream padding the format allows between and after them, as `xz -dc`
// reads a file. Each stream's integrity check (CRC-32, CRC-64 or SHA-256) is verified. Memory is
// fixed once the first stream has set up its dictionary: one input buffer and one decoder. A stream
// whose blocks say their sizes (as a threaded xz writes them) goes to liblzma's threaded decoder,
// at every thread count, so its bytes and messages never depend on how many threads there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "input/compressed_input.h"

namespace keydist {

class XzSource final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultInputSize = 256 * 1024;
  // What the threaded decoder may hold at most, its threads' buffers and dictionaries together;
  // blocks that need more are decoded by fewer threads, down to one.
  static constexpr std::uint64_t kThreadedMemory = 40u << 20;

  // `workers` threads beside the reading one decode a stream of sized blocks (with none, one
  // thread of liblzma's own does).
  explicit XzSource(ByteSource& compressed, std::size_t inputSize = kDefaultInputSize,
                    unsigned workers = 0);
  ~XzSource() override;
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

  // Decompresses into `buffer`: at least one byte unless the last stream has ended (0) or
  // reading or decompressing failed (-1, for this call and every later one; failure() tells why).
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override { return fault_.error(input_.file()); }
  std::string failure() const override { return fault_.describe(input_.file(), "xz", "stream"); }

 private:
  struct Decoder;  // liblzma's stream, kept out of this header

  bool skipPadding(std::uint64_t& padding);
  bool startStream();
  bool blocksSayTheirSizes();
  void decodeStep();
  void fail(DecodeFault::Kind kind, std::string reason = {});

  CompressedInput input_;
  std::unique_ptr<Decoder> decoder_;
  const unsigned workers_;
  bool threaded_ = false;           // the current stream goes through the threaded decoder
  std::uint64_t streamOffset_ = 0;  // where in the file the current stream began
  bool readFailed_ = false;         // reading the file failed: the decoder is drained, then fails
  bool betweenStreams_ = true;      // the last stream has ended (or none began): padding or another
  std::uint64_t stream_ = 0;        // streams begun so far
  DecodeFault fault_;
};

}  // namespace keydist
