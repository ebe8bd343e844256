// The looked-at bytes are kept in one string that only grows while looking and is released when
// reading has passed it, so memory is what the deepest look asked for and no more.
#include "scan/lookahead_source.h"

#include <algorithm>
#include <cstring>

namespace keydist {

std::string_view LookaheadSource::look(std::size_t size) {
  while (head_.size() < size && !ended_ && !failed_) {
    const std::size_t had = head_.size();
    head_.resize(size);
    std::ptrdiff_t got = source_.read(head_.data() + had, size - had);
    head_.resize(had + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
    ended_ = got == 0;
    failed_ = got < 0;
  }
  return std::string_view(head_).substr(0, std::min(size, head_.size()));
}

std::ptrdiff_t LookaheadSource::read(char* buffer, std::size_t capacity) {
  if (handedOn_ == head_.size()) {
    if (failed_) return -1;
    if (ended_) return 0;
    return source_.read(buffer, capacity);
  }
  std::size_t given = std::min(head_.size() - handedOn_, capacity);
  std::memcpy(buffer, head_.data() + handedOn_, given);
  handedOn_ += given;
  if (handedOn_ < head_.size()) return static_cast<std::ptrdiff_t>(given);
  head_.clear();
  head_.shrink_to_fit();
  handedOn_ = 0;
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
