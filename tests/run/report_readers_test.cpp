// The tool's BED and compressed reports read by the real tools of the trade, as a user's next
// step would: bgzip -t, gzip -t and zstd -t pass; tabix indexes the .bed.gz and a region query
// gives exactly the lines in that region; bedtools getfasta finds the key-string at every line.
// The tools come with tools/install-packages; a test whose tool is missing is skipped.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

using support::readFile;
using support::ScratchDir;

// A shell command's exit status and standard output, run in `dir`.
std::pair<int, std::string> shell(const ScratchDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path().string() + "' && " + command + " 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    out.append(chunk, got);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool installed(const ScratchDir& dir, const std::string& tool) {
  return shell(dir, "command -v " + tool).first == 0;
}

// Three contigs with soft-masked stretches and runs of N, the key-string across one junction.
std::string genome() {
  std::string text;
  const char* names[] = {"chr1 first", "chr2", "chrUn_x"};
  for (int c = 0; c < 3; ++c) {
    text += std::string(">") + names[c] + "\n";
    std::string bases;
    const std::string_view unit = "ACGTTGCAacgtNNNNGGACGTA";
    for (int i = 0; i < 900 + 300 * c; ++i) bases += unit[(i + 5 * c) % unit.size()];
    if (c == 0) bases += "ACG";  // and "T" begins chr2: an occurrence across the junction
    if (c == 1) bases.insert(0, "T");
    for (std::size_t at = 0; at < bases.size(); at += 60) text += bases.substr(at, 60) + "\n";
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ReportReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    support::writeFile(dir_ / "g.fa", genome());
    for (const char* name : {"r.pev", "r.pev.gz", "r.pev.zst", "r.bed", "r.bed.gz"}) {
      const support::ToolRun run =
          support::runTool(std::string("g.fa ") + name + " 4 acgt 5\n", dir_.path());
      ASSERT_EQ(run.status, 0) << name << ": " << run.errors;
      ASSERT_EQ(run.errors, "") << name;
    }
  }
  ScratchDir dir_;
};

TEST_F(ReportReaders, CompressionToolsTestEveryReport) {
  for (const char* command :
       {"bgzip -t r.pev.gz", "bgzip -t r.bed.gz", "gzip -t r.pev.gz", "zstd -q -t r.pev.zst"}) {
    const std::string tool(command, std::string_view(command).find(' '));
    if (!installed(dir_, tool)) {
      GTEST_SKIP() << command << ": not installed";
    }
    EXPECT_EQ(shell(dir_, command).first, 0) << command;
  }
  EXPECT_EQ(shell(dir_, "gzip -dc r.pev.gz").second, readFile(dir_ / "r.pev"));
  EXPECT_EQ(shell(dir_, "zstd -q -dc r.pev.zst").second, readFile(dir_ / "r.pev"));
  EXPECT_EQ(shell(dir_, "gzip -dc r.bed.gz").second, readFile(dir_ / "r.bed"));
}

TEST_F(ReportReaders, TabixIndexesTheBedAndARegionGivesItsLines) {
  if (!installed(dir_, "tabix")) GTEST_SKIP() << "tabix: not installed";
  ASSERT_EQ(shell(dir_, "tabix -p bed r.bed.gz").first, 0);
  // The region chr2:100-500 (1-based, inclusive) holds every interval that overlaps 99 to 500.
  std::string expected;
  for (const std::string& line : linesOf(readFile(dir_ / "r.bed"))) {
    std::istringstream fields(line);
    std::string name;
    long start = 0, end = 0;
    fields >> name >> start >> end;
    if (name == "chr2" && start < 500 && end > 99) expected += line + "\n";
  }
  ASSERT_NE(expected, "");
  EXPECT_EQ(shell(dir_, "tabix r.bed.gz chr2:100-500").second, expected);
}

TEST_F(ReportReaders, BedtoolsFindsTheKeyStringAtEveryLine) {
  if (!installed(dir_, "bedtools")) GTEST_SKIP() << "bedtools: not installed";
  const auto [status, out] = shell(dir_, "bedtools getfasta -fi g.fa -bed r.bed -tab");
  ASSERT_EQ(status, 0);
  const std::vector<std::string> lines = linesOf(out);
  EXPECT_EQ(lines.size(), linesOf(readFile(dir_ / "r.bed")).size());
  for (const std::string& line : lines) {
    std::string bases = line.substr(line.find('\t') + 1);
    for (char& c : bases) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(bases, "ACGT") << line;
  }
}

}  // namespace
}  // namespace keydist
