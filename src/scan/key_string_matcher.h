// Finds every occurrence of the key-string in the stream of bases, overlapping ones included, and
// writes the report's rows as occurrences complete. The first row starts at position 1; every
// other row starts at an occurrence and runs to the base before the next row's position.
// Bases are searched in chunks: the last L - 1 bases of one chunk are carried to the front of the
// next, so occurrences across any boundary are found.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/series_buffer.h"
#include "common/unset_buffer.h"
#include "report/report_target.h"
#include "scan/base_consumer.h"
#include "scan/scan_kernels.h"

namespace keydist {

class KeyStringMatcher final : public BaseConsumer {
 public:
  static constexpr std::size_t kDefaultChunk = 16 * 1024;
  static constexpr std::size_t kChunkAlign = 64;

  // `keyString` is 1 to 64 capitals from A, C, G, T, N. `chunk` is the room lent for new bases,
  // the most searched in one kernel call; tests make it tiny so that occurrences straddle chunks.
  KeyStringMatcher(std::string_view keyString, std::int32_t recordLength, ReportTarget& report,
                   Engine engine = bestEngine(), std::size_t chunk = kDefaultChunk);
  KeyStringMatcher(const KeyStringMatcher&) = delete;
  KeyStringMatcher& operator=(const KeyStringMatcher&) = delete;

  std::span<char> baseRoom() override { return {chunk_ + chunkUsed_, chunkNew_}; }
  void takeBases(std::size_t count) override;
  void finish() override;

  std::int64_t baseCount() const { return baseCount_; }
  // Occurrences found so far; a row at position 1 that is none is not counted.
  std::int64_t occurrenceCount() const { return occurrenceCount_; }
  std::int64_t openRowPosition() const { return openRowPosition_; }
  bool rowStarted() const { return rowStarted_; }

  // A scan split into parts: a later part's matcher counts from that part's start, and the
  // matcher of the parts before it carries on from where that one stopped. `more` continues the
  // open row.
  void appendToRow(const SeriesBuffer& more) { series_.append(more); }
  // The open row ends where the next row starts, at `position`, which the caller writes.
  void endRowAt(std::int64_t position);
  // The first row starts at `position` (1), which the caller has written.
  void rowWritten(std::int64_t position);
  // Carries on after `part`, whose bases followed the `basesBefore` this one has seen and which
  // has seen at least L of them: its window, its base and occurrence counts, and, when
  // `partRow`, its open row (else this one's open row has gone on through the part's).
  void takeOver(const KeyStringMatcher& part, std::int64_t basesBefore, bool partRow);

 private:
  // Moves the bases up to `position` (from the chunk) into the open row's series.
  void appendSeriesThrough(std::int64_t position);
  void startRowAt(std::int64_t position, bool occurrence);

  std::string keyString_;
  const ScanKernels& kernels_;
  // The chunk being searched: the carried bases, then the new ones. Between calls it holds the
  // window: the last min(L - 1, baseCount_) bases, which have not yet joined a series. It starts
  // on a cache line, so that the search's loads of the first probe never straddle two.
  std::vector<char> chunkStorage_;  // the chunk, after up to kChunkAlign - 1 bytes
  char* chunk_;                     // L - 1 + chunkNew_ + kCopySlack bytes
  std::size_t chunkUsed_ = 0;
  std::size_t chunkNew_;
  // Occurrences in the chunk, as offsets; written by the search before they are read, so left
  // unset (a chunk's worth of them is far more than a rare key-string ever fills).
  UnsetBuffer<std::uint32_t> hits_;
  std::int64_t baseCount_ = 0;  // bases seen so far
  std::int64_t occurrenceCount_ = 0;
  std::int64_t openRowPosition_ = 1;  // 1 even before the first row is started
  std::int64_t seriesThrough_ = 0;    // the last position moved into a series
  bool rowStarted_ = false;
  SeriesBuffer series_;  // the bases of the open row
  ReportTarget& report_;
};

}  // namespace keydist
