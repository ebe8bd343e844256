// A report row's bytes, for the writer and for the threads that format dense chunks' rows: the
// one loop that writes rows in bulk, and the room a row may take. Nothing here holds state but
// the position column passed in, so any thread may format into a buffer of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/short_copy.h"
#include "report/field_format.h"

namespace keydist {

inline constexpr std::size_t kFieldRoom = 24;  // the most bytes a number's field takes
// A row's end but for its bases: distance, two spaces, copy slack and "...".
inline constexpr std::size_t kRowEndRoom = kFieldRoom + 2 + kCopySlack + 3;

// The most bytes one row takes in the buffer from where it starts, stores past its end included:
// its end (distance, bases, dots), the line feed and the next row's position.
inline std::size_t rowRoom(std::int32_t recordLength) {
  return kRowEndRoom + static_cast<std::size_t>(recordLength) + 1 + kFieldRoom;
}

// How many of a row's `count` bases it shows.
inline std::size_t shownOf(std::int64_t count, std::int32_t recordLength) {
  return std::min<std::uint64_t>(count > 0 ? static_cast<std::uint64_t>(count) : 0,
                                 static_cast<std::uint32_t>(recordLength));
}

// Writes the end of a row at `out` (room for kRowEndRoom + shownOf(count, R)); returns its end.
inline char* putRowEnd(char* out, std::int64_t distance, const char* bases, std::int64_t count,
                       std::int32_t recordLength) {
  out += formatColumn(distance, out);
  out[0] = ' ';
  out[1] = ' ';
  std::size_t shown = shownOf(count, recordLength);
  copyShort(out + 2, bases, shown);
  out += 2 + shown;
  if (count > recordLength) {
    std::memcpy(out, "...", 3);
    out += 3;
  }
  return out;
}

// A report's rows for one R: R itself, and what the dense rows' loop looks up by a row's distance,
// worked out once for the report rather than once a row.
class RowLayout {
 public:
  // Dense rows are those shorter than this.
  static constexpr std::size_t kDenseDistances = 100;
  // The bytes of a dense row of one distance that do not depend on its bases and position.
  struct DenseRow {
    std::array<char, 16> field;  // the distance column and two spaces, then spaces
    std::array<char, 4> ending;  // the line feed, after "..." when the row is cut at R
    std::uint32_t endAt;         // where the ending goes: after the shown bases
    std::uint64_t advance;       // the row's bytes, the next row's position included
  };

  explicit RowLayout(std::int32_t recordLength);
  std::int32_t recordLength() const { return recordLength_; }
  // The longest distance the dense rows' loop takes: its bases fit one kCopySlack copy.
  std::uint64_t longestDense() const { return longestDense_; }
  const DenseRow& dense(std::uint64_t distance) const { return dense_[distance]; }

 private:
  std::int32_t recordLength_;  // R, 0 to 20000
  std::uint64_t longestDense_;
  std::array<DenseRow, kDenseDistances> dense_;
};

// For each position basesStart + o, o in offsets[0, count) (ascending), ends the open row, which
// starts at `open` within the run of bases (bases[i] is position basesStart + i, followed by
// kCopySlack readable bytes), and starts the next. `out` has room for count * rowRoom(R) bytes.
// Returns the end of the bytes written; `column` then holds the last position. Compiled once, so
// that the writer's thread and the row workers run the same code.
char* formatRows(char* out, const char* bases, std::int64_t basesStart, std::int64_t open,
                 const std::uint32_t* offsets, std::size_t count, const RowLayout& layout,
                 PositionColumn& column);

}  // namespace keydist
