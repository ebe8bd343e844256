// What the zstd, xz and bzip2 sources share: the compressed file's bytes in one input buffer,
// allocated once and refilled in place, with the file offset of every byte it holds; and the
// fault that ends a decompression, kept so that every later read fails with the same reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"

namespace keydist {

// Why a decompression stopped for good, and where.
struct DecodeFault {
  enum class Kind { none, fileRead, truncated, corrupt, unsupported, trailingData };

  Kind kind = Kind::none;
  std::uint64_t unit = 0;    // the frame or stream, counted from 1
  std::uint64_t offset = 0;  // about where in the file it was met
  std::string reason;        // for corrupt and unsupported: the damage in plain words

  // EIO, or the file's own error for a read error on it.
  int error(const ByteSource& file) const;
  // One line for the user; `format` is "zstd", `unit` "frame" and so on.
  std::string describe(const ByteSource& file, std::string_view format,
                       std::string_view unit) const;
};

class CompressedInput {
 public:
  // Smaller buffers would not hold the few bytes that begin a frame or stream.
  static constexpr std::size_t kMinSize = 64;

  enum class Refill { more, ended, failed };

  // `offsetBefore`: where in the whole file `file` begins, when it takes over part way.
  CompressedInput(ByteSource& file, std::size_t size, std::uint64_t offsetBefore = 0);

  const std::uint8_t* next() const { return buffer_.data() + start_; }
  std::size_t available() const { return end_ - start_; }
  void consume(std::size_t count) { start_ += count; }
  // The file offset of next().
  std::uint64_t offset() const { return fileOffset_ - available(); }
  bool ended() const { return ended_; }
  ByteSource& file() const { return file_; }

  // Keeps the bytes not yet taken and reads more behind them. Once the file has ended or failed,
  // it is not asked again.
  Refill refill();
  // After a decoder call that moved nothing, so the part needs more than the input holds: none
  // when more of the file came, truncated at its end, fileRead when reading failed.
  DecodeFault::Kind moreAfterStall();
  // Refills until `count` bytes are available or the file ends; false if reading failed.
  bool gather(std::size_t count);
  // After gather(magic.size()): true when the bytes available begin with `magic`, or, when the
  // file ends sooner, are a beginning of it (a frame or stream cut short rather than other data).
  // Only the bits set in `mask`, when one is given, are compared.
  bool beginsWith(std::string_view magic, std::string_view mask = {}) const;

 private:
  ByteSource& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // invariant: start_ <= end_ <= buffer_.size()
  std::size_t end_ = 0;
  std::uint64_t fileOffset_;  // the file offset after the bytes read so far
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace keydist
