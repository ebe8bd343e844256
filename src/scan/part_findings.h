// What the scan of a later part of the genome finds, held until the parts before it have been
// written: contig headers at the part's own base counts and rows at its own positions. Findings
// travel in batches through a queue of bounded size; a part whose findings fill it waits until
// the writing side has taken some, so memory grows neither with the genome nor with the density
// of the key-string.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/line_piece.h"
#include "common/series_buffer.h"
#include "report/report_target.h"

namespace keydist {

// One finding, as the writing side reads it back. Positions and base counts are the part's own.
struct Finding {
  enum class Kind : char { header, rowStart, rowEnd, rows };
  Kind kind;
  // header: bases before it; row start: position; row end: distance; rows: the open row's
  // position
  std::int64_t value = 0;
  // row start: 1 for an occurrence; row end: the series' count; rows: how many occurrences
  std::int64_t count = 0;
  // header: its piece's stored bytes; row end: the series' stored bases; rows: the occurrences'
  // offsets from the open row's position (std::uint32_t each), then the bases from that position
  // to the last occurrence's
  std::string_view bytes;
};

class PartFindings {
 public:
  // Findings of up to about `budget` bytes wait to be taken (one batch at least, however large).
  explicit PartFindings(std::size_t budget);

  // The scanning side. Each add may wait for room; none waits once the queue is cancelled.
  void addHeader(const LinePiece& piece, std::int64_t basesBefore);
  void addRowStart(std::int64_t position, bool occurrence);
  void addRowEnd(std::int64_t distance, std::string_view stored, std::int64_t count);
  // Occurrences in bulk, as ReportTarget::writeRows() gives them.
  void addRows(const char* bases, std::int64_t basesStart, std::int64_t open,
               const std::uint32_t* offsets, std::size_t count);
  // No finding follows: the part ended, or its reading failed.
  void close();
  bool cancelled() const;

  // The writing side. Takes the next batch into `batch` (its earlier contents are dropped),
  // waiting for one; false once the part is closed and every batch taken, or when cancelled.
  bool takeBatch(std::vector<char>& batch);
  // Stops the scanning side's waits and adds: the findings are no longer wanted.
  void cancel();

  // Calls `see(finding)` for each finding of a batch, in order.
  template <typename See>
  static void forEach(const std::vector<char>& batch, See&& see);

 private:
  void publish(bool last);
  template <typename T>
  void put(const T& value);
  void putBytes(std::string_view bytes);

  const std::size_t budget_;
  const std::size_t batchSize_;
  std::vector<char> filling_;  // the scanning side's own
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;  // guarded by mutex_
  std::vector<std::vector<char>> spare_;  // batches taken and given back, guarded by mutex_
  std::size_t queuedBytes_ = 0;           // guarded by mutex_
  bool closed_ = false;                   // guarded by mutex_
  std::atomic<bool> cancelled_ = false;   // set under mutex_; read by the scan without it
};

namespace findings_detail {
template <typename T>
T take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}
}  // namespace findings_detail

template <typename See>
void PartFindings::forEach(const std::vector<char>& batch, See&& see) {
  using findings_detail::take;
  const char* at = batch.data();
  const char* const end = at + batch.size();
  while (at < end) {
    Finding finding{static_cast<Finding::Kind>(*at++), 0, 0, {}};
    finding.value = take<std::int64_t>(at);
    if (finding.kind != Finding::Kind::header) finding.count = take<std::int64_t>(at);
    if (finding.kind != Finding::Kind::rowStart) {
      const auto size = take<std::uint64_t>(at);
      finding.bytes = std::string_view(at, size);
      at += size;
    }
    see(finding);
  }
}

// A report target that keeps a part's findings instead of writing them. Only the calls a scan
// makes before its end arrive here: a part's scan never finishes the report.
class FindingsRecorder final : public ReportTarget {
 public:
  explicit FindingsRecorder(PartFindings& findings) : findings_(findings) {}

  void writeHeading(std::string_view, std::string_view) override {}
  void writeContig(const LinePiece& piece, std::int64_t basesBefore) override {
    findings_.addHeader(piece, basesBefore);
  }
  void startRow(std::int64_t position, bool occurrence) override {
    findings_.addRowStart(position, occurrence);
  }
  void endRow(std::int64_t distance, const SeriesBuffer& series) override {
    findings_.addRowEnd(distance, series.stored(), series.count());
  }
  std::int64_t writeRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                         const std::uint32_t* offsets, std::size_t count) override {
    findings_.addRows(bases, basesStart, open, offsets, count);
    return basesStart + offsets[count - 1];
  }
  void writeClosingRow(std::int64_t, const SeriesBuffer&) override {}
  void writeFooter() override {}
  bool flush() override { return true; }
  // A cancelled part stops its scan as a failed report would.
  bool failed() const override { return findings_.cancelled(); }

 private:
  PartFindings& findings_;
};

}  // namespace keydist
