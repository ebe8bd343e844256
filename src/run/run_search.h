// One search from open to close: the genome file is opened first, then the report file is
// created, the report written, and both closed, the genome first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/byte_io.h"
#include "common/search_settings.h"
#include "common/threads.h"
#include "input/genome_source.h"
#include "input/gzip/gzip_source.h"
#include "report/report_target.h"
#include "report/report_writer.h"
#include "run/progress.h"
#include "scan/genome_reader.h"
#include "scan/key_string_matcher.h"
#include "scan/scan_kernels.h"

namespace keydist {

// Exit statuses beside the report's own: 0 when the report was closed without error, -1 when
// writing or closing it failed.
inline constexpr int kReportClosed = 0;
inline constexpr int kReportFailed = -1;
inline constexpr int kRunRefused = 1;        // a file could not be opened, or input ended early
inline constexpr int kGenomeUnreadable = 1;  // reading the genome failed part way

// Heading, scan and footer. False when a read error stopped the scan; the report then ends where
// the scan stopped, without closing row and footer, so it cannot pass for a complete one. Once
// the report cannot be written the scan stops too (the writer tells of that failure).
// `engine` and `matcherChunk` are the matcher's; tests vary them. An observer, when given,
// watches the scan.
bool writeReport(const SearchSettings& settings, GenomeReader& reader, ReportTarget& writer,
                 Engine engine = bestEngine(),
                 std::size_t matcherChunk = KeyStringMatcher::kDefaultChunk,
                 ScanObserver* observer = nullptr);

// How a run does its work, never what it writes: every tuning gives the same report, and the same
// unfinished one when the genome cannot be read to its end. Tests make the sizes tiny.
// Below this a plain genome is read by one thread: starting and joining the others would cost
// more than they could save.
inline constexpr std::uint64_t kSplitFrom = 16 << 20;
inline constexpr int kSplitFromKeyLength = 8;

struct RunTuning {
  unsigned threads = 1;  // threads the run may keep busy, its own included
  // The reader's buffer: how much of the genome's bytes each read asks for.
  std::size_t readBuffer = GenomeReader::kDefaultBufferSize;
  std::size_t compressedInput = GzipSource::kDefaultInputSize;
  std::size_t matcherChunk = KeyStringMatcher::kDefaultChunk;
  // With more than one thread, a plain genome file of at least `splitFrom` bytes is split into a
  // part per thread, each read and scanned by its own; a later part holds up to `splitFindings`
  // bytes of findings before it waits for the parts before it to be written.
  std::uint64_t splitFrom = kSplitFrom;
  std::size_t splitFindings = 4 << 20;
  // Nor is it split for a key-string shorter than this: its rows are dense, their formatting stays
  // on one thread, and the parts' findings cost more to hand over than the parts save.
  int splitFromKeyLength = kSplitFromKeyLength;
  DenseRowSettings dense;  // when rows go to the row workers, and their buffers
  // A compressed report's blocks (0 for the format's own size): other compressed bytes, the same
  // bytes decoded.
  std::size_t reportBlock = 0;
  ThreadStarter* starter = &systemThreads();

  // Threads formatting dense rows, and threads decompressing the genome: all but the scan's own
  // (which decompresses too rather than wait).
  unsigned rowWorkers() const { return workers(); }
  unsigned decodeWorkers() const { return workers(); }

  // More workers than this cannot go faster than one scan takes their bytes (each inflates or
  // formats about a GB of genome a second), and each costs memory: at this many the run stays
  // under 16 MiB.
  static constexpr unsigned kMostWorkers = 12;
  unsigned workers() const { return threads > 1 ? std::min(threads - 1, kMostWorkers) : 0; }

  // The defaults, with as many threads as this run may use.
  static RunTuning forThisMachine() {
    RunTuning tuning;
    tuning.threads = threadsForRun();
    return tuning;
  }
};

// Heading, scan and footer of an opened genome into `report`, with the tuning's threads, every
// byte flushed: a PEV report, or a BED file, plain or compressed, as the report's name asks
// (a refused name is the caller's to refuse). `scanned` is false when a read error stopped the
// scan (the genome's failure() tells why), `written` when a write to the report failed
// (`writeError` tells why).
struct SearchEnd {
  bool scanned = false;
  bool written = false;
  GenomeReader::BaseTally bases;  // what the reader handed to the matcher
  int writeError = 0;
  // For a BED file: the occurrences it left out, which are no interval of one contig.
  std::optional<std::int64_t> leftOutOfBed;
};
SearchEnd searchGenome(const SearchSettings& settings, GenomeSource& genome, ByteSink& report,
                       const RunTuning& tuning, ScanObserver* observer = nullptr);

// Runs the search and returns the exit status. Each failure is told to `errors` as one line, and
// so is each likely mistake that does not stop the run (a key-string answer longer than its
// number of bases, a genome without bases or of letters that are mostly no nucleotides, a genome
// file that changed while it was read). With a terminal, a long scan shows its progress there and
// a run that ends well its summary.
int runSearch(const SearchSettings& settings, ByteSink& errors, Terminal* terminal = nullptr,
              const RunTuning& tuning = RunTuning::forThisMachine());

}  // namespace keydist
