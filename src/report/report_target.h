// What a scan writes its report through: contig headers as they are read, rows as occurrences
// complete, and the frame around them. The PEV report (ReportWriter) and the BED file (BedWriter)
// take the same calls, so the scan never knows which one it writes; each keeps its own bytes.
// The matcher calls these once per chunk of bases or more, never once per base.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/line_piece.h"
#include "common/series_buffer.h"

namespace keydist {

class ReportTarget {
 public:
  virtual ~ReportTarget() = default;

  virtual void writeHeading(std::string_view keyToken, std::string_view genomePath) = 0;
  // A header line's first piece, read once `basesBefore` bases of the genome had been read: the
  // contig it opens starts at position basesBefore + 1.
  virtual void writeContig(const LinePiece& piece, std::int64_t basesBefore) = 0;
  // A row starting at `position`: an occurrence, or the first row at 1 that may be none.
  virtual void startRow(std::int64_t position, bool occurrence) = 0;
  virtual void endRow(std::int64_t distance, const SeriesBuffer& series) = 0;
  // Occurrences in bulk, each one ending the open row and starting the next: basesStart +
  // offsets[i] for i below count (ascending), within one run of bases where bases[j] is position
  // basesStart + j, followed by kCopySlack readable bytes; the open row starts at `open`. Returns
  // the position of the row left open. The caller may reuse bases and offsets on return.
  virtual std::int64_t writeRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                                 const std::uint32_t* offsets, std::size_t count) = 0;
  virtual void writeClosingRow(std::int64_t distance, const SeriesBuffer& series) = 0;
  virtual void writeFooter() = 0;

  // Hands every byte written so far on, in order. True when all of them got there.
  virtual bool flush() = 0;
  // A write has failed: every byte from then on is dropped, and a scan may as well stop.
  virtual bool failed() const = 0;
};

}  // namespace keydist
