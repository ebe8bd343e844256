// The report file's byte layout: heading, contig blocks, rows, closing row and footer. This is the
// only code that knows the report's bytes. Everything goes through one output buffer flushed to
// the sink in large writes; a failed write is remembered and surfaces in flush().
#pragma once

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

  ReportWriter(ByteSink& sink, std::int32_t recordLength);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void writeHeading(std::string_view keyToken, std::string_view genomePath);
  void writeContig(const LinePiece& piece);
  // Rows are written once per occurrence, so these two stay in the header to be inlined.
  void startRow(std::int64_t position) {
    char* out = room(1 + kFieldRoom);
    out[0] = '\n';
    used_ += 1 + putPosition(position, out + 1);
  }

  void endRow(std::int64_t distance, const SeriesBuffer& series) {
    std::string_view bases = series.stored();
    if (bases.size() > static_cast<std::size_t>(recordLength_))
      bases = bases.substr(0, recordLength_);
    char* out = room(kFieldRoom + 2 + bases.size() + kCopySlack + 3);
    std::size_t n = putField(distance, out);
    out[n++] = ' ';
    out[n++] = ' ';
    copyShort(out + n, bases.data(), bases.size());
    n += bases.size();
    if (series.count() > recordLength_) {
      std::memcpy(out + n, "...", 3);
      n += 3;
    }
    used_ += n;
  }

  void writeClosingRow(std::int64_t distance, const SeriesBuffer& series);
  void writeFooter();

  // Hands every buffered byte to the sink. True when all bytes written so far reached it.
  bool flush();

 private:
  static constexpr std::size_t kFieldRoom = 24;  // the most bytes a number's field takes

  // The next `n` free bytes of the buffer (n <= kBufferSize), flushing first when fewer are left.
  char* room(std::size_t n) {
    if (buffer_.size() - used_ < n) flush();
    return buffer_.data() + used_;
  }
  void put(std::string_view bytes);
  static std::size_t putField(std::int64_t value, char* out) {
    if (value < 0 || value >= 10'000'000'000) return formatField(value, 10, out);
    formatTenColumns(static_cast<std::uint64_t>(value), out);
    return 10;
  }
  std::size_t putPosition(std::int64_t position, char* out);

  ByteSink& sink_;
  std::int32_t recordLength_;  // R, 0 to 20000
  std::vector<char> buffer_;   // invariant: used_ <= buffer_.size() == kBufferSize
  std::size_t used_ = 0;
  bool failed_ = false;  // a write to the sink failed; later bytes are dropped
  // A position field and its value without the last four digits: positions rise slowly, so
  // most rows copy this text and renew only the last four digits.
  char positionText_[10] = {};
  std::int64_t positionHigh_ = -1;
};

}  // namespace keydist
