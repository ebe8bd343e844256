// One search from open to close: the genome file is opened first, then the report file is
// created, the report written, and both closed, the genome first.
#pragma once

#include "common/byte_io.h"
#include "common/search_settings.h"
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
bool writeReport(const SearchSettings& settings, GenomeReader& reader, ReportWriter& writer,
                 Engine engine = bestEngine(),
                 std::size_t matcherChunk = KeyStringMatcher::kDefaultChunk,
                 ScanObserver* observer = nullptr);

// Runs the search and returns the exit status. Each failure is told to `errors` as one line.
// With a terminal, a long scan shows its progress there and a run that ends well its summary.
int runSearch(const SearchSettings& settings, ByteSink& errors, Terminal* terminal = nullptr);

}  // namespace keydist
