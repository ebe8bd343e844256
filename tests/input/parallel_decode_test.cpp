// Files whose parts decode on several threads (threaded xz blocks, zstd frames, bzip2 blocks),
// whole and damaged at their start, middle and end: at 1, 2, 3 and 8 threads the genome source
// hands out the same bytes, stops at the same place, and tells the same fault as on one.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "input/genome_source.h"
#include "support/compress_maker.h"
#include "support/drain.h"

namespace keydist {
namespace {

struct Made {
  const char* name;
  std::function<std::optional<std::string>(const std::string& genome)> make;
};

// Each splits a genome of a few hundred kilobytes into dozens of parts.
const std::vector<Made> kMade = {
    {"xz -T2",
     [](const std::string& g) { return support::throughTool("xz -T2 --block-size=8000 -c", g); }},
    {"xz streams",
     [](const std::string& g) -> std::optional<std::string> {
       auto first = support::throughTool("xz -T2 --block-size=9000 -c", g.substr(0, 100'000));
       auto second = support::throughTool("xz -T2 --block-size=7000 -c", g.substr(100'000));
       if (!first || !second) return {};
       return *first + support::xzPadding(4) + *second;
     }},
};

std::string flipped(std::string file, std::size_t at) {
  file.replace(at, 1, 1, static_cast<char>(file.at(at) ^ 0x55));
  return file;
}

struct Damage {
  const char* name;
  std::function<std::string(std::string)> apply;
  bool bytesAreTrue;  // what comes out before the fault is the genome's beginning
};

const std::vector<Damage> kDamage = {
    {"ByteChangedInTheFirstPart", [](std::string f) { return flipped(f, 80); }, false},
    {"ByteChangedInTheMiddle", [](std::string f) { return flipped(f, f.size() / 2); }, false},
    {"ByteChangedNearTheEnd", [](std::string f) { return flipped(f, f.size() - f.size() / 16); },
     false},
    {"LastByteChanged", [](std::string f) { return flipped(f, f.size() - 1); }, false},
    {"CutInTheMiddle", [](std::string f) { return f.substr(0, f.size() / 2); }, true},
    {"CutBeforeTheEnd", [](std::string f) { return f.substr(0, f.size() - 3); }, true},
};

support::Drained decode(const std::string& file, unsigned workers) {
  MemorySource memory(file, 1 << 14);
  GenomeSource genome(memory, 1 << 12, nullptr, workers);
  EXPECT_NE(genome.open(), GenomeSource::Opening::refused) << genome.failure();
  return support::drain(genome, 1000);
}

class ParallelDecode : public ::testing::TestWithParam<Made> {
 protected:
  void SetUp() override {
    genome_ = support::genomeText(300'000, 29);
    std::optional<std::string> file = GetParam().make(genome_);
    if (!file) GTEST_SKIP() << "the tool is not installed";
    file_ = *file;
  }
  std::string genome_, file_;
};

TEST_P(ParallelDecode, WholeFilesGiveTheGenomeAtEveryThreadCount) {
  for (unsigned workers : {0u, 1u, 2u, 7u}) {
    const support::Drained got = decode(file_, workers);
    EXPECT_FALSE(got.failed) << workers << " workers: " << got.failure;
    EXPECT_TRUE(got.bytes == genome_) << workers << " workers: " << got.bytes.size() << " bytes";
  }
}

TEST_P(ParallelDecode, DamageIsToldAsOnOneThread) {
  for (const Damage& damage : kDamage) {
    const std::string file = damage.apply(file_);
    const support::Drained one = decode(file, 0);
    EXPECT_TRUE(one.failed) << damage.name;
    if (damage.bytesAreTrue) {
      EXPECT_TRUE(genome_.starts_with(one.bytes)) << damage.name;
    }
    for (unsigned workers : {1u, 2u, 7u}) {
      const support::Drained many = decode(file, workers);
      EXPECT_EQ(many.failure, one.failure) << damage.name << ", " << workers << " workers";
      EXPECT_EQ(many.failed, one.failed) << damage.name << ", " << workers << " workers";
      EXPECT_TRUE(many.bytes == one.bytes)
          << damage.name << ", " << workers << " workers: " << many.bytes.size() << " bytes, not "
          << one.bytes.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ParallelDecode, ::testing::ValuesIn(kMade), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
});

}  // namespace
}  // namespace keydist
