// zstd data decompressed as it is read, through libzstd's streaming decoder: every frame of the
// file, one after another, to the end of the last. Skippable frames are passed over, and a frame
// that carries a checksum of its content is checked against it. Memory is fixed once the first
// frame has set up its window: one input buffer and one decoder, reused for every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "input/compressed_input.h"

struct ZSTD_DCtx_s;

namespace keydist {

// Where a ZstdSource begins when it takes over part way through a file: the frames before it and
// their bytes, so that its messages count frames and bytes from the file's start.
struct ZstdStart {
  std::uint64_t framesBefore = 0;
  std::uint64_t offsetBefore = 0;
};

class ZstdSource final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultInputSize = 256 * 1024;

  explicit ZstdSource(ByteSource& compressed, std::size_t inputSize = kDefaultInputSize,
                      ZstdStart start = {});
  ~ZstdSource() override;
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;

  // Decompresses into `buffer`: at least one byte unless the last frame has ended (0) or reading
  // or decompressing failed (-1, for this call and every later one; failure() tells why).
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override { return fault_.error(input_.file()); }
  std::string failure() const override { return fault_.describe(input_.file(), "zstd", "frame"); }

 private:
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* context) const;
  };

  bool startFrame();
  std::ptrdiff_t fail(DecodeFault::Kind kind, std::string reason = {});

  CompressedInput input_;
  std::unique_ptr<ZSTD_DCtx_s, FreeContext> context_;
  bool betweenFrames_ = true;  // the last frame has ended (or none began): the next must begin
  std::uint64_t frame_ = 0;    // frames begun so far, skippable ones included
  DecodeFault fault_;
};

}  // namespace keydist
