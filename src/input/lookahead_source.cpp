// The looked-at bytes live in the object while they fit and in one string beyond that, which
// only grows while looking and is released once reading has passed it.
#include "input/lookahead_source.h"

#include <algorithm>
#include <cstring>

namespace keydist {

std::string_view LookaheadSource::look(std::size_t size) {
  if (size > kInlineSize && spill_.size() < size) {
    if (spill_.empty()) spill_.assign(inline_.data(), size_);
    spill_.resize(size);
  }
  while (size_ < size && !ended_ && !failed_) {
    std::ptrdiff_t got = source_.read(head() + size_, size - size_);
    if (got > 0) size_ += static_cast<std::size_t>(got);
    ended_ = got == 0;
    failed_ = got < 0;
  }
  return std::string_view(head(), std::min(size, size_));
}

void LookaheadSource::dropLookedAt() {
  spill_.clear();
  spill_.shrink_to_fit();
  size_ = handedOn_ = 0;
}

// The looked-at bytes are lent whole and dropped on the next call, when the lend has expired.
std::ptrdiff_t LookaheadSource::lend(const char*& bytes) {
  if (handedOn_ < size_) {
    bytes = head() + handedOn_;
    const std::size_t lent = size_ - handedOn_;
    handedOn_ = size_;
    return static_cast<std::ptrdiff_t>(lent);
  }
  if (size_ > 0) dropLookedAt();
  if (failed_) return -1;
  if (ended_) return 0;
  return source_.lend(bytes);
}

std::ptrdiff_t LookaheadSource::read(char* buffer, std::size_t capacity) {
  if (handedOn_ == size_) {
    if (size_ > 0) dropLookedAt();
    if (failed_) return -1;
    if (ended_) return 0;
    return source_.read(buffer, capacity);
  }
  std::size_t given = std::min(size_ - handedOn_, capacity);
  std::memcpy(buffer, head() + handedOn_, given);
  handedOn_ += given;
  if (handedOn_ < size_) return static_cast<std::ptrdiff_t>(given);
  dropLookedAt();
  // A failure or end met while looking is told on the next call, after the looked-at bytes.
  if (!failed_ && !ended_ && capacity > given) {
    std::ptrdiff_t got = source_.read(buffer + given, capacity - given);
    if (got < 0) failed_ = true;
    if (got == 0) ended_ = true;
    if (got > 0) given += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(given);
}

}  // namespace keydist
