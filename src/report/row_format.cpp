// The row loops: every row the general way, and the dense rows' loop, which takes nearly every
// row of a key-string of one or two bases. Both give the same bytes as putRowEnd and the position
// column would one row at a time.
#include "report/row_format.h"

namespace keydist {
namespace {

// What follows a dense row's bases: the line feed, after the dots when the row is cut at R.
inline constexpr std::array<std::array<char, 4>, 2> kRowEndings = {
    {{'\n', '.', '.', '.'}, {'.', '.', '.', '\n'}}};

// A dense row's distance column and the two spaces after it, for distances below 100, padded to
// sixteen bytes so that each goes out in one copy.
inline constexpr std::array<std::array<char, 16>, 100> kDistanceFields = [] {
  std::array<std::array<char, 16>, 100> table{};
  for (std::size_t d = 0; d < 100; ++d) {
    table[d].fill(' ');
    table[d][8] = kShortNumbers[2 * d];
    table[d][9] = kShortNumbers[2 * d + 1];
  }
  return table;
}();

// formatRows' loop for the rows of a dense key-string: each row shorter than 100 bases and shown
// whole or cut at R within kCopySlack bases, its position within the same 10^4 block as the last
// one (the column split, its last position `open`). Formats rows from offsets[at] on while they
// are such rows; returns where it stopped. Fixed-size stores, bases copied past a row's end where
// the line feed and the next position go; the endings and the column's digits come from tables,
// so no branch depends on a row's length.
std::size_t formatDenseRows(char*& out, const char* bases, std::int64_t basesStart,
                            std::int64_t& open, const std::uint32_t* offsets, std::size_t at,
                            std::size_t count, std::int32_t recordLength, PositionColumn& column) {
  const std::int64_t longest =
      recordLength <= static_cast<std::int64_t>(kCopySlack) ? 99 : kCopySlack;
  const std::uint64_t head = column.head();
  std::uint64_t low = column.low();
  char* to = out;
  std::int64_t last = open;
  for (; at < count; ++at) {
    const std::int64_t position = basesStart + offsets[at];
    const std::int64_t distance = position - last;
    const std::uint64_t next = low + static_cast<std::uint64_t>(distance);
    if ((distance > longest) | (next >= 10'000)) break;
    // Worked out in arithmetic, so that the compiler cannot make a branch of it: around R
    // whether a row is cut is a coin toss.
    const std::int64_t over = distance - recordLength;
    const std::int64_t excess = over & ~(over >> 63);  // the bases not shown
    const std::int64_t shown = distance - excess;
    const std::size_t cut = static_cast<std::uint64_t>(-excess) >> 63;
    std::memcpy(to, kDistanceFields[distance].data(), 16);
    std::memcpy(to + 12, bases + (last - basesStart), kCopySlack);
    std::memcpy(to + 12 + shown, kRowEndings[cut].data(), 4);
    to += 13 + shown + 3 * cut;
    PositionColumn::writeSplit(head, static_cast<std::uint32_t>(next), to);
    to += 10;
    low = next;
    last = position;
  }
  column.movedWithin(last, static_cast<std::uint32_t>(low));
  open = last;
  out = to;
  return at;
}

// For each position basesStart + o, o in offsets[0, count) (ascending), ends the open row, which
// starts at `open` within the run of bases (bases[i] is position basesStart + i, followed by
// kCopySlack readable bytes), and starts the next. `out` has room for count * rowRoom(R) bytes.
// Returns the end of the bytes written; `column` then holds the last position.
}  // namespace

char* formatRows(char* out, const char* bases, std::int64_t basesStart, std::int64_t open,
                 const std::uint32_t* offsets, std::size_t count, std::int32_t recordLength,
                 PositionColumn& column) {
  // The column lives in a local: stores through a char pointer may alias anything reached through
  // a reference, which would make the compiler reload it for every row.
  PositionColumn local = column;
  for (std::size_t i = 0; i < count; ++i) {
    if (local.splitAt(open)) {
      i = formatDenseRows(out, bases, basesStart, open, offsets, i, count, recordLength, local);
      if (i == count) break;
    }
    // A row that is not dense, or whose position leaves the column's block: the general way.
    std::int64_t position = basesStart + offsets[i];
    std::int64_t distance = position - open;
    out = putRowEnd(out, distance, bases + (open - basesStart), distance, recordLength);
    *out++ = '\n';
    out += local.write(position, out);
    open = position;
  }
  column = local;
  return out;
}

}  // namespace keydist
