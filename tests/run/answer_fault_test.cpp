// Answers at the edges of what the dialogue takes, through the built executable: numbers that are
// signed, zero-padded or too wide for any integer type, and names and key-strings of 79, 80 and
// 100,000 characters. Each run must end in a report equal to the model's for the answers taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/report_model.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

namespace fs = std::filesystem;
using namespace support;  // the console's words

// Rows longer and shorter than the record lengths used below, over two contigs, with a run of GA
// long enough for a 64-base key-string.
const std::string kGenome = ">c1\nGAGAGATTTTTTTTTTGAC\n>c2\nttgagaNNNNNNNNNNNNNNNNGA\n" +
                            std::string(40, 'G') + "\n" +
                            [] {
                              std::string run;
                              for (int i = 0; i < 40; ++i) run += "ga";
                              return run;
                            }() +
                            "\nTTGA\n";

const std::string k79 = "g" + std::string(78, '7');  // a genome file of that name exists
const std::string k80 = "g" + std::string(79, '8');  // and so does one of this name
const std::string kReport79 = "r" + std::string(78, '7');
const std::string kHuge(100'000, 'x');
std::string times(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

struct AnswerCase {
  const char* name;
  std::string answers;
  std::string console;
  std::string genomePath;  // the answers taken, and so the report expected
  std::string reportPath;
  std::string keyToken;  // first keyLength characters in capitals
  int keyLength;
  int recordLength;
};

const AnswerCase kCases[] = {
    // The number of bases.
    {"long zero padding", "g.fa r.pev " + std::string(1000, '0') + "2 ga 3", kDialogue, "g.fa",
     "r.pev", "GA", 2, 3},
    {"plus sign and zeros up to 64", "g.fa r.pev +0064 " + times("ga", 32) + " 5", kDialogue,
     "g.fa", "r.pev", times("GA", 32), 64, 5},
    {"minus zero is out of range", "g.fa r.pev -0 2 ga 3",
     P1 + P2 + P3 + kLengthRefused + P3 + P4 + P5, "g.fa", "r.pev", "GA", 2, 3},
    {"2^32 + 2 does not wrap to 2", "g.fa r.pev 4294967298 3 tga 3",
     P1 + P2 + P3 + kLengthRefused + P3 + P4 + P5, "g.fa", "r.pev", "TGA", 3, 3},
    {"2^64 + 2 does not wrap to 2", "g.fa r.pev 18446744073709551618 3 tga 3",
     P1 + P2 + P3 + kLengthRefused + P3 + P4 + P5, "g.fa", "r.pev", "TGA", 3, 3},
    {"-(2^32 - 1) does not wrap to 1", "g.fa r.pev -4294967295 3 tga 3",
     P1 + P2 + P3 + kLengthRefused + P3 + P4 + P5, "g.fa", "r.pev", "TGA", 3, 3},
    {"a 100,000-digit number is out of range", "g.fa r.pev " + std::string(100'000, '9') + " 1 t 3",
     P1 + P2 + P3 + kLengthRefused + P3 + P4 + P5, "g.fa", "r.pev", "T", 1, 3},
    // The record length.
    {"R with long zero padding", "g.fa r.pev 2 ga " + std::string(1000, '0') + "4", kDialogue,
     "g.fa", "r.pev", "GA", 2, 4},
    {"R of plus zero", "g.fa r.pev 2 ga +0", kDialogue, "g.fa", "r.pev", "GA", 2, 0},
    {"R of minus zero", "g.fa r.pev 2 ga -0", kDialogue, "g.fa", "r.pev", "GA", 2, 0},
    {"R of 2^32 does not wrap to 0", "g.fa r.pev 2 ga 4294967296", kDialogue, "g.fa", "r.pev", "GA",
     2, 20000},
    {"R of 2^32 + 3 does not wrap to 3", "g.fa r.pev 2 ga 4294967299", kDialogue, "g.fa", "r.pev",
     "GA", 2, 20000},
    {"R of -(2^32 - 3) does not wrap to 3", "g.fa r.pev 2 ga -4294967293", kDialogue, "g.fa",
     "r.pev", "GA", 2, 0},
    {"R of a huge negative number", "g.fa r.pev 2 ga -" + std::string(100'000, '9'), kDialogue,
     "g.fa", "r.pev", "GA", 2, 0},
    {"R of 20001 with zero padding", "g.fa r.pev 2 ga 000000000000000000000020001", kDialogue,
     "g.fa", "r.pev", "GA", 2, 20000},
    {"R followed by letters", "g.fa r.pev 2 ga 3abc", kDialogue, "g.fa", "r.pev", "GA", 2, 3},
    // Names and key-strings at the edge of the room for an answer.
    {"names and key-string of 79 characters",
     k79 + " " + kReport79 + " 3 tga" + std::string(76, 'Z') + " 4", kDialogue, k79, kReport79,
     "TGA" + std::string(76, 'Z'), 3, 4},
    {"an existing genome of 80 characters is not read", k80 + " g.fa r.pev 2 ga 3",
     P1 + kNameRefused + P1 + P2 + P3 + P4 + P5, "g.fa", "r.pev", "GA", 2, 3},
    {"no report of 80 characters is made", "g.fa " + k80 + ".pev r.pev 2 ga 3",
     P1 + P2 + kNameRefused + P2 + P3 + P4 + P5, "g.fa", "r.pev", "GA", 2, 3},
    {"a key-string answer of 80 characters", "g.fa r.pev 2 " + std::string(80, 'g') + " 2 ga 3",
     P1 + P2 + P3 + P4 + kKeyRefused + P3 + P4 + P5, "g.fa", "r.pev", "GA", 2, 3},
    {"100,000-character answers", kHuge + " g.fa " + kHuge + " r.pev 2 " + kHuge + " 2 ga 3",
     P1 + kNameRefused + P1 + P2 + kNameRefused + P2 + P3 + P4 + kKeyRefused + P3 + P4 + P5, "g.fa",
     "r.pev", "GA", 2, 3},
};

TEST(AnswerFault, EachRunWritesTheReportOfTheAnswersTaken) {
  for (const AnswerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    support::ScratchDir dir;
    for (const std::string& name : {std::string("g.fa"), k79, k80}) {
      support::writeFile(dir / name, kGenome);
    }
    auto run = support::runTool(c.answers + "\n", dir.path());
    EXPECT_EQ(run.status, 0);
    // Only a key answer longer than its number of bases is warned of.
    EXPECT_TRUE(support::onlyWarnings(run.errors)) << run.errors;
    EXPECT_EQ(run.errors.empty(), c.keyToken.size() == static_cast<std::size_t>(c.keyLength));
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(support::readFile(dir / c.reportPath),
              support::modelReport(kGenome, c.keyToken, c.keyLength, c.recordLength, c.genomePath));
    std::vector<std::string> files{"g.fa", k79, k80, c.reportPath};
    std::sort(files.begin(), files.end());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, files);
  }
}

}  // namespace
}  // namespace keydist
