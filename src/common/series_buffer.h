// The bases of the report's open row, in genome order. Only the first R are kept; the rest are
// counted, so memory is fixed by R whatever the length of the row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/short_copy.h"

namespace keydist {

class SeriesBuffer {
 public:
  explicit SeriesBuffer(std::int32_t recordLength)
      : capacity_(recordLength > 0 ? recordLength : 0),
        storage_(static_cast<std::size_t>(capacity_) + kCopySlack) {}

  void clear() { count_ = 0; }

  void append(char base) { append(&base, 1); }

  // Appends bases[0, n) by one block copy of the part that still fits in the first R.
  void append(const char* bases, std::size_t n) {
    if (count_ < capacity_) {
      std::memcpy(storage_.data() + count_, bases, std::min<std::size_t>(n, room()));
    }
    count_ += static_cast<std::int64_t>(n);
  }

  // The same, for bases followed by kCopySlack readable bytes: a short run costs no call.
  void appendPadded(const char* bases, std::size_t n) {
    if (count_ < capacity_)
      copyShort(storage_.data() + count_, bases, std::min<std::size_t>(n, room()));
    count_ += static_cast<std::int64_t>(n);
  }

  // Appends another series' bases: its stored ones, as far as they fit, and its count.
  void append(const SeriesBuffer& more) {
    const std::string_view bases = more.stored();
    append(bases.data(), bases.size());
    count_ += more.count_ - static_cast<std::int64_t>(bases.size());
  }

  // Counts `n` more bases without keeping them: only once the first R are kept.
  void countMore(std::int64_t n) { count_ += n; }

  // Bases appended since the row began; a row of a large genome can pass 2^31 bases.
  std::int64_t count() const { return count_; }

  // The first min(count, R) bases, followed by kCopySlack bytes of storage that copyShort() may
  // read.
  std::string_view stored() const {
    return {storage_.data(), static_cast<std::size_t>(std::min(count_, capacity_))};
  }

 private:
  std::size_t room() const { return static_cast<std::size_t>(capacity_ - count_); }

  std::int64_t capacity_;      // R
  std::vector<char> storage_;  // R bases and kCopySlack, allocated once
  std::int64_t count_ = 0;     // invariant: count_ >= 0
};

}  // namespace keydist
