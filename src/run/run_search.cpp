// One search: opening the two files, the heading, the scan and the footer, and closing both, with
// the guard that keeps the report from ever being written over the genome it is made from.
#include "run/run_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "input/genome_source.h"
#include "input/two_bit/two_bit_parts.h"
#include "report/report_file.h"
#include "report/report_output.h"
#include "report/report_writer.h"
#include "run/existing_genome.h"
#include "scan/genome_reader.h"
#include "scan/key_string_matcher.h"
#include "scan/split_scan.h"

namespace keydist {

namespace {

void tell(ByteSink& errors, std::string_view what, std::string_view path, std::string_view reason) {
  std::string line = "keydist: ";
  line.append(what).append(" '").append(path).append("': ").append(reason).append("\n");
  errors.write(line);
}

// The system would stop a name at its first NUL byte and open another file than the one named,
// which for the report could empty a file nobody asked to overwrite.
constexpr std::string_view kNulInName = "a file name cannot hold a NUL byte";

bool holdsNul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

// The genome file, open for reading bytes; -1 (told) when it cannot be read. A directory opens
// but cannot be read, so it is refused here rather than met as a read error later.
int openGenome(const SearchSettings& settings, struct stat& info, ByteSink& errors) {
  if (holdsNul(settings.genomePath)) {
    tell(errors, "cannot open genome file", settings.genomePath, kNulInName);
    return -1;
  }
  int fd = ::open(settings.genomePath.c_str(), O_RDONLY | O_CLOEXEC);
  int reason = fd < 0 ? errno : 0;
  if (fd >= 0 && ::fstat(fd, &info) != 0) reason = errno;
  if (fd >= 0 && reason == 0 && S_ISDIR(info.st_mode)) reason = EISDIR;
  if (reason == 0) return fd;
  if (fd >= 0) ::close(fd);
  tell(errors, "cannot open genome file", settings.genomePath, std::strerror(reason));
  return -1;
}

// What genome the existing report file `info` holds, looked at through a descriptor of its own
// for reading (the report's is write-only); empty when it holds none, or cannot be read to tell.
// Only a non-empty regular file is looked at: a device or a pipe would block or lose its bytes.
std::string genomeAtReport(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size == 0) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat opened;
  std::string kind;
  // The name may have been pointed elsewhere in between: only the file about to be emptied counts.
  if (::fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino) {
    kind = genomeKindIn(fd);
  }
  ::close(fd);
  return kind;
}

// The report file, created or emptied; -1 (told) when it cannot be. It is opened without
// truncation first so that a name that leads back to the genome (the same name, another
// spelling, a link) is caught before a single byte of the genome is lost.
int openReport(const SearchSettings& settings, const struct stat& genome, ByteSink& errors) {
  if (holdsNul(settings.reportPath)) {
    tell(errors, "cannot create report file", settings.reportPath, kNulInName);
    return -1;
  }
  int fd = ::open(settings.reportPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    tell(errors, "cannot create report file", settings.reportPath, std::strerror(errno));
    return -1;
  }
  struct stat info;
  int reason = ::fstat(fd, &info) == 0 ? 0 : errno;
  if (reason == 0 && info.st_dev == genome.st_dev && info.st_ino == genome.st_ino) {
    ::close(fd);
    tell(errors, "cannot create report file", settings.reportPath,
         "it is the genome file " + settings.genomePath + " itself");
    return -1;
  }
  const std::string held = reason == 0 ? genomeAtReport(settings.reportPath, info) : "";
  if (!held.empty()) {
    ::close(fd);
    tell(errors, "cannot create report file", settings.reportPath,
         "it is a genome (" + held +
             ") that writing the report would destroy: give the report another name, or move "
             "the genome away first");
    return -1;
  }
  // Devices and pipes have nothing to truncate; a regular file must start empty.
  if (reason == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) reason = errno;
  if (reason == 0) return fd;
  ::close(fd);
  tell(errors, "cannot create report file", settings.reportPath, std::strerror(reason));
  return -1;
}

// Whether the genome file is a genome whose first bytes could be read; when not, says why.
bool openedGenome(const SearchSettings& settings, GenomeSource& genome, ByteSink& errors) {
  switch (genome.open()) {
    case GenomeSource::Opening::genome:
      return true;
    case GenomeSource::Opening::refused:
      tell(errors, "cannot use genome file", settings.genomePath, genome.failure());
      return false;
    case GenomeSource::Opening::unreadable:
      break;
  }
  tell(errors, "cannot read genome file", settings.genomePath, genome.failure());
  return false;
}

void warn(ByteSink& errors, std::string_view what) {
  errors.write("keydist: warning: " + std::string(what) + "\n");
}

// The answer's characters past the key-string's length are shown in the heading but not searched:
// most often a longer site typed with too small a number of bases.
void warnOfLongKeyAnswer(const SearchSettings& settings, ByteSink& errors) {
  const auto length = static_cast<std::size_t>(settings.keyLength);
  if (settings.keyToken.size() <= length) return;
  warn(errors, "the key-string answer '" + settings.keyToken + "' is longer than " +
                   std::to_string(length) + (length == 1 ? " base" : " bases") + ": only " +
                   settings.keyToken.substr(0, length) + " is searched");
}

// A report of a file that holds no DNA, or one still being written, looks like any other.
// The counts of bases mean something only when the whole genome was scanned.
void warnOfOddGenome(const SearchSettings& settings, const SearchEnd& end, bool wholeRun,
                     bool changed, ByteSink& errors) {
  const std::string genome = "genome file '" + settings.genomePath + "'";
  if (wholeRun && end.bases.bases == 0) warn(errors, genome + " holds no bases");
  if (wholeRun && end.bases.nucleotides * 2 < end.bases.looked) {
    warn(errors, genome + ": most of its letters are not A, C, G, T or N (is it a genome?)");
  }
  if (changed) {
    warn(errors, genome + " changed while it was read: the report may be partial");
  }
}

// Whether a regular file's size or time of change moved since `before` was taken.
bool changedSince(int fd, const struct stat& before) {
  struct stat now;
  if (!S_ISREG(before.st_mode) || ::fstat(fd, &now) != 0) return false;
  return now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

}  // namespace

bool writeReport(const SearchSettings& settings, GenomeReader& reader, ReportTarget& writer,
                 Engine engine, std::size_t matcherChunk, ScanObserver* observer) {
  writer.writeHeading(settings.keyToken, settings.genomePath);
  KeyStringMatcher matcher(keyString(settings), settings.recordLength, writer, engine,
                           matcherChunk);
  ScanEnd end = observer ? scanGenome(reader, writer, matcher, *observer)
                         : scanGenome(reader, writer, matcher);
  if (end == ScanEnd::complete) writer.writeFooter();
  return end != ScanEnd::readError;
}

namespace {

// More parts than this would not scan faster, as together they read as fast as memory gives the
// bytes, and each holds a read buffer of its own.
constexpr unsigned kMostParts = 8;

// Where a plain genome file's parts begin, one part per thread (up to kMostParts), or a 2bit
// genome's (two at most); a single part when splitting cannot pay: one thread, a pipe, a
// compressed genome, a small file, a 2bit genome of one sequence, or a short key-string.
std::vector<std::uint64_t> splitStarts(GenomeSource& genome, int keyLength,
                                       const RunTuning& tuning) {
  PositionedFile* file = genome.positioned();
  if (tuning.threads <= 1 || file == nullptr || genome.lends() ||
      keyLength < tuning.splitFromKeyLength) {
    return {0};
  }
  if (const TwoBitSource* twoBit = genome.twoBit()) {
    // Four bases a byte: the text is about four times the file.
    if (file->size() < tuning.splitFrom / 4) return {0};
    return TwoBitParts(*file, *twoBit).starts();
  }
  if (genome.format() != GenomeFormat::text || file->size() < tuning.splitFrom) return {0};
  return partStarts(*file, std::min(tuning.threads, kMostParts));
}

// The report's last bytes, and what the search ended with.
SearchEnd endOf(ReportOutput& output, bool scanned, const GenomeReader::BaseTally& bases) {
  SearchEnd end;
  end.scanned = scanned;
  end.written = output.close();
  end.writeError = end.written ? 0 : output.error();
  end.leftOutOfBed = output.leftOut();
  end.bases = bases;
  return end;
}

}  // namespace

SearchEnd searchGenome(const SearchSettings& settings, GenomeSource& genome, ByteSink& report,
                       const RunTuning& tuning, ScanObserver* observer) {
  // Every thread started here is stopped before this returns. A compressed genome's spare threads
  // decompress it, a plain or 2bit genome file's each scan a part of it, and a genome that lends
  // its bytes is scanned where it lies.
  const std::vector<std::uint64_t> starts = splitStarts(genome, settings.keyLength, tuning);
  // A split genome's threads are its parts': row workers beside them would only take turns with
  // them on the same cores (measured at 2 threads: 1.6 times the time of a split without them for
  // key-string A, R = 3). A compressed report's blocks still go to workers, as the parts cannot
  // compress them.
  const ReportFile file = reportFileFor(settings.reportPath);
  const bool plainReport = file.compression == ReportCompression::none;
  const unsigned workers = starts.size() > 1 && plainReport ? 0 : tuning.rowWorkers();
  ReportOutput output(file, report, keyString(settings), settings.recordLength, workers,
                      *tuning.starter, tuning.dense, tuning.reportBlock);
  if (starts.size() > 1) {
    ReportTarget& writer = output.target();
    writer.writeHeading(settings.keyToken, settings.genomePath);
    KeyStringMatcher matcher(keyString(settings), settings.recordLength, writer, bestEngine(),
                             tuning.matcherChunk);
    SplitTuning split;
    split.readBuffer = tuning.readBuffer;
    split.matcherChunk = tuning.matcherChunk;
    split.findingsBudget = tuning.splitFindings;
    split.starter = tuning.starter;
    FileParts plainParts(*genome.positioned());
    std::optional<TwoBitParts> twoBitParts;
    if (genome.twoBit()) twoBitParts.emplace(*genome.positioned(), *genome.twoBit());
    PartReaders& parts = twoBitParts ? static_cast<PartReaders&>(*twoBitParts) : plainParts;
    const SplitEnd scan = scanSplit(genome, parts, starts, matcher, writer, keyString(settings),
                                    settings.recordLength, split, observer);
    if (scan.end == ScanEnd::complete) writer.writeFooter();
    if (scan.failedInLaterPart) genome.failedElsewhere(scan.error, scan.failure);
    return endOf(output, scan.end != ScanEnd::readError, scan.tally);
  }
  GenomeReader reader(genome, tuning.readBuffer);
  const bool scanned =
      writeReport(settings, reader, output.target(), bestEngine(), tuning.matcherChunk, observer);
  return endOf(output, scanned, reader.tally());
}

int runSearch(const SearchSettings& settings, ByteSink& errors, Terminal* terminal,
              const RunTuning& tuning) {
  if (const ReportFile file = reportFileFor(settings.reportPath); !file.refusal.empty()) {
    tell(errors, "cannot create report file", settings.reportPath, file.refusal);
    return kRunRefused;
  }
  warnOfLongKeyAnswer(settings, errors);
  struct stat genomeInfo;
  int genomeFd = openGenome(settings, genomeInfo, errors);
  if (genomeFd < 0) return kRunRefused;
  FdSource file(genomeFd);
  CountingSource fileBytes(file);  // the file's own bytes: compressed ones for a compressed file
  // Only a regular file can be read at any offset (which a 2bit genome needs).
  std::optional<FdPositionedFile> positioned;
  if (S_ISREG(genomeInfo.st_mode)) positioned.emplace(genomeFd);
  GenomeSource genome(fileBytes, tuning.compressedInput, positioned ? &*positioned : nullptr,
                      tuning.decodeWorkers(), tuning.starter);
  // The clock starts before the first bytes are looked at, which may take a while from a pipe.
  std::optional<ProgressLine> progress;
  if (terminal) {
    std::uint64_t size = S_ISREG(genomeInfo.st_mode) ? genomeInfo.st_size : 0;
    auto bytesRead = [&] { return fileBytes.count() + (positioned ? positioned->bytesRead() : 0); };
    progress.emplace(*terminal, settings.genomePath, bytesRead, size);
  }
  // What the genome file is, and that its first bytes can be read, is settled before the report
  // file is created: a file refused here leaves an existing report as it was.
  int reportFd =
      openedGenome(settings, genome, errors) ? openReport(settings, genomeInfo, errors) : -1;
  if (reportFd < 0) {
    ::close(genomeFd);
    return kRunRefused;
  }

  FdSink reportFile(reportFd);
  CountingSink report(reportFile);
  const SearchEnd end =
      searchGenome(settings, genome, report, tuning, progress ? &*progress : nullptr);
  const bool scanned = end.scanned;
  const bool written = end.written;
  const bool changed = changedSince(genomeFd, genomeInfo);

  ::close(genomeFd);
  int reason = written ? 0 : end.writeError;
  if (::close(reportFd) != 0 && reason == 0) reason = errno;
  // What is odd about the genome first; a failure's line is the last word.
  warnOfOddGenome(settings, end, scanned && reason == 0, changed, errors);
  if (!scanned) {
    tell(errors, "cannot read genome file", settings.genomePath, genome.failure());
  }
  if (reason != 0) {
    tell(errors, "cannot write report file", settings.reportPath, std::strerror(reason));
  }
  if (!scanned) return kGenomeUnreadable;
  if (reason != 0) return kReportFailed;
  if (progress) {
    progress->summarize(keyString(settings), settings.reportPath, report.count(), end.leftOutOfBed);
  }
  return kReportClosed;
}

}  // namespace keydist
