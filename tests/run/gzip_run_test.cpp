// Damaged gzip genomes through the built executable: the run ends with exit status 1 and one line
// naming the file and the damage, and the report stops where the scan stopped, never with the
// closing row and footer that would make it look complete.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/gzip_maker.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

using support::readFile;
using support::writeFile;

// Long enough that the compressed file spans several of the tool's reads.
std::string largeGenome() {
  std::mt19937_64 random(11);
  std::string text;
  for (int contig = 1; text.size() < 3'000'000; ++contig) {
    text += ">contig" + std::to_string(contig) + "\n";
    for (int line = 0; line < 4000; ++line) {
      for (int i = 0; i < 60; ++i) text += "ACGT"[random() % 4];
      text += '\n';
    }
  }
  return text;
}

const std::string kAnswers = "g.fa.gz\nout.pev\n4\nGATC\n12\n";
const std::string kFooterEnd = "\n  Position  Distance  Series of Bases ...";

struct Damage {
  std::string name;
  std::function<std::string(const std::string&)> apply;
  std::string reason;     // how the error line's reason begins
  std::string reasonEnd;  // and how it ends
  bool rowsAreTrue;       // every row written is a row of the whole report
};

class DamagedGzip : public ::testing::TestWithParam<Damage> {
 protected:
  static void SetUpTestSuite() {
    genome_ = new std::string(largeGenome());
    gz_ = new std::string(support::gzipMembers(*genome_, {1'000'000, 2'000'000}));
    support::ScratchDir dir;
    writeFile(dir / "g.fa.gz", *genome_);
    auto run = support::runTool(kAnswers, dir.path());
    ASSERT_EQ(run.status, 0);
    whole_ = new std::string(readFile(dir / "out.pev"));
  }
  static void TearDownTestSuite() {
    delete genome_;
    delete gz_;
    delete whole_;
  }
  static std::string* genome_;
  static std::string* gz_;
  static std::string* whole_;  // the report of the undamaged genome
};

std::string* DamagedGzip::genome_ = nullptr;
std::string* DamagedGzip::gz_ = nullptr;
std::string* DamagedGzip::whole_ = nullptr;

TEST_P(DamagedGzip, StopsWithItsReasonAndAnUnfinishedReport) {
  const Damage& damage = GetParam();
  support::ScratchDir dir;
  const std::string file = damage.apply(*gz_);
  writeFile(dir / "g.fa.gz", file);

  auto run = support::runTool(kAnswers, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string start = "keydist: cannot read genome file 'g.fa.gz': " + damage.reason;
  EXPECT_EQ(run.errors.rfind(start, 0), 0u) << run.errors;
  EXPECT_TRUE(run.errors.ends_with(damage.reasonEnd + "\n")) << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;

  const std::string report = readFile(dir / "out.pev");
  EXPECT_FALSE(report.ends_with(kFooterEnd));
  EXPECT_LT(report.size(), whole_->size());
  if (damage.rowsAreTrue) {
    EXPECT_EQ(report, whole_->substr(0, report.size()));
  }
  EXPECT_EQ(readFile(dir / "g.fa.gz"), file);
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
  return bytes;
}

const std::vector<Damage> kDamage = {
    {"CutInTheMiddle", [](const std::string& gz) { return gz.substr(0, gz.size() / 2); },
     "gzip data is truncated: the file ends inside member 2", "", true},
    {"CutBeforeTheLastTrailer", [](const std::string& gz) { return gz.substr(0, gz.size() - 3); },
     "gzip data is truncated: the file ends inside member 3", "", true},
    {"ByteChangedInTheMiddle", [](const std::string& gz) { return flipped(gz, gz.size() / 2); },
     "gzip data is corrupt in member 2 near byte ", ": checksum mismatch (CRC-32 or length)",
     false},
    {"CrcChanged", [](const std::string& gz) { return flipped(gz, gz.size() - 7); },
     "gzip data is corrupt in member 3 near byte ", ": checksum mismatch (CRC-32 or length)", true},
    {"OtherBytesAfterTheLastMember", [](const std::string& gz) { return gz + "\n"; },
     "the file goes on after gzip member 3 with bytes that are not gzip data, from byte ", "",
     true},
};

INSTANTIATE_TEST_SUITE_P(Gzip, DamagedGzip, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keydist
