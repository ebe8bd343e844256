// The bases of the report's open row, in genome order. Only the first R are kept; the rest are
// counted, so memory is fixed by R whatever the length of the row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace keydist {

class SeriesBuffer {
 public:
  explicit SeriesBuffer(std::int32_t recordLength)
      : storage_(static_cast<std::size_t>(recordLength > 0 ? recordLength : 0)) {}

  void clear() { count_ = 0; }

  void append(char base) { append(&base, 1); }

  // Appends bases[0, n) by one block copy of the part that still fits in the first R.
  void append(const char* bases, std::size_t n) {
    auto room = static_cast<std::int64_t>(storage_.size()) - count_;
    if (room > 0) {
      std::memcpy(storage_.data() + count_, bases, std::min(n, static_cast<std::size_t>(room)));
    }
    count_ += static_cast<std::int64_t>(n);
  }

  // Bases appended since the row began; a row of a large genome can pass 2^31 bases.
  std::int64_t count() const { return count_; }

  // The first min(count, R) bases.
  std::string_view stored() const {
    auto kept = std::min(count_, static_cast<std::int64_t>(storage_.size()));
    return {storage_.data(), static_cast<std::size_t>(kept)};
  }

 private:
  std::vector<char> storage_;  // size R, allocated once
  std::int64_t count_ = 0;     // invariant: count_ >= 0
};

}  // namespace keydist
