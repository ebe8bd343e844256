// Damaged zstd, xz and bzip2 genomes through the built executable, as the gzip ones are: the run
// ends with exit status 1 and one line naming the file and the damage, and the report stops
// where the scan stopped, never with the closing row and footer that would make it look whole.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/compress_maker.h"
#include "support/drain.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

using support::readFile;
using support::writeFile;

struct Compressed {
  std::string name, unit;  // as the messages call them: "zstd", "frame"
  std::function<std::string(const std::string&)> make;
};

// Three parts, each spanning several of the tool's reads.
const std::vector<std::size_t> kCuts = {1'000'000, 2'000'000};
const std::vector<Compressed> kFormats = {
    {"zstd", "frame", [](const std::string& g) { return support::zstdFrames(g, kCuts); }},
    {"xz", "stream", [](const std::string& g) { return support::xzStreams(g, kCuts, 0, 1); }},
    {"bzip2", "stream", [](const std::string& g) { return support::bzip2Streams(g, kCuts, 1); }},
};

struct Damage {
  std::string name;
  std::function<std::string(const std::string&)> apply;
  std::function<std::string(const Compressed&)> reason;  // how the error line's reason begins
  bool rowsAreTrue;  // every row written is a row of the whole report
};

const std::vector<Damage> kDamage = {
    {"CutInTheMiddle", [](const std::string& file) { return file.substr(0, file.size() / 2); },
     [](const Compressed& f) {
       return f.name + " data is truncated: the file ends inside " + f.unit + " 2";
     },
     true},
    {"CutBeforeTheEnd", [](const std::string& file) { return file.substr(0, file.size() - 3); },
     [](const Compressed& f) {
       return f.name + " data is truncated: the file ends inside " + f.unit + " 3";
     },
     true},
    {"ByteChangedInTheMiddle",
     [](std::string file) {
       file[file.size() / 2] ^= 0x5a;
       return file;
     },
     [](const Compressed& f) { return f.name + " data is corrupt in " + f.unit + " 2 near byte "; },
     false},
    {"OtherBytesAfterTheLastPart", [](const std::string& file) { return file + "\n"; },
     [](const Compressed& f) {
       return "the file goes on after " + f.name + " " + f.unit + " 3 with bytes that are not " +
              f.name + " data, from byte ";
     },
     true},
};

const std::string kAnswers = "g.fa.c\nout.pev\n4\nGATC\n12\n";
const std::string kFooterEnd = "\n  Position  Distance  Series of Bases ...";

class DamagedCompressed
    : public ::testing::TestWithParam<std::tuple<Compressed, Damage>> {
 protected:
  static void SetUpTestSuite() {
    genome_ = new std::string(support::genomeText(3'000'000, 13));
    support::ScratchDir dir;
    writeFile(dir / "g.fa.c", *genome_);
    auto run = support::runTool(kAnswers, dir.path());
    ASSERT_EQ(run.status, 0);
    whole_ = new std::string(readFile(dir / "out.pev"));
    files_ = new std::map<std::string, std::string>;
  }
  static void TearDownTestSuite() {
    delete genome_;
    delete whole_;
    delete files_;
  }
  static const std::string& compressed(const Compressed& format) {
    auto [at, made] = files_->try_emplace(format.name);
    if (made) at->second = format.make(*genome_);
    return at->second;
  }
  static std::string* genome_;
  static std::string* whole_;  // the report of the undamaged genome
  static std::map<std::string, std::string>* files_;
};

std::string* DamagedCompressed::genome_ = nullptr;
std::string* DamagedCompressed::whole_ = nullptr;
std::map<std::string, std::string>* DamagedCompressed::files_ = nullptr;

TEST_P(DamagedCompressed, StopsWithItsReasonAndAnUnfinishedReport) {
  const auto& [format, damage] = GetParam();
  const std::string whole = compressed(format);
  support::ScratchDir dir;
  writeFile(dir / "g.fa.c", whole);
  auto good = support::runTool(kAnswers, dir.path());
  ASSERT_EQ(good.status, 0) << good.errors;
  ASSERT_EQ(readFile(dir / "out.pev"), *whole_);

  const std::string file = damage.apply(whole);
  writeFile(dir / "g.fa.c", file);
  auto run = support::runTool(kAnswers, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string start = "keydist: cannot read genome file 'g.fa.c': " + damage.reason(format);
  EXPECT_EQ(run.errors.rfind(start, 0), 0u) << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;

  const std::string report = readFile(dir / "out.pev");
  EXPECT_FALSE(report.ends_with(kFooterEnd));
  EXPECT_LT(report.size(), whole_->size());
  if (damage.rowsAreTrue) {
    EXPECT_EQ(report, whole_->substr(0, report.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedCompressed,
                         ::testing::Combine(::testing::ValuesIn(kFormats),
                                            ::testing::ValuesIn(kDamage)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace keydist
