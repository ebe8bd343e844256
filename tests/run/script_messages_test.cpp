// What a script sees on standard error: when its answers run out after a refusal, the one line
// names the refused answers and why; likely mistakes that do not stop the run are each warned of
// in one line, the exit status unchanged; a good run leaves standard error empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run/run_search.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

using support::readFile;
using support::runTool;
using support::writeFile;

const std::string kGenome = ">one\nCCGAT\nTgaT\n>two\nTGAGA\n";
const std::string kEnded = "keydist: standard input ended before all five answers were given";

struct Scripted {
  const char* name;
  std::string answers;
  int status;
  std::string errors;
};

const std::vector<Scripted> kScripted = {
    {"BadLetterThenTheRecordLengthTakenAsBases", "g.fa o.pev 6 GARTTC 80\n", 1,
     kEnded + "; refused: the key-string 'GARTTC' ('R' is not A, C, G, T or N), and last the "
              "number of bases '80' (not 1 to 64)\n"},
    {"BadLetter", "g.fa o.pev 4 gaXc\n", 1,
     kEnded + "; refused: the key-string 'gaXc' ('X' is not A, C, G, T or N)\n"},
    {"TooFewBases", "g.fa o.pev 6 GAT\n", 1,
     kEnded + "; refused: the key-string 'GAT' (only 3 of the 6 bases given)\n"},
    {"GenomeNameOver79", std::string(80, 'g') + "\n", 1,
     kEnded + "; refused: the genome file name (longer than 79 characters)\n"},
    {"ReportNameOver79", "g.fa " + std::string(80, 'o') + "\n", 1,
     kEnded + "; refused: the report file name (longer than 79 characters)\n"},
    {"NumberOfBasesNotANumber", "g.fa o.pev six\n", 1,
     kEnded + "; refused: the number of bases 'six' (not a number)\n"},
    {"NumberOfBasesOutOfRange", "g.fa o.pev -3 2 ga\n", 1,
     kEnded + "; refused: the number of bases '-3' (not 1 to 64)\n"},
    {"RecordLengthNotANumber", "g.fa o.pev 2 ga many\n", 1,
     kEnded + "; refused: the number of bases in one record 'many' (not a number)\n"},
    {"NothingRefused", "g.fa o.pev 2 ga\n", 1, kEnded + "\n"},
    {"RefusedThenAnsweredInFull", "g.fa o.pev 6 GARTTC 2 ga 3\n", 0, ""},
};

class ScriptedRun : public ::testing::TestWithParam<Scripted> {};

TEST_P(ScriptedRun, TellsStandardErrorWhatWasRefused) {
  const Scripted& scripted = GetParam();
  support::ScratchDir dir;
  writeFile(dir / "g.fa", kGenome);
  auto run = runTool(scripted.answers, dir.path());
  EXPECT_EQ(run.status, scripted.status);
  EXPECT_EQ(run.errors, scripted.errors);
}

INSTANTIATE_TEST_SUITE_P(Answers, ScriptedRun, ::testing::ValuesIn(kScripted),
                         [](const auto& info) { return info.param.name; });

struct Warned {
  const char* name;
  std::string genome;
  std::string answers;  // after the two file names
  std::string warning;  // after "keydist: warning: "
};

// The start of an image file, NUL bytes and all.
constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0IDATxZYQKEMWPLB";

const std::vector<Warned> kWarned = {
    {"KeyAnswerLongerThanItsBases", kGenome, "6 GCGGCCGC 3",
     "the key-string answer 'GCGGCCGC' is longer than 6 bases: only GCGGCC is searched"},
    {"KeyAnswerOfOneBaseMore", kGenome, "1 GA 3",
     "the key-string answer 'GA' is longer than 1 base: only G is searched"},
    {"EmptyGenome", "", "2 ga 3", "genome file 'g.fa' holds no bases"},
    {"HeadersOnly", ">one\n>two\n", "2 ga 3", "genome file 'g.fa' holds no bases"},
    {"Protein", ">sp|P69905|HBA_HUMAN\nMVLSPADKTNVKAAWGKVGAHAGEYGAEALERMFLSFPTTKTYFPHF\n", "2 ga 3",
     "genome file 'g.fa': most of its letters are not A, C, G, T or N (is it a genome?)"},
    {"Binary", std::string(kPngStart, sizeof kPngStart - 1), "2 ga 3",
     "genome file 'g.fa': most of its letters are not A, C, G, T or N (is it a genome?)"},
};

class WarnedRun : public ::testing::TestWithParam<Warned> {};

TEST_P(WarnedRun, WritesTheReportAndOneWarningLine) {
  const Warned& warned = GetParam();
  support::ScratchDir dir;
  writeFile(dir / "g.fa", warned.genome);
  auto run = runTool("g.fa o.pev " + warned.answers + "\n", dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "keydist: warning: " + warned.warning + "\n");
  EXPECT_EQ(readFile(dir / "o.pev").rfind("\nPositions and Distances", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Mistakes, WarnedRun, ::testing::ValuesIn(kWarned),
                         [](const auto& info) { return info.param.name; });

// Starts threads as the system does, but first adds a line to the genome file, as a download
// still under way would while the run reads it.
class GrowingGenome final : public ThreadStarter {
 public:
  explicit GrowingGenome(std::filesystem::path genome) : genome_(std::move(genome)) {}
  std::thread start(std::function<void()> work) override {
    if (!grown_) {
      grown_ = true;
      int fd = ::open(genome_.c_str(), O_WRONLY | O_APPEND);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::write(fd, "GATTACA\n", 8), 8);
      ::close(fd);
    }
    return ThreadStarter::start(std::move(work));
  }

 private:
  std::filesystem::path genome_;
  bool grown_ = false;
};

TEST(WarnedRun, AGenomeThatChangedWhileItWasReadMayHaveGivenAPartialReport) {
  support::ScratchDir dir;
  writeFile(dir / "g.fa", kGenome);
  SearchSettings settings{(dir / "g.fa").string(), (dir / "o.pev").string(), 2, "GA", 3};
  GrowingGenome starter(dir / "g.fa");
  RunTuning tuning;
  // The genome is split in two: its later part is read on a thread started after it was opened.
  tuning.threads = 2;
  tuning.splitFrom = 0;
  tuning.splitFromKeyLength = 1;
  tuning.starter = &starter;
  MemorySink errors;
  EXPECT_EQ(runSearch(settings, errors, nullptr, tuning), kReportClosed);
  EXPECT_EQ(errors.bytes(), "keydist: warning: genome file '" + settings.genomePath +
                                "' changed while it was read: the report may be partial\n");
}

}  // namespace
}  // namespace keydist
