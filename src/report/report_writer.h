// The report file's byte layout: heading, contig blocks, rows, closing row and footer. This is the
// only code that knows the report's bytes. Everything goes through one output buffer flushed to
// the sink in large writes; a failed write is remembered and surfaces in flush().
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "common/line_piece.h"
#include "common/series_buffer.h"

namespace keydist {

class ReportWriter {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  ReportWriter(ByteSink& sink, std::int32_t recordLength);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void writeHeading(std::string_view keyToken, std::string_view genomePath);
  void writeContig(const LinePiece& piece);
  void startRow(std::int64_t position);
  void endRow(std::int64_t distance, const SeriesBuffer& series);
  void writeClosingRow(std::int64_t distance, const SeriesBuffer& series);
  void writeFooter();

  // Hands every buffered byte to the sink. True when all bytes written so far reached it.
  bool flush();

 private:
  void put(std::string_view bytes);
  void putField(std::int64_t value);

  ByteSink& sink_;
  std::int32_t recordLength_;  // R, 0 to 20000
  std::vector<char> buffer_;   // invariant: used_ <= buffer_.size() == kBufferSize
  std::size_t used_ = 0;
  bool failed_ = false;  // a write to the sink failed; later bytes are dropped
};

// Writes `value` right-aligned in a field of `width` characters, padded on the left with spaces;
// a wider number widens the field. Returns the number of characters written (at most 20 + width).
std::size_t formatField(std::int64_t value, int width, char* out);

}  // namespace keydist
