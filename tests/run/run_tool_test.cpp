// End to end through the built executable: answers on standard input, then the console bytes,
// the report's bytes, standard error and the exit status, including every way a run is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "support/console_text.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

namespace fs = std::filesystem;
using support::readFile;
using support::runTool;
using support::ScratchDir;
using support::writeFile;
using namespace support;  // the console's words

// The tests share one tiny genome: two records, with GA in both of them and once in lower case, so
// a key-string typed as "ga" has matches in either case to find. The expected report read below
// belongs to exactly this text, so changing a base or a line break here calls for a new expected
// file as well.
const std::string kDemoGenome = ">one\nCCGAT\nTgaT\n>two\nTGAGA\n";
std::string demoReport() {
  return readFile(fs::path(KEYDIST_TEST_DATA) / "golden" / "demo" / "expected.report");
}

// Builds the five answers in the order the tool asks for them. The last three are fixed:
// key-string length 2, key-string "ga", and 3 bases in one record. The length must match the
// key-string, so the two change together. For example, ("demo.fa", "demo.pev") gives
// "demo.fa\ndemo.pev\n2\nga\n3\n".
std::string answers(std::string_view genome, std::string_view report) {
  return std::string(genome) + "\n" + std::string(report) + "\n2\nga\n3\n";
}

// One line on standard error that names the file and gives the system's reason.
void expectOneLineNaming(const std::string& errors, std::string_view path, int reason) {
  // The first newline must also be the last character, which rules out a second line. For empty
  // text both sides wrap to npos and agree, so it is the path check below that fails a silent run.
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  EXPECT_NE(errors.find("'" + std::string(path) + "'"), std::string::npos) << errors;
  // Zero stands for a refusal by the tool's own rule, where there is no errno text to look for.
  if (reason != 0) {
    EXPECT_NE(errors.find(std::strerror(reason)), std::string::npos) << errors;
  }
}

// GoogleTest builds a new fixture for each test, so each starts from its own directory holding
// only demo.fa. The tool is run with that directory as its own, which is why the answers can use
// bare file names.
class RunTool : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(dir / "demo.fa", kDemoGenome); }
  ScratchDir dir;
};

TEST_F(RunTool, WritesTheWholeReportAndExitsZero) {
  auto run = runTool(answers("demo.fa", "demo.pev"), dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, kDialogue);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(readFile(dir / "demo.pev"), demoReport());
  EXPECT_EQ(readFile(dir / "demo.fa"), kDemoGenome);
}

// Standard error is a file here, as in any script: a good run leaves it empty, whatever the
// genome, so no progress line or summary ever reaches a script.
TEST_F(RunTool, AGoodRunWritesNothingToStandardErrorWhenItIsNoTerminal) {
  const fs::path golden = fs::path(KEYDIST_TEST_DATA) / "golden";
  fs::copy_file(golden / "demo" / "demo.fa.gz", dir / "demo.fa.gz");
  fs::copy_file(golden / "long-lines" / "genome.fa", dir / "long.fa");
  // The runs share one directory, so the gzip case writes over the report left by the plain one.
  // In the long-lines case 12 is the length of "gaattcgaattc", and the answers are separated by
  // spaces instead of newlines.
  const std::pair<const char*, std::string> cases[] = {
      {"plain", answers("demo.fa", "demo.pev")},
      {"gzip", answers("demo.fa.gz", "demo.pev")},
      {"long lines, no occurrence", "long.fa long.pev 12 gaattcgaattc 5\n"},
      {"report to a device", answers("demo.fa", "/dev/null")},
  };
  for (const auto& [name, typed] : cases) {
    SCOPED_TRACE(name);
    auto run = runTool(typed, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, kDialogue);
    EXPECT_EQ(run.errors, "");
  }
}

TEST_F(RunTool, AnExistingReportIsTruncated) {
  // If the tool wrote over the old bytes without emptying the file, a tail of x would follow the
  // new report and the comparison would fail.
  writeFile(dir / "demo.pev", std::string(100000, 'x'));
  auto run = runTool(answers("demo.fa", "demo.pev"), dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(dir / "demo.pev"), demoReport());
}

TEST_F(RunTool, AMissingGenomeIsRefusedAndNoReportIsCreated) {
  auto run = runTool(answers("missing.fa", "out.pev"), dir.path());
  EXPECT_EQ(run.status, 1);
  // The console is the same as after a good run: the missing file is reported only once all five
  // questions have been asked.
  EXPECT_EQ(run.console, kDialogue);
  expectOneLineNaming(run.errors, "missing.fa", ENOENT);
  EXPECT_FALSE(fs::exists(dir / "out.pev"));
}

TEST_F(RunTool, ADirectoryAsGenomeIsRefusedAndTheReportIsLeftAlone) {
  // Linux lets a directory be opened for reading and fails only the read, with EISDIR, so a
  // successful open does not yet show that a genome is usable.
  fs::create_directory(dir / "genomes");
  writeFile(dir / "out.pev", "an earlier report");
  auto run = runTool(answers("genomes", "out.pev"), dir.path());
  EXPECT_EQ(run.status, 1);
  expectOneLineNaming(run.errors, "genomes", EISDIR);
  EXPECT_EQ(readFile(dir / "out.pev"), "an earlier report");
}

TEST_F(RunTool, AnUnreadableGenomeIsRefused) {
  // With the directory open to everyone, the missing report at the end cannot be put down to a
  // lack of write permission there. The run is unprivileged because permission bits do not stop
  // root from reading.
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir / "demo.fa", fs::perms::none);
  auto run = runTool(answers("demo.fa", "out.pev"), dir.path(), support::As::unprivileged);
  EXPECT_EQ(run.status, 1);
  expectOneLineNaming(run.errors, "demo.fa", EACCES);
  EXPECT_FALSE(fs::exists(dir / "out.pev"));
}

TEST_F(RunTool, AReportInADirectoryWithoutWriteRightIsRefused) {
  fs::create_directory(dir / "locked");
  fs::permissions(dir.path(), fs::perms::all);
  // This is mode 0505: the directory can be searched but not written, so the path resolves and it
  // is creating the file that fails. The bits for others are needed because the unprivileged run
  // may not be the owner.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  auto run = runTool(answers("demo.fa", "locked/out.pev"), dir.path(), support::As::unprivileged);
  EXPECT_EQ(run.status, 1);
  expectOneLineNaming(run.errors, "locked/out.pev", EACCES);
  EXPECT_FALSE(fs::exists(dir / "locked/out.pev"));
}

TEST_F(RunTool, AReportThatCannotBeCreatedIsRefused) {
  auto run = runTool(answers("demo.fa", "no-such-dir/out.pev"), dir.path());
  EXPECT_EQ(run.status, 1);
  // A missing parent directory gives the same ENOENT as a missing genome, so the quoted path is
  // what shows that the report was the file refused.
  expectOneLineNaming(run.errors, "no-such-dir/out.pev", ENOENT);
  EXPECT_EQ(readFile(dir / "demo.fa"), kDemoGenome);
}

// Reading this process's own memory at offset 0 fails with EIO: a real read error on a file
// that opened without complaint.
// A genome file whose first bytes cannot be read is refused before the report is touched.
TEST_F(RunTool, AReadErrorAtTheStartLeavesTheReportAlone) {
  writeFile(dir / "out.pev", "an earlier report");
  auto run = runTool(answers("/proc/self/mem", "out.pev"), dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "keydist: cannot read genome file '/proc/self/mem': " +
                            std::string(std::strerror(EIO)) + "\n");
  EXPECT_EQ(readFile(dir / "out.pev"), "an earlier report");
}

TEST_F(RunTool, AReportOnAFullDeviceExitsWithMinusOne) {
  auto run = runTool(answers("demo.fa", "/dev/full"), dir.path());
  // An exit status keeps only the low eight bits, so -1 arrives as 255. Opening /dev/full succeeds
  // and writing to it fails with ENOSPC, so this status sets a failed write apart from the
  // refusals, which exit with 1.
  EXPECT_EQ(run.status, 255);
  expectOneLineNaming(run.errors, "/dev/full", ENOSPC);
}

TEST_F(RunTool, AReportToADeviceIsWritten) {
  auto run = runTool(answers("demo.fa", "/dev/null"), dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
}

TEST_F(RunTool, TheGenomeItselfIsNeverTheReport) {
  // A hard link is the same file under an unrelated name, so comparing paths, even resolved ones,
  // would not reveal it.
  fs::create_hard_link(dir / "demo.fa", dir / "hard.fa");
  fs::create_symlink("demo.fa", dir / "soft.fa");
  // The directory has to exist, because "sub/../demo.fa" is looked up one component at a time.
  fs::create_directory(dir / "sub");
  const std::string reports[] = {"demo.fa", "./demo.fa", "sub/../demo.fa",
                                 "hard.fa", "soft.fa",   (dir / "demo.fa").string()};
  for (const std::string& report : reports) {
    SCOPED_TRACE(report);
    auto run = runTool(answers("demo.fa", report), dir.path());
    EXPECT_EQ(run.status, 1);
    expectOneLineNaming(run.errors, report, 0);
    EXPECT_EQ(readFile(dir / "demo.fa"), kDemoGenome);
  }
}

TEST_F(RunTool, InputEndingInTheDialogueOpensNoFile) {
  writeFile(dir / "demo.pev", "an earlier report");
  // The console shows every prompt up to the one whose answer never came.
  // A refused answer is named after the line.
  const std::string ended = "keydist: standard input ended before all five answers were given";
  // Each row holds the input, the expected console and what follows the common error line. A
  // question is printed before its answer is read, so two answers show three prompts. No row ends
  // in a newline, yet its last word still counts as an answer. In the last row "x" is refused and
  // the fifth question is asked again before the input runs out.
  const std::tuple<std::string, std::string, std::string> partial[] = {
      {"", P1, ""},
      {"demo.fa", P1 + P2, ""},
      {"demo.fa demo.pev", P1 + P2 + P3, ""},
      {"demo.fa demo.pev 2", P1 + P2 + P3 + P4, ""},
      {"demo.fa demo.pev 2 ga", P1 + P2 + P3 + P4 + P5, ""},
      {"demo.fa demo.pev 2 ga x", P1 + P2 + P3 + P4 + P5 + P5,
       "; refused: the number of bases in one record 'x' (not a number)"}};
  for (const auto& [input, console, refused] : partial) {
    SCOPED_TRACE(input);
    auto run = runTool(input, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, console);
    EXPECT_EQ(run.errors, ended + refused + "\n");
    EXPECT_EQ(readFile(dir / "demo.pev"), "an earlier report");
    EXPECT_EQ(readFile(dir / "demo.fa"), kDemoGenome);
    // The two entries are demo.fa and demo.pev, so a stray temporary file would be noticed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

}  // namespace
}  // namespace keydist
