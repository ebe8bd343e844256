// An end or a failure of the rest met after some bytes were gathered is told on the next call,
// after those bytes, as the sources it stands for do.
#include "input/replay_source.h"

#include <algorithm>
#include <cstring>

namespace keydist {

std::ptrdiff_t ReplaySource::read(char* buffer, std::size_t capacity) {
  std::size_t given = 0;
  while (given < capacity && piece_ < pieces_.size()) {
    std::string_view piece = pieces_[piece_].substr(taken_);
    std::size_t n = std::min(piece.size(), capacity - given);
    std::memcpy(buffer + given, piece.data(), n);
    given += n;
    taken_ += n;
    if (taken_ == pieces_[piece_].size()) {
      ++piece_;
      taken_ = 0;
    }
  }
  while (given < capacity && state_ == Rest::open) {
    std::ptrdiff_t got = rest_.read(buffer + given, capacity - given);
    if (got < 0) state_ = Rest::failed;
    if (got == 0) state_ = Rest::ended;
    if (got > 0) given += static_cast<std::size_t>(got);
  }
  if (given > 0 || capacity == 0) return static_cast<std::ptrdiff_t>(given);
  return state_ == Rest::failed ? -1 : 0;
}

bool readUntil(ByteSource& source, char* buffer, std::size_t& filled, std::size_t size,
               ReplaySource::Rest& rest, std::uint64_t& offset) {
  while (filled < size && rest == ReplaySource::Rest::open) {
    const std::ptrdiff_t got = source.read(buffer + filled, size - filled);
    if (got < 0) rest = ReplaySource::Rest::failed;
    if (got == 0) rest = ReplaySource::Rest::ended;
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
  }
  return filled >= size;
}

}  // namespace keydist
