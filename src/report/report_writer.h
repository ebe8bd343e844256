// The report file's byte layout: heading, contig blocks, rows, closing row and footer. This is the
// only code that knows the report's bytes. Everything goes through one output buffer flushed to
// the sink in large writes; a failed write is remembered and surfaces in flush().
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "common/line_piece.h"
#include "common/series_buffer.h"
#include "common/short_copy.h"
#include "report/field_format.h"

namespace keydist {

class ReportWriter {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;
  // Room for the longest row (R = 20000) and then some, whatever size is asked for.
  static constexpr std::size_t kMinBufferSize = 1 << 16;

  ReportWriter(ByteSink& sink, std::int32_t recordLength, std::size_t bufferSize = kBufferSize);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void writeHeading(std::string_view keyToken, std::string_view genomePath);
  void writeContig(const LinePiece& piece);
  // Rows are written once per occurrence, so these stay in the header to be inlined.
  void startRow(std::int64_t position) {
    char* out = room(1 + kFieldRoom);
    out[0] = '\n';
    used_ += 1 + position_.write(position, out + 1);
  }

  void endRow(std::int64_t distance, const SeriesBuffer& series) {
    char* out = room(kRowEndRoom + shownOf(series.count(), recordLength_));
    char* end = putRowEnd(out, distance, series.stored().data(), series.count(), recordLength_);
    used_ = static_cast<std::size_t>(end - buffer_.data());
  }

  // Occurrences in bulk, where every row lies within one run of bases: bases[i] is position
  // basesStart + i, followed by kCopySlack readable bytes. For each position basesStart + o,
  // o in `offsets` (ascending), ends the open row, which starts at `open` within the run, and
  // starts the next. Returns the position of the row left open. Same bytes as endRow and
  // startRow, with the state kept in registers across rows.
  std::int64_t writeRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                         const std::uint32_t* offsets, std::size_t count);

  void writeClosingRow(std::int64_t distance, const SeriesBuffer& series);
  void writeFooter();

  // Hands every buffered byte to the sink. True when all bytes written so far reached it.
  bool flush();
  // A write to the sink has failed: every byte from then on is dropped.
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kFieldRoom = 24;  // the most bytes a number's field takes
  // A row's end but for its bases: distance, two spaces, copy slack and "...".
  static constexpr std::size_t kRowEndRoom = kFieldRoom + 2 + kCopySlack + 3;

  // How many of a row's `count` bases it shows.
  static std::size_t shownOf(std::int64_t count, std::int32_t recordLength) {
    return std::min<std::uint64_t>(count > 0 ? static_cast<std::uint64_t>(count) : 0,
                                   static_cast<std::uint32_t>(recordLength));
  }

  // Writes the end of a row at `out` (room for kRowEndRoom + shownOf(count, R)); returns its end.
  // Static, so that a loop can keep R in a register.
  static char* putRowEnd(char* out, std::int64_t distance, const char* bases, std::int64_t count,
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

  // The next `n` free bytes of the buffer (n <= kMinBufferSize), flushing first when fewer are
  // left.
  char* room(std::size_t n) {
    if (buffer_.size() - used_ < n) flush();
    return buffer_.data() + used_;
  }
  void put(std::string_view bytes);

  ByteSink& sink_;
  std::int32_t recordLength_;  // R, 0 to 20000
  std::vector<char> buffer_;   // invariant: used_ <= buffer_.size(), at least kMinBufferSize
  std::size_t used_ = 0;
  bool failed_ = false;  // a write to the sink failed; later bytes are dropped
  PositionColumn position_;
};

}  // namespace keydist
