// A report name never destroys a genome: an existing FASTA file (plain or compressed) or 2bit
// genome named as the report is refused before anything is touched, as is a keydist report
// named as the genome (the two names swapped). Every other existing file is emptied as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/compress_maker.h"
#include "support/gzip_maker.h"
#include "support/scratch.h"
#include "support/tool_runner.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::readFile;
using support::runTool;
using support::writeFile;

const std::string kGenome = ">one\nCCGAT\nTgaT\n>two\nTGAGA\n";
const std::string kTodo = "give the report another name, or move the genome away first";

struct ExistingFile {
  std::string name;
  std::string bytes;
  std::string kind;  // what the refusal calls it; empty when the file may be emptied
};

std::vector<ExistingFile> existingFiles() {
  const std::string twoBit = support::makeTwoBit({{"chr1", "ACGTNNacgtGATC"}}).bytes;
  return {
      {"Fasta", kGenome, "FASTA"},
      {"FastaAfterBlankLines", "\n \r\n" + kGenome, "FASTA"},
      {"GzipFasta", support::gzipMembers(kGenome), "FASTA inside gzip data"},
      {"ZstdFasta", support::zstdFrames(kGenome), "FASTA inside zstd data"},
      {"TwoBit", twoBit, "2bit"},
      {"GzipTwoBit", support::gzipMembers(twoBit), "2bit inside gzip data"},
      {"EarlierReport", "\nPositions and Distances of the Key-string -GA- in Genome File -x-\n",
       ""},
      {"EarlierGzipReport",
       support::gzipMembers("\nPositions and Distances of the Key-string -GA- in Genome File -x-"),
       ""},
      {"OtherText", "notes on the run\n>not the first line\n", ""},
      {"BasesWithoutHeader", "ACGTACGT\n", ""},
      {"DamagedGzip", std::string("\x1f\x8b\x08\x00garbage", 12), ""},
  };
}

class ExistingReportFile : public ::testing::TestWithParam<ExistingFile> {};

TEST_P(ExistingReportFile, IsRefusedWhenItHoldsAGenomeAndEmptiedOtherwise) {
  const ExistingFile& existing = GetParam();
  support::ScratchDir dir;
  writeFile(dir / "demo.fa", kGenome);
  writeFile(dir / "old", existing.bytes);
  auto run = runTool("demo.fa old 2 ga 3\n", dir.path());
  if (existing.kind.empty()) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile(dir / "old").rfind("\nPositions and Distances of the Key-string -GA-", 0),
              0u);
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "keydist: cannot create report file 'old': it is a genome (" +
                            existing.kind + ") that writing the report would destroy: " + kTodo +
                            "\n");
  EXPECT_EQ(readFile(dir / "old"), existing.bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExistingReportFile, ::testing::ValuesIn(existingFiles()),
                         [](const auto& info) { return info.param.name; });

// The slip itself: a run, then the same answers with the two names swapped.
TEST(ReportGuard, SwappedNamesLeaveBothFilesAsTheyWere) {
  support::ScratchDir dir;
  writeFile(dir / "victim.fa", kGenome);
  ASSERT_EQ(runTool("victim.fa kp.pev 2 ga 3\n", dir.path()).status, 0);
  const std::string report = readFile(dir / "kp.pev");

  auto swapped = runTool("kp.pev victim.fa 2 ga 3\n", dir.path());
  EXPECT_EQ(swapped.status, 1);
  EXPECT_EQ(swapped.errors,
            "keydist: cannot use genome file 'kp.pev': it is a keydist report, not a genome\n");
  EXPECT_EQ(readFile(dir / "victim.fa"), kGenome);
  EXPECT_EQ(readFile(dir / "kp.pev"), report);

  // A compressed report is looked at inside its compression, like any genome file.
  writeFile(dir / "kp.pev.gz", support::gzipMembers(report));
  auto compressed = runTool("kp.pev.gz other.pev 2 ga 3\n", dir.path());
  EXPECT_EQ(compressed.status, 1);
  EXPECT_EQ(compressed.errors,
            "keydist: cannot use genome file 'kp.pev.gz': it is a keydist report inside gzip "
            "data, not a genome\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.pev"));
}

// Devices are written as before, and are never read to be looked at.
TEST(ReportGuard, ADeviceIsWrittenWithoutBeingRead) {
  support::ScratchDir dir;
  writeFile(dir / "demo.fa", kGenome);
  auto run = runTool("demo.fa /dev/zero 2 ga 3\n", dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
}

}  // namespace
}  // namespace keydist
