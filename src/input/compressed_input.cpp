// The input buffer is only compacted when it is refilled, and the decompressors take all they
// are given, so a refill moves at most the few bytes of a frame's or stream's beginning.
#include "input/compressed_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keydist {

// Keeps a window of unread compressed bytes between start_ and end_: decoders consume from its
// front, and refill() slides the rest down and appends more of the file. gather() and
// moreAfterStall() both go through refill(), whose ended and failed states are final. When
// decoding stops, a DecodeFault turns the cause into an error number and one line of text.
CompressedInput::CompressedInput(ByteSource& file, std::size_t size, std::uint64_t offsetBefore)
    : file_(file), buffer_(std::max(size, kMinSize)), fileOffset_(offsetBefore) {}

CompressedInput::Refill CompressedInput::refill() {
  if (failed_) return Refill::failed;
  if (ended_) return Refill::ended;
  std::memmove(buffer_.data(), next(), available());
  // end_ must be set while start_ still holds its old value: with start_ 100 and end_ 130,
  // available() gives 30, but 130 if start_ were zeroed first.
  end_ = available();
  start_ = 0;
  // Reading into no room could return 0, which would pass for the end of the file.
  if (end_ == buffer_.size()) return Refill::more;  // full already: the caller takes some first
  std::ptrdiff_t got =
      file_.read(reinterpret_cast<char*>(buffer_.data()) + end_, buffer_.size() - end_);
  if (got < 0) {
    failed_ = true;
    return Refill::failed;
  }
  if (got == 0) {
    ended_ = true;
    return Refill::ended;
  }
  end_ += static_cast<std::size_t>(got);
  fileOffset_ += static_cast<std::uint64_t>(got);
  return Refill::more;
}

DecodeFault::Kind CompressedInput::moreAfterStall() {
  switch (refill()) {
    case Refill::more:
      break;
    case Refill::ended:
      return DecodeFault::Kind::truncated;
    case Refill::failed:
      return DecodeFault::Kind::fileRead;
  }
  return DecodeFault::Kind::none;
}

// True may still mean fewer than `count` bytes, so callers check available(). `count` must fit the
// buffer, since a full one answers more without growing and the loop would not end.
bool CompressedInput::gather(std::size_t count) {
  while (available() < count) {
    Refill refilled = refill();
    if (refilled == Refill::failed) return false;
    if (refilled == Refill::ended) return true;
  }
  return true;
}

bool CompressedInput::beginsWith(std::string_view magic, std::string_view mask) const {
  for (std::size_t i = 0; i < std::min(available(), magic.size()); ++i) {
    // Bytes beyond the mask's length are compared whole; a mask byte of 0xf0 lets 0x50 match 0x5f.
    const auto bits = static_cast<std::uint8_t>(i < mask.size() ? mask[i] : '\xff');
    if (((next()[i] ^ static_cast<std::uint8_t>(magic[i])) & bits) != 0) return false;
  }
  return true;
}

int DecodeFault::error(const ByteSource& file) const {
  if (kind == Kind::fileRead) return file.error();
  return kind == Kind::none ? 0 : EIO;
}

std::string DecodeFault::describe(const ByteSource& file, std::string_view format,
                                  std::string_view unitName) const {
  const std::string what = std::string(format) + " data";
  const std::string at = std::string(unitName) + " " + std::to_string(unit);
  switch (kind) {
    case Kind::none:
      return {};
    case Kind::fileRead:
      return file.failure();
    case Kind::truncated:
      return what + " is truncated: the file ends inside " + at;
    case Kind::corrupt:
      return what + " is corrupt in " + at + " near byte " + std::to_string(offset) + ": " + reason;
    case Kind::unsupported:
      return std::string(format) + " " + at + " cannot be read: " + reason;
    case Kind::trailingData:
      break;
  }
  return "the file goes on after " + std::string(format) + " " + at + " with bytes that are not " +
         what + ", from byte " + std::to_string(offset);
}

}  // namespace keydist
