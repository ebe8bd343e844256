// Hostile genomes and reports that cannot be written in full, through the built executable. Every
// genome here is made in the test from a fixed seed, and each report is held against the plain
// model byte for byte; a failed report must never end as if it were complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/report_model.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

namespace fs = std::filesystem;
using support::kDialogue;
using support::modelReport;
using support::readFile;
using support::runTool;
using support::ScratchDir;
using support::writeFile;

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string answers(const std::string& genome, const std::string& report, const std::string& key,
                    int recordLength) {
  return genome + "\n" + report + "\n" + std::to_string(key.size()) + "\n" + key + "\n" +
         std::to_string(recordLength) + "\n";
}

// Bytes drawn from `alphabet`, uniformly.
std::string drawn(std::mt19937_64& random, std::string_view alphabet, std::size_t count) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text(count, ' ');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

std::size_t between(std::mt19937_64& random, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

std::string randomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random() & 0xff);
  return text;
}

// Sequence and header lines with NUL bytes anywhere: leading a line, right after '>', inside
// runs of bases, and in the last line.
std::string withNulBytes() {
  std::mt19937_64 random(2);
  const std::string_view bases("ACGTacgtN\0\0", 11);
  std::string text;
  while (text.size() < 1'000'000) {
    switch (between(random, 0, 9)) {
      case 0:
        text += ">" + drawn(random, std::string_view("\0h\0>A", 5), between(random, 0, 40));
        break;
      case 1:
        text += '\0' + drawn(random, bases, between(random, 0, 80));
        break;
      case 2:
        text += std::string(between(random, 1, 300), '\0');
        break;
      default:
        text += drawn(random, bases, between(random, 0, 120));
    }
    text += '\n';
  }
  return text + std::string(3, '\0') + "ACG";
}

// Every line longer than one 255-byte piece, headers included, with '>' placed where a later
// piece of a line begins, and CRLF or LF line ends.
std::string longLines() {
  std::mt19937_64 random(3);
  std::string text;
  while (text.size() < 2'000'000) {
    std::string line = between(random, 0, 20) == 0
                           ? ">" + drawn(random, "hACGT>", between(random, 256, 3000))
                           : drawn(random, "ACGTacgtN>", between(random, 256, 20000));
    for (std::size_t at = 255; at < line.size(); at += 255) line[at] = '>';
    text += line + (between(random, 0, 1) ? "\r\n" : "\n");
  }
  return text;
}

// Two headers of 100,000 bytes, the second while a row is open, across the reader's 256 KiB
// boundary, and the last line of the file, without its line feed.
std::string hugeHeaders() {
  std::mt19937_64 random(4);
  auto header = [&] { return ">" + drawn(random, " !~}|ACGTacgt>\x7f\x80\t", 99'999); };
  std::string text = header() + "\r\n";
  for (int line = 0; line < 2000; ++line) text += drawn(random, "ACGT", 60) + "\n";
  return text + header();
}

struct GenomeCase {
  const char* name;
  std::function<std::string()> genome;
  std::string key;
  int recordLength;
};

const GenomeCase kGenomes[] = {
    {"random bytes, one-base key", [] { return randomBytes(4 << 20, 1); }, "A", 300},
    {"random bytes, two-base key, R 0", [] { return randomBytes(3 << 20, 11); }, "NA", 0},
    {"NUL bytes", withNulBytes, "ACG", 20},
    {"every line longer than 255 bytes", longLines, "ACGTAC", 20000},
    {"100,000-byte header lines", hugeHeaders, "ACG", 10},
    {"ends inside a CRLF pair after bases", [] { return std::string(">h\r\nACGT\r\nACGT\r"); },
     "CG", 3},
    {"ends inside a CRLF pair after a header", [] { return std::string("ACGT\r\n>h\r"); }, "CG", 3},
    {"is a lone carriage return", [] { return std::string("\r"); }, "A", 3},
    {"ends in '\\r' as the last byte of the first read",
     [] { return std::string((256 << 10) - 4, 'A') + "CCC\r"; }, "CC", 5},
    {"splits a CRLF pair between two reads",
     [] { return std::string((256 << 10) - 1, 'A') + "\r\nGA\r"; }, "AG", 5},
};

class GenomeFault : public ::testing::TestWithParam<GenomeCase> {};

TEST_P(GenomeFault, ReportEqualsTheModel) {
  const GenomeCase& c = GetParam();
  const std::string genome = c.genome();
  ScratchDir dir;
  writeFile(dir / "genome.fa", genome);
  auto run = runTool(answers("genome.fa", "out.pev", c.key, c.recordLength), dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(support::onlyWarnings(run.errors)) << run.errors;
  EXPECT_EQ(run.console, kDialogue);
  const std::string expected =
      modelReport(genome, c.key, static_cast<int>(c.key.size()), c.recordLength, "genome.fa");
  // A whole multi-megabyte report on failure says nothing; the first differing byte does.
  const std::string report = readFile(dir / "out.pev");
  const std::size_t at =
      std::mismatch(report.begin(), report.end(), expected.begin(), expected.end()).first -
      report.begin();
  EXPECT_TRUE(report == expected) << "sizes " << report.size() << " and " << expected.size()
                                  << ", first difference at byte " << at << ": got ..."
                                  << report.substr(at, 80) << "\nwanted ..."
                                  << expected.substr(at, 80);
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"genome.fa", "out.pev"}));
}

// Test names from the case names, in the letters and underscores that test names allow.
std::string testName(const ::testing::TestParamInfo<GenomeCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

void PrintTo(const GenomeCase& c, std::ostream* out) {
  *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Genomes, GenomeFault, ::testing::ValuesIn(kGenomes), testName);

// Files that cannot be opened, with a name that runs through a regular file, work the same for
// root as for anyone else.
struct OpenCase {
  std::string genome;
  std::string report;
  std::string error;
};

using namespace std::string_literals;

const OpenCase kUnopenable[] = {
    {"genome.fa", "genome.fa/out.pev",
     "keydist: cannot create report file 'genome.fa/out.pev': " + std::string(strerror(ENOTDIR))},
    {"genome.fa", "sub",
     "keydist: cannot create report file 'sub': " + std::string(strerror(EISDIR))},
    {"genome.fa", ".", "keydist: cannot create report file '.': " + std::string(strerror(EISDIR))},
    {"genome.fa/x", "old.pev",
     "keydist: cannot open genome file 'genome.fa/x': " + std::string(strerror(ENOTDIR))},
    {"genome.fa/", "old.pev",
     "keydist: cannot open genome file 'genome.fa/': " + std::string(strerror(ENOTDIR))},
    // A NUL byte would end the name early: genome.fa read, old.pev emptied, under other names.
    {"genome.fa\0zz"s, "new.pev",
     "keydist: cannot open genome file 'genome.fa\0zz': a file name cannot hold a NUL byte"s},
    {"genome.fa", "old.pev\0yy"s,
     "keydist: cannot create report file 'old.pev\0yy': a file name cannot hold a NUL byte"s},
};

TEST(FileFault, AFileThatCannotBeOpenedLeavesEveryFileAsItWas) {
  for (const OpenCase& c : kUnopenable) {
    SCOPED_TRACE(c.genome + " " + c.report);
    ScratchDir dir;
    writeFile(dir / "genome.fa", ">g\nACGT\n");
    writeFile(dir / "old.pev", "an earlier report");
    fs::create_directory(dir / "sub");
    auto run = runTool(answers(c.genome, c.report, "AC", 3), dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, kDialogue);
    EXPECT_EQ(run.errors, c.error + "\n");
    EXPECT_EQ(readFile(dir / "genome.fa"), ">g\nACGT\n");
    EXPECT_EQ(readFile(dir / "old.pev"), "an earlier report");
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"genome.fa", "old.pev", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
  }
}

// Every write after the report writer's first buffer fails, long before the closing row.
TEST(FileFault, AFullDeviceFailsInTheMiddleOfTheScan) {
  ScratchDir dir;
  writeFile(dir / "genome.fa", randomBytes(4 << 20, 5));
  auto run = runTool(answers("genome.fa", "/dev/full", "A", 300), dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.errors, "keydist: cannot write report file '/dev/full': " +
                            std::string(strerror(ENOSPC)) + "\n");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"genome.fa"}));
}

// A file size limit stands in for a disk that fills while the report is written: writes beyond
// it fail with EFBIG instead of raising SIGXFSZ, which the tool inherits ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    savedSignal_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t savedSignal_ = SIG_DFL;
};

TEST(FileFault, AReportCutShortByAFullDiskIsNeverTakenForWhole) {
  ScratchDir dir;
  // One row every four bases or so: a report six times the size of the genome.
  std::mt19937_64 random(6);
  std::string genome;
  while (genome.size() < 400'000) genome += drawn(random, "ACGT", 60) + "\n";
  writeFile(dir / "genome.fa", genome);
  const std::string whole = modelReport(genome, "A", 1, 300, "genome.fa");
  ASSERT_GT(whole.size(), 1'500'000u);
  const std::string tooLarge = std::strerror(EFBIG);
  // Inside the scan, at the last byte of the footer, and with room for exactly the whole report.
  for (std::size_t room : {std::size_t{1'500'000}, whole.size() - 1, whole.size()}) {
    SCOPED_TRACE(room);
    FileSizeLimit limit(room);
    auto run = runTool(answers("genome.fa", "out.pev", "A", 300), dir.path());
    const std::string report = readFile(dir / "out.pev");
    if (room == whole.size()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.errors, "");
      EXPECT_TRUE(report == whole);
    } else {
      EXPECT_EQ(run.status, 255);
      EXPECT_EQ(run.errors, "keydist: cannot write report file 'out.pev': " + tooLarge + "\n");
      EXPECT_EQ(report.size(), room);
      EXPECT_TRUE(whole.starts_with(report)) << "the bytes written are not the report's first";
    }
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"genome.fa", "out.pev"}));
  }
}

}  // namespace
}  // namespace keydist
