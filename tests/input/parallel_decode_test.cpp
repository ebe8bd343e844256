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
#include "input/bzip2/bzip2_block.h"
#include "input/genome_source.h"
#include "input/zstd/zstd_frames_source.h"
#include "support/compress_maker.h"
#include "support/drain.h"
#include "support/failing_source.h"

namespace keydist {
namespace {

struct Made {
  const char* name;
  std::function<std::optional<std::string>(const std::string& genome)> make;
  // When set, the zstd frames reader is used directly with frames of at most this many bytes
  // taken on the threads, so that the one reader takes over part way.
  std::size_t maxFrameOut = 0;
};

// A zstd frame every `every` bytes, with a skippable frame before every third.
std::string zstdEvery(const std::string& genome, std::size_t every, std::size_t from = 0) {
  std::string file;
  for (std::size_t at = 0; at < genome.size(); at += every) {
    if (at / every % 3 == 1) file += support::zstdSkippableFrame("pad", at / every % 16);
    file += support::zstdFrames(genome.substr(at, every), {}, 1 + at / every % 5, at >= from);
  }
  return file;
}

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
    {"zstd frames", [](const std::string& g) { return zstdEvery(g, 9000, 20000); }},
    {"zstd frames too large", [](const std::string& g) { return zstdEvery(g, 11000); }, 30000},
    {"zstd frames some too large",
     [](const std::string& g) {
       return support::zstdFrames(g, {5000, 9000, 60000, 61000, 62000, 150000, 160000});
     },
     20000},
    {"bzip2 blocks",
     [](const std::string& g) {
       std::vector<std::size_t> cuts;
       for (std::size_t at = 7000; at < 150'000; at += 7000) cuts.push_back(at);
       return support::bzip2Blocks(g.substr(0, 150'000), cuts, 1) +
              support::bzip2Blocks(g.substr(150'000), {10'000, 90'000}, 3);
     }},
    {"bzip2 -1", [](const std::string& g) { return support::throughTool("bzip2 -1 -c", g); }},
    {"lbzip2", [](const std::string& g) { return support::throughTool("lbzip2 -1 -n2 -c", g); }},
    {"pzstd pieces",
     [](const std::string& g) -> std::optional<std::string> {
       std::string file;
       for (std::size_t at = 0; at < g.size(); at += 40000) {
         auto piece = support::throughTool("pzstd -p2 -q -c", g.substr(at, 40000));
         if (!piece) return {};
         file += *piece;
       }
       return file;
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

support::Drained decode(const std::string& file, unsigned workers, std::size_t maxFrameOut) {
  MemorySource memory(file, 1 << 14);
  if (maxFrameOut != 0) {
    ZstdFramesSource frames(memory, workers, systemThreads(), 1 << 12, maxFrameOut);
    return support::drain(frames, 1000);
  }
  MemoryPositionedFile positioned(file);  // threaded xz decoding needs a regular file
  GenomeSource genome(memory, 1 << 12, &positioned, workers);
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
    const support::Drained got = decode(file_, workers, GetParam().maxFrameOut);
    EXPECT_FALSE(got.failed) << workers << " workers: " << got.failure;
    EXPECT_TRUE(got.bytes == genome_) << workers << " workers: " << got.bytes.size() << " bytes";
  }
}

TEST_P(ParallelDecode, DamageIsToldAsOnOneThread) {
  for (const Damage& damage : kDamage) {
    const std::string file = damage.apply(file_);
    const support::Drained one = decode(file, 0, GetParam().maxFrameOut);
    // A changed byte in a frame without a checksum may pass unseen; a cut never does.
    if (damage.bytesAreTrue) {
      EXPECT_TRUE(one.failed) << damage.name;
      EXPECT_TRUE(genome_.starts_with(one.bytes)) << damage.name;
    }
    for (unsigned workers : {1u, 2u, 7u}) {
      const support::Drained many = decode(file, workers, GetParam().maxFrameOut);
      EXPECT_EQ(many.failure, one.failure) << damage.name << ", " << workers << " workers";
      EXPECT_EQ(many.failed, one.failed) << damage.name << ", " << workers << " workers";
      EXPECT_TRUE(many.bytes == one.bytes)
          << damage.name << ", " << workers << " workers: " << many.bytes.size() << " bytes, not "
          << one.bytes.size();
    }
  }
}

// A read error part way: the same bytes before it and the same message, however far ahead the
// workers had read and decoded.
TEST_P(ParallelDecode, AReadErrorIsToldAfterTheSameBytes) {
  for (std::size_t good : {file_.size() / 3, file_.size() - 5}) {
    std::vector<support::Drained> got;
    for (unsigned workers : {0u, 1u, 2u, 7u}) {
      support::FailingSource failing(file_, good, 5000);
      if (GetParam().maxFrameOut != 0) {
        ZstdFramesSource frames(failing, workers, systemThreads(), 1 << 12, GetParam().maxFrameOut);
        got.push_back(support::drain(frames, 1000));
      } else {
        MemoryPositionedFile positioned(file_);
        GenomeSource genome(failing, 1 << 12, &positioned, workers);
        got.push_back(support::drain(genome, 1000));
      }
      EXPECT_TRUE(got.back().failed) << good << ", " << workers << " workers";
      EXPECT_EQ(got.back().failure, got.front().failure) << good << ", " << workers << " workers";
      EXPECT_TRUE(got.back().bytes == got.front().bytes)
          << good << ", " << workers << " workers: " << got.back().bytes.size() << " bytes, not "
          << got.front().bytes.size();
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

// The block magic's and end marker's bytes in the genome text come out as they went in. And a
// block whose symbol map spells the block magic (the bytes it uses are chosen so): the magic
// there is no block start, and the blocks around it must still be found.
TEST(Bzip2Magic, TheMagicsBitPatternInTheGenomeOrInABlockIsNoBlockStart) {
  const std::string magics = "ACGT1AY&SYACGT\x17\x72\x45\x38\x50\x90TTGA\n";
  std::string text = support::genomeText(20'000, 5);
  for (std::size_t at = 0; at < text.size(); at += 997) text.insert(at, magics);
  // Bytes 33 to 63 and groups 7, 9 and 15: the map's first 48 bits are 0x314159265359.
  const std::string mapped = "!#$'*-.13679;<?t\x90\xf0";
  std::string spelled;
  for (int i = 0; i < 3000; ++i) spelled += mapped[(i + i / 18) % mapped.size()];
  const std::string genome = text + spelled + text;
  const std::string file =
      support::bzip2Blocks(genome, {text.size(), text.size() + spelled.size()}, 2);
  std::size_t magicsFound = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  for (std::uint64_t at = 0; (at = findBzip2Magic(bytes, at, file.size() * 8)) < file.size() * 8;
       ++at) {
    ++magicsFound;
  }
  ASSERT_EQ(magicsFound, 5u) << "three blocks, the end marker and the one spelled in a block";
  for (unsigned workers : {0u, 1u, 2u, 7u}) {
    const support::Drained got = decode(file, workers, 0);
    EXPECT_FALSE(got.failed) << workers << " workers: " << got.failure;
    EXPECT_TRUE(got.bytes == genome) << workers << " workers: " << got.bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace keydist
