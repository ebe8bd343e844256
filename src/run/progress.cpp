// The progress line is drawn on a line of its own: the first draw moves to a fresh line, every
// redraw goes back to its start and clears what is left of the last one, and erasing leaves the
// cursor at the start of that now blank line. The summary and error lines are written there, so
// the screen after a run is the same whether or not the line was ever shown.
#include "run/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace keydist {
namespace {

constexpr std::string_view kToLineStart = "\r";
constexpr std::string_view kClearToEnd = "\x1b[K";

std::string counted(std::int64_t count, std::string_view noun) {
  std::string text = withThousands(static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)));
  text.append(" ").append(noun);
  if (count != 1) text += 's';
  return text;
}

// "keydist: reading NAME: STATS", cut to fit `width` columns less one, so the terminal never
// wraps it (a wrapped line could not be redrawn in place). The name gives way first, from its
// front, then goes altogether; then the end of the line is cut.
std::string fitted(std::string_view name, std::string_view stats, int width) {
  constexpr std::string_view kHead = "keydist: reading ";
  std::string line = std::string(kHead).append(name).append(": ").append(stats);
  if (width <= 0 || line.size() < static_cast<std::size_t>(width)) return line;
  std::size_t room = static_cast<std::size_t>(width) - 1;
  std::size_t rest = kHead.size() + 2 + stats.size();
  if (rest + 4 <= room) {
    std::string_view kept = name.substr(name.size() - (room - rest - 3));
    line = std::string(kHead).append("...").append(kept).append(": ").append(stats);
  } else {
    line = std::string("keydist: ").append(stats);
  }
  line.resize(std::min(line.size(), room));
  return line;
}

}  // namespace

Terminal standardErrorTerminal(ByteSink& errors) {
  return {errors,
          [] {
            using Clock = std::chrono::steady_clock;
            return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
          },
          [] {
            struct winsize size {};
            return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int{size.ws_col} : 0;
          }};
}

ProgressLine::ProgressLine(Terminal& terminal, std::string_view genomePath,
                           std::function<std::uint64_t()> fileBytes, std::uint64_t fileSize)
    : terminal_(terminal),
      genomeName_(visibleName(genomePath)),
      fileBytes_(std::move(fileBytes)),
      fileSize_(fileSize),
      start_(terminal.seconds()) {}

void ProgressLine::chunkScanned(const ScanCounts& counts) {
  double now = terminal_.seconds();
  if (now - start_ < kQuietSeconds) return;
  if (shown_ && now - lastDrawn_ < kRedrawSeconds) return;
  std::string bytes = drawn_ ? std::string(kToLineStart) : "\n";
  bytes.append(lineFor(counts, now - start_)).append(kClearToEnd);
  terminal_.screen.write(bytes);
  lastDrawn_ = now;
  shown_ = drawn_ = true;
}

void ProgressLine::scanStopped(const ScanCounts& counts) {
  final_ = counts;
  if (!shown_) return;
  terminal_.screen.write(std::string(kToLineStart).append(kClearToEnd));
  shown_ = false;
}

void ProgressLine::summarize(std::string_view keyString, std::string_view reportPath,
                             std::uint64_t reportBytes, std::optional<std::int64_t> leftOutOfBed) {
  std::string line = drawn_ ? "" : "\n";
  line.append("keydist: ")
      .append(counted(final_.occurrences, "occurrence"))
      .append(" of ")
      .append(keyString)
      .append(" in ")
      .append(counted(final_.bases, "base"))
      .append(", ")
      .append(counted(final_.contigs, "contig"))
      .append("; report ")
      .append(visibleName(reportPath))
      .append(" (")
      .append(sizeText(reportBytes))
      .append(") in ")
      .append(durationText(terminal_.seconds() - start_));
  if (leftOutOfBed) {
    line.append("; ")
        .append(counted(*leftOutOfBed, "occurrence"))
        .append(" left out, not within one contig");
  }
  line.append("\n");
  terminal_.screen.write(line);
}

// "keydist: reading hg38.fa.gz: 42% of 938 MB, 1,234,567 bases, 12 occurrences, 12 s left";
// without a known size, the bytes read in place of the share and no time left.
std::string ProgressLine::lineFor(const ScanCounts& counts, double elapsed) const {
  std::uint64_t read = fileBytes_();
  std::string tail;
  if (fileSize_ > 0) {
    std::uint64_t done = std::min(read, fileSize_);
    tail.append(std::to_string(done * 100 / fileSize_)).append("% of ").append(sizeText(fileSize_));
  } else {
    tail.append(sizeText(read));
  }
  tail.append(", ").append(counted(counts.bases, "base"));
  tail.append(", ").append(counted(counts.occurrences, "occurrence"));
  if (fileSize_ > 0 && read > 0) {
    double left = elapsed * static_cast<double>(fileSize_ - std::min(read, fileSize_)) /
                  static_cast<double>(read);
    tail.append(", ").append(durationText(left)).append(" left");
  }
  return fitted(genomeName_, tail, terminal_.columns());
}

std::string visibleName(std::string_view name) {
  std::string shown;
  for (unsigned char byte : name) {
    if (byte == 0x1b) {
      shown += "\\e";
    } else if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

std::string withThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
    text += digits[at];
  }
  return text;
}

std::string sizeText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  // 999,999 bytes would round to "1000 kB": it is "1.0 MB".
  while (unit < 5 && value >= 999.5) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string durationText(double seconds) {
  seconds = std::max(seconds, 0.0);
  char text[32];
  if (seconds < 9.95) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 59.5) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else if (seconds < 3599.5) {
    auto whole = static_cast<long>(std::lround(seconds));
    std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
  } else {
    auto minutes = static_cast<long>(std::lround(seconds / 60));
    std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
  }
  return text;
}

}  // namespace keydist
