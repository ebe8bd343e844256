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
  // Rows are written once per occurrence, so these two stay in the header to be inlined.
  void startRow(std::int64_t position) {
    char* out = room(1 + kFieldRoom);
    out[0] = '\n';
    used_ += 1 + position_.write(position, out + 1);
  }

  void endRow(std::int64_t distance, const SeriesBuffer& series) {
    endRow(distance, series.stored().data(), series.count());
  }

  // The same for a row of `count` bases whose first min(count, R) stand at `bases`, followed by
  // kCopySlack readable bytes.
  void endRow(std::int64_t distance, const char* bases, std::int64_t count) {
    std::size_t shown = std::min<std::uint64_t>(count > 0 ? static_cast<std::uint64_t>(count) : 0,
                                                static_cast<std::uint32_t>(recordLength_));
    char* out = room(kFieldRoom + 2 + shown + kCopySlack + 3);
    std::size_t n = formatColumn(distance, out);
    out[n++] = ' ';
    out[n++] = ' ';
    copyShort(out + n, bases, shown);
    n += shown;
    if (count > recordLength_) {
      std::memcpy(out + n, "...", 3);
      n += 3;
    }
    used_ += n;
  }

  void writeClosingRow(std::int64_t distance, const SeriesBuffer& series);
  void writeFooter();

  // Hands every buffered byte to the sink. True when all bytes written so far reached it.
  bool flush();
  // A write to the sink has failed: every byte from then on is dropped.
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kFieldRoom = 24;  // the most bytes a number's field takes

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
