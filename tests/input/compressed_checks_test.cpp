// What each compressed format checks on its own: zstd's content checksum and window limit, xz's
// integrity checks of every kind, bzip2's CRCs; and the golden fixtures written by another
// encoder (tests/golden/make_compressed_fixtures.py), each read through its format's source.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/compress_maker.h"
#include "support/compressed_formats.h"
#include "support/scratch.h"

namespace keydist {
namespace {

namespace fs = std::filesystem;
using support::decompress;
using support::Drained;
using support::Format;

const fs::path kGoldenDir = fs::path(KEYDIST_TEST_DATA) / "golden";
const std::string kContigs = support::readFile(kGoldenDir / "contigs/genome.fa");

const Format& format(const std::string& name) {
  for (const auto& f : support::formats()) {
    if (f.name == name) return f;
  }
  throw std::invalid_argument(name);
}

// The offset a corrupt fault names is where the library stopped taking input, which is its own
// affair: only the words around it are held.
void expectCorrupt(const Drained& got, const std::string& before, const std::string& after) {
  EXPECT_TRUE(got.failed);
  const std::string& text = got.failure;
  const bool framed = text.size() > before.size() + after.size() && text.rfind(before, 0) == 0 &&
                      text.compare(text.size() - after.size(), after.size(), after) == 0;
  EXPECT_TRUE(framed) << text;
  if (framed) {
    const std::string offset =
        text.substr(before.size(), text.size() - before.size() - after.size());
    EXPECT_EQ(offset.find_first_not_of("0123456789"), std::string::npos) << text;
  }
}

TEST(CompressedGolden, EachFixtureDecompressesToItsFoldersGenome) {
  int fixtures = 0;
  for (const auto& [suffix, name] : std::vector<std::pair<std::string, std::string>>{
           {".zst", "zstd"}, {".xz", "xz"}, {".bz2", "bzip2"}}) {
    for (const std::string folder : {"contigs", "long-lines"}) {
      const fs::path fixture = kGoldenDir / folder / ("genome.fa" + suffix);
      const std::string genome = support::readFile(kGoldenDir / folder / "genome.fa");
      for (std::size_t chunk : {1, 4096}) {
        Drained got = decompress(format(name), support::readFile(fixture), chunk, 100, 64);
        EXPECT_FALSE(got.failed) << fixture << ": " << got.failure;
        EXPECT_EQ(got.bytes, genome) << fixture;
      }
      ++fixtures;
    }
  }
  EXPECT_EQ(fixtures, 6);
}

TEST(ZstdChecks, TheContentChecksumIsChecked) {
  for (std::size_t fromEnd : {4, 1}) {  // the checksum's first and last byte
    std::string file = support::zstdFrames(kContigs, {}, 3, true);
    file[file.size() - fromEnd] ^= 0x01;
    for (std::size_t chunk : {1, 4096}) {
      expectCorrupt(decompress(format("zstd"), file, chunk),
                    "zstd data is corrupt in frame 1 near byte ",
                    ": checksum mismatch (XXH64 of the frame's content)");
    }
  }
}

TEST(ZstdChecks, FramesWithoutAChecksumAreReadAsTheyAre) {
  const std::string file = support::zstdFrames(kContigs, {60, 60}, 19, false);
  for (std::size_t chunk : {1, 7, 4096}) {
    Drained got = decompress(format("zstd"), file, chunk, 3, 64);
    EXPECT_FALSE(got.failed) << got.failure;
    EXPECT_EQ(got.bytes, kContigs);
  }
}

// A frame header asking for a 256 MiB window (made with --long=28, say): refused before any
// memory is taken for it, naming the limit.
TEST(ZstdChecks, AWindowBeyondTheLimitIsRefusedWithItsReason) {
  // Magic, a header with only a window descriptor (2^(10+18)), an empty last raw block.
  const std::string frame("\x28\xb5\x2f\xfd\x00\x90\x01\x00\x00", 9);
  Drained got = decompress(format("zstd"), frame);
  EXPECT_EQ(got.failure,
            "zstd frame 1 cannot be read: its window is larger than the 128 MiB this reader "
            "allows (made with --long?)");
  // The same frame with a 1 KiB window reads as empty.
  Drained small =
      decompress(format("zstd"), std::string("\x28\xb5\x2f\xfd\x00\x00\x01\x00\x00", 9));
  EXPECT_FALSE(small.failed) << small.failure;
  EXPECT_EQ(small.bytes, "");
}

TEST(XzChecks, EveryKindOfIntegrityCheckIsRead) {
  for (int check : {0, 1, 4, 10}) {  // none, CRC-32, CRC-64, SHA-256
    const std::string file = support::xzStreams(kContigs, {90}, 1, check);
    Drained got = decompress(format("xz"), file, 5, 64, 64);
    EXPECT_FALSE(got.failed) << "check " << check << ": " << got.failure;
    EXPECT_EQ(got.bytes, kContigs) << "check " << check;
  }
}

// A check this liblzma does not know (IDs 2 and 3 are reserved, 4 bytes like CRC-32) could be
// skipped, but then the genome would be read unchecked: it is refused instead.
TEST(XzChecks, AnIntegrityCheckThatCannotBeVerifiedIsRefused) {
  std::string file = support::xzStreams(kContigs, {}, 1, 1);
  auto setCheck = [&file](std::size_t flags, std::size_t crcAt, std::size_t crcOf) {
    file[flags + 1] = 3;
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(file.data()) + crcOf,
                                         crcOf == flags ? 2 : 6, 0);
    for (int i = 0; i < 4; ++i) file[crcAt + i] = static_cast<char>(crc >> (8 * i));
  };
  setCheck(6, 8, 6);  // the stream header: flags, then CRC-32
  setCheck(file.size() - 4, file.size() - 12, file.size() - 8);  // the footer: CRC-32 first
  Drained got = decompress(format("xz"), file);
  EXPECT_EQ(got.failure,
            "xz stream 1 cannot be read: its integrity check (type 3) is of a kind this liblzma "
            "cannot verify");
}

TEST(Bzip2Checks, TheCombinedCrcIsChecked) {
  std::string file = support::bzip2Streams(kContigs);
  file[file.size() - 2] ^= 0x10;  // inside the 32-bit CRC that ends the stream
  expectCorrupt(decompress(format("bzip2"), file), "bzip2 data is corrupt in stream 1 near byte ",
                ": invalid compressed data or a CRC mismatch");
}

}  // namespace
}  // namespace keydist
