// The zstd, xz and bzip2 sources in memory, each through the same table: compressed data gives
// exactly the bytes it was made from however the compressed bytes arrive and however much is
// asked at a time, and a file that is cut, changed, followed by other bytes or unreadable never
// reads as a whole one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "support/compressed_formats.h"
#include "support/failing_source.h"
#include "support/scratch.h"

namespace keydist {
namespace {

using support::Cuts;
using support::decompress;
using support::drain;
using support::Drained;
using support::genomeText;
using support::Format;

std::string golden(const std::string& name) {
  return support::readFile(std::string(KEYDIST_TEST_DATA) + "/golden/" + name);
}

const std::string kContigs = golden("contigs/genome.fa");
const std::string kLongLines = golden("long-lines/genome.fa");

// `text` with "{end}" or "{end+N}" replaced by the number.
std::string withEnd(std::string text, std::size_t end) {
  const std::size_t at = text.find("{end");
  if (at == std::string::npos) return text;
  const std::size_t close = text.find('}', at);
  std::size_t plus = close == at + 4 ? 0 : std::stoul(text.substr(at + 5, close - at - 5));
  return text.replace(at, close + 1 - at, std::to_string(end + plus));
}

class CompressedSource : public ::testing::TestWithParam<Format> {};

TEST_P(CompressedSource, DecompressesExactlyWhateverTheChunking) {
  const Format& f = GetParam();
  const std::string large = genomeText(300'000, 7);
  struct Case {
    std::string name, plain, file;
    std::size_t inputSize;
  };
  const std::vector<Case> cases = {
      {"golden contigs, one", kContigs, f.make(kContigs, {}), 64},
      {"golden long lines, three with an empty one", kLongLines,
       f.make(kLongLines, {500, 500, 1000}), 100},
      {"golden long lines, the format's extras", kLongLines, f.makeVariant(kLongLines, {700}), 64},
      {"empty, one", "", f.make("", {}), 64},
      {"empty, the format's extras", "", f.makeVariant("", {}), 64},
      {"large, one", large, f.make(large, {}), 1 << 18},
      {"large, cut mid-line with an empty one", large, f.make(large, {1, 70'001, 70'001, 262'144}),
       4096},
      {"large, the format's extras", large, f.makeVariant(large, {150'000}), 1 << 18},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1, 2, 3, 7, 4096, 1 << 16, 1 << 20}) {
      for (std::size_t capacity : {1, 5, 256, 1 << 18}) {
        // One byte at a time both ways is slow for no extra reach on the large cases.
        if (c.plain.size() > 2000 && chunk * capacity < 256) continue;
        Drained got = decompress(f, c.file, chunk, capacity, c.inputSize);
        EXPECT_FALSE(got.failed) << c.name << ": " << got.failure;
        EXPECT_TRUE(got.bytes == c.plain) << c.name << ", chunk " << chunk << ", capacity "
                                          << capacity << ": " << got.bytes.size() << " bytes";
      }
    }
  }
}

// Cut anywhere but between frames or streams, the file reads as truncated inside the one that
// was cut, and what came before the cut is the start of the data. Cut between them, nothing can
// tell it from a whole file.
TEST_P(CompressedSource, EveryCutIsTruncatedInsideItsFrameOrAWholeRead) {
  const Format& f = GetParam();
  const Cuts cuts = {50, 50, 100};
  std::vector<std::size_t> ends;  // where each frame or stream ends in the file
  for (std::size_t i = 0, from = 0; i <= cuts.size(); ++i) {
    std::size_t to = i < cuts.size() ? cuts[i] : kContigs.size();
    const std::string piece = f.make(kContigs.substr(from, to - from), {});
    ends.push_back((ends.empty() ? 0 : ends.back()) + piece.size());
    from = to;
  }
  const std::string file = f.make(kContigs, cuts);
  ASSERT_EQ(file.size(), ends.back());
  for (std::size_t size = 1; size < file.size(); ++size) {
    for (std::size_t chunk : {1, 4096}) {
      Drained got = decompress(f, file.substr(0, size), chunk, 64, 64);
      EXPECT_EQ(got.bytes, kContigs.substr(0, got.bytes.size())) << "cut at " << size;
      const auto inside = std::upper_bound(ends.begin(), ends.end(), size) - ends.begin();
      if (std::count(ends.begin(), ends.end(), size) > 0) {
        EXPECT_FALSE(got.failed) << "cut at " << size << ": " << got.failure;
        EXPECT_EQ(got.bytes, kContigs.substr(0, cuts[inside - 1]));
      } else {
        EXPECT_EQ(got.failure, f.name + " data is truncated: the file ends inside " + f.unit + " " +
                                   std::to_string(inside + 1))
            << "cut at " << size << ", chunk " << chunk;
      }
    }
  }
}

// Every changed byte is caught by the decoder or a checksum, unless it changes nothing that is
// read (a skippable frame's payload, say): damage never reads as a whole, different genome.
TEST_P(CompressedSource, AChangedByteIsAFaultOrChangesNothing) {
  const Format& f = GetParam();
  for (const std::string& file : {f.make(kContigs, {80}), f.makeVariant(kContigs, {80})}) {
    int caught = 0;
    for (std::size_t at = 0; at < file.size(); ++at) {
      for (unsigned flip : {0x01u, 0x10u, 0x80u, 0xffu}) {
        std::string changed = file;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        Drained got = decompress(f, changed, 4096, 4096, 64);
        if (got.failed) {
          ++caught;
          EXPECT_FALSE(got.failure.empty());
        } else {
          EXPECT_EQ(got.bytes, kContigs) << "byte " << at << " ^ " << flip;
        }
      }
    }
    EXPECT_GT(caught, static_cast<int>(file.size()) / 2) << "most changes are caught";
  }
}

// After the last frame or stream comes the end of the file, another one, or what the format
// allows between them; other bytes may be genome left unread, so they are a fault.
TEST_P(CompressedSource, BytesAfterTheLastPartAreAFaultUnlessTheFormatAllowsThem) {
  const Format& f = GetParam();
  const std::string whole = f.make(kContigs, {80});
  for (const auto& tail : f.tails) {
    for (std::size_t chunk : {1, 4096}) {
      Drained got = decompress(f, whole + tail.bytes, chunk, 4096, 64);
      EXPECT_EQ(got.bytes, kContigs);
      EXPECT_EQ(got.failure, withEnd(tail.failure, whole.size()))
          << ::testing::PrintToString(tail.bytes) << ", chunk " << chunk;
    }
  }
}

TEST_P(CompressedSource, OtherBytesFromTheStartAreNotThisFormat) {
  const Format& f = GetParam();
  for (const std::string& file :
       std::vector<std::string>{"x", ">contig\nACGT\n", std::string(64, '\0')}) {
    Drained got = decompress(f, file, 1);
    EXPECT_EQ(got.bytes, "");
    EXPECT_EQ(got.failure,
              f.name + " data is corrupt in " + f.unit + " 1 near byte 0: not " + f.name + " data");
  }
}

TEST_P(CompressedSource, AReadErrorIsTheFilesOwnAtAnyPoint) {
  const Format& f = GetParam();
  const std::string file = f.make(kContigs, {80});
  for (std::size_t good = 0; good < file.size(); ++good) {
    support::FailingSource failing(file, good, 3);
    auto source = f.open(failing, 64);
    Drained got = drain(*source, 64);
    EXPECT_TRUE(got.failed) << good;
    EXPECT_EQ(got.failure, std::strerror(EIO)) << good;
    EXPECT_EQ(source->error(), EIO);
    EXPECT_EQ(got.bytes, kContigs.substr(0, got.bytes.size())) << good;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedSource, ::testing::ValuesIn(support::formats()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keydist
