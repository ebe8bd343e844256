// What a person watching standard error at a terminal is told: while a scan runs for more than
// a second, one progress line redrawn in place at most ten times a second and erased when the
// scan stops; after a run that ended well, one summary line. Nothing here runs unless standard
// error is a terminal, so scripts see the same bytes as ever. Names reach the terminal only
// with their control bytes made visible.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_io.h"
#include "scan/scan_observer.h"

namespace keydist {

// The terminal behind standard error, as the progress line sees it; tests put memory and a
// clock of their own behind it.
struct Terminal {
  ByteSink& screen;
  std::function<double()> seconds;  // a steady clock
  std::function<int()> columns;     // the terminal's width; 0 or less when it is not known
};

// Standard error's terminal, with the steady clock and the width the system reports.
Terminal standardErrorTerminal(ByteSink& errors);

class ProgressLine final : public ScanObserver {
 public:
  static constexpr double kQuietSeconds = 1.0;   // a scan done sooner shows no line
  static constexpr double kRedrawSeconds = 0.1;  // at most ten redraws a second

  // `fileBytes` tells how many of the genome file's bytes have been read; `fileSize` is the
  // file's size, 0 when it is not known (a pipe). The clock starts now.
  ProgressLine(Terminal& terminal, std::string_view genomePath,
               std::function<std::uint64_t()> fileBytes, std::uint64_t fileSize);

  // Reads the clock once, and redraws when the line is due.
  void chunkScanned(const ScanCounts& counts) override;
  // Erases the line, so whatever is written next (the summary, an error) takes its place.
  void scanStopped(const ScanCounts& counts) override;

  // The closing line of a run that ended well, with the counts the scan stopped at.
  // For a BED file, `leftOutOfBed` says how many occurrences it left out.
  void summarize(std::string_view keyString, std::string_view reportPath, std::uint64_t reportBytes,
                 std::optional<std::int64_t> leftOutOfBed = {});

 private:
  std::string lineFor(const ScanCounts& counts, double elapsed) const;

  Terminal& terminal_;
  std::string genomeName_;  // made visible
  std::function<std::uint64_t()> fileBytes_;
  std::uint64_t fileSize_;
  double start_;
  double lastDrawn_ = 0;
  bool shown_ = false;  // the line is on the screen now
  bool drawn_ = false;  // the line was drawn at least once: the cursor is on its own line
  ScanCounts final_;
};

// The name with every byte that could move the cursor or change the terminal written out:
// ESC as \e, other control bytes and bytes from 0x7f up as \xNN, and the backslash as \\.
std::string visibleName(std::string_view name);

// 3,099,734,149
std::string withThousands(std::uint64_t value);
// 812 bytes, 54 kB, 3.1 GB: decimal units, two or three significant digits.
std::string sizeText(std::uint64_t bytes);
// 0.4 s, 42 s, 4 min 12 s, 1 h 02 min.
std::string durationText(double seconds);

}  // namespace keydist
