// The row loops: every row the general way, and the dense rows' loop, which takes nearly every
// row of a key-string of one or two bases. Both give the same bytes as putRowEnd and the position
// column would one row at a time.
#include "report/row_format.h"

namespace keydist {

RowLayout::RowLayout(std::int32_t recordLength)
    : recordLength_(std::max<std::int32_t>(recordLength, 0)),
      longestDense_(recordLength_ <= static_cast<std::int32_t>(kCopySlack) ? kDenseDistances - 1
                                                                           : kCopySlack) {
  for (std::size_t distance = 0; distance < kDenseDistances; ++distance) {
    DenseRow& row = dense_[distance];
    row.field.fill(' ');
    row.field[8] = kShortNumbers[2 * distance];
    row.field[9] = kShortNumbers[2 * distance + 1];
    const bool cut = distance > static_cast<std::size_t>(recordLength_);
    const std::size_t shown = cut ? static_cast<std::size_t>(recordLength_) : distance;
    std::memcpy(row.ending.data(), cut ? "...\n" : "\n...", 4);
    row.endAt = static_cast<std::uint32_t>(12 + shown);
    row.advance = 12 + shown + (cut ? 4 : 1) + 10;
  }
}

namespace {

// formatRows' loop for the rows of a dense key-string: each row shorter than 100 bases and shown
// whole or cut at R within kCopySlack bases, its position within the same 10^4 block as the last
// one (the column split, its last position `open`). Formats rows from offsets[at] on while they
// are such rows; returns where it stopped. Every row is the same few fixed-size stores, the bases
// copied past the row's end where the line feed and the next position go; what differs with the
// distance comes from the layout's table, so no branch depends on a row's length.
std::size_t formatDenseRows(char*& out, const char* bases, std::int64_t basesStart,
                            std::int64_t& open, const std::uint32_t* offsets, std::size_t at,
                            std::size_t count, const RowLayout& layout, PositionColumn& column) {
  const std::uint64_t longest = layout.longestDense();
  const std::uint64_t head = column.head();
  std::uint64_t low = column.low();
  char* to = out;
  auto last = static_cast<std::uint32_t>(open - basesStart);  // offsets count from basesStart
  for (; at < count; ++at) {
    const std::uint32_t offset = offsets[at];
    const std::uint64_t distance = offset - last;
    const std::uint64_t next = low + distance;
    if (distance > longest || next >= 10'000) break;
    const RowLayout::DenseRow& row = layout.dense(distance);
    std::memcpy(to, row.field.data(), 16);
    std::memcpy(to + 12, bases + last, kCopySlack);
    std::memcpy(to + row.endAt, row.ending.data(), 4);
    to += row.advance;
    PositionColumn::writeSplit(head, static_cast<std::uint32_t>(next), to - 10);
    low = next;
    last = offset;
  }
  open = basesStart + last;
  column.movedWithin(open, static_cast<std::uint32_t>(low));
  out = to;
  return at;
}

}  // namespace

char* formatRows(char* out, const char* bases, std::int64_t basesStart, std::int64_t open,
                 const std::uint32_t* offsets, std::size_t count, const RowLayout& layout,
                 PositionColumn& column) {
  const std::int32_t recordLength = layout.recordLength();
  // The column lives in a local: stores through a char pointer may alias anything reached through
  // a reference, which would make the compiler reload it for every row.
  PositionColumn local = column;
  for (std::size_t i = 0; i < count; ++i) {
    if (local.splitAt(open)) {
      i = formatDenseRows(out, bases, basesStart, open, offsets, i, count, layout, local);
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
