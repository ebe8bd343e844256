// The occurrences as a BED file: one line per occurrence in file order, "contig, 0-based start,
// end, key-string, 0, +", tab-separated, nothing else. Positions are the scan's, counted across
// the whole genome; each contig's start turns them into the contig's own coordinates. An
// occurrence that is not an interval of one contig (it runs across a junction, or lies before the
// first header) is left out and counted. Lines go out through one buffer flushed in large writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "report/field_format.h"
#include "report/report_target.h"

namespace keydist {

class BedWriter final : public ReportTarget {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;

  // `keyString` is the key-string as searched: 1 to 64 capitals.
  BedWriter(ByteSink& sink, std::string_view keyString, std::size_t bufferSize = kBufferSize);
  BedWriter(const BedWriter&) = delete;
  BedWriter& operator=(const BedWriter&) = delete;

  // A BED file has no heading, rows of bases or footer: these write nothing.
  void writeHeading(std::string_view, std::string_view) override {}
  void endRow(std::int64_t, const SeriesBuffer&) override {}
  void writeClosingRow(std::int64_t, const SeriesBuffer&) override {}
  void writeFooter() override {}

  void writeContig(const LinePiece& piece, std::int64_t basesBefore) override;
  void startRow(std::int64_t position, bool occurrence) override {
    if (occurrence) writeOccurrence(position);
  }
  std::int64_t writeRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                         const std::uint32_t* offsets, std::size_t count) override;

  bool flush() override;
  bool failed() const override { return failed_; }

  // Occurrences left out so far: across a contig junction, or before the first header.
  std::int64_t leftOut() const { return leftOut_; }

 private:
  void writeOccurrence(std::int64_t position);
  // Room for one more line, flushing the buffer first when it has less.
  char* room();

  ByteSink& sink_;
  std::int64_t keyLength_;
  // The current contig's name and a tab; then a tab, the key-string, "\t0\t+" and a line feed.
  // Each is followed by kCopySlack bytes, so that a short one is copied as one block.
  std::vector<char> prefix_;
  std::size_t prefixSize_ = 0;
  std::vector<char> suffix_;
  std::size_t suffixSize_ = 0;
  RisingDecimal start_;
  RisingDecimal end_;
  std::int64_t contigStart_ = -1;  // the current contig's first position; -1 before any header
  std::int64_t leftOut_ = 0;
  std::vector<char> buffer_;  // invariant: at least two lines' room
  std::size_t used_ = 0;
  std::size_t lineRoom_ = 0;  // the most bytes one line takes with the current contig
  bool failed_ = false;       // a write to the sink failed; later bytes are dropped
};

// The contig name a header piece gives: its first word, without the '>'.
std::string_view contigName(const LinePiece& piece);

}  // namespace keydist
