// The scan of a genome split between threads: each part, which begins at a line start, is read
// and scanned by a thread of its own with its own buffer (a plain file's bytes, or a 2bit file's
// text from a sequence on), and the calling thread writes the parts' findings in order, as one
// front-to-back scan would have written them. In a plain file, pieces after a line feed fall
// where a front-to-back read puts them, so the bytes and the report are those of one scan; a read
// error ends the report where one scan of the same good bytes ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/part_readers.h"
#include "common/threads.h"
#include "report/report_target.h"
#include "scan/genome_reader.h"
#include "scan/key_string_matcher.h"
#include "scan/scan_observer.h"

namespace keydist {

// Where each part of `file` begins: 0, then about every size/parts bytes, each moved to just
// after the next line feed. A part whose start would reach the next one's (a line longer than a
// part, or one of more than kMostLookedFor bytes) is merged with the one before it. One start
// when the file cannot be split.
std::vector<std::uint64_t> partStarts(PositionedFile& file, unsigned parts);
inline constexpr std::uint64_t kMostLookedFor = 1 << 20;

struct SplitTuning {
  std::size_t readBuffer = GenomeReader::kDefaultBufferSize;
  std::size_t matcherChunk = KeyStringMatcher::kDefaultChunk;
  // Bytes of findings a later part may hold before it waits for the writing side.
  std::size_t findingsBudget = 4 << 20;
  Engine engine = bestEngine();
  ThreadStarter* starter = &systemThreads();
};

struct SplitEnd {
  ScanEnd end = ScanEnd::complete;
  GenomeReader::BaseTally tally;  // the parts' tallies, as one reader's would be
  // A read error in a later part: that reader's error and reason (the first part's are
  // `first`'s own).
  bool failedInLaterPart = false;
  int error = 0;
  std::string failure;
};

// Scans the parts beginning at `starts` (each at a line start) into `matcher`, which writes to
// `writer`, and finishes the matcher at the end. The first part's bytes come from `first`, which
// reads the genome from its start; the others through readers of their own from `readers`. The
// parts' threads are started through the tuning's starter, and all of them are joined before
// this returns.
SplitEnd scanSplit(ByteSource& first, PartReaders& readers,
                   const std::vector<std::uint64_t>& starts, KeyStringMatcher& matcher,
                   ReportTarget& writer, std::string_view keyString, std::int32_t recordLength,
                   const SplitTuning& tuning, ScanObserver* observer = nullptr);
// The same for a plain genome file, its parts at partStarts().
SplitEnd scanSplit(ByteSource& first, PositionedFile& file,
                   const std::vector<std::uint64_t>& starts, KeyStringMatcher& matcher,
                   ReportTarget& writer, std::string_view keyString, std::int32_t recordLength,
                   const SplitTuning& tuning, ScanObserver* observer = nullptr);

}  // namespace keydist
