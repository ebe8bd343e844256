// The genome source in memory: plain bytes pass unchanged, gzip data inflates to exactly the
// bytes it was made from however the compressed bytes arrive and however much is asked at a
// time, and a file that is cut, changed or followed by other bytes never reads as a whole one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/genome_source.h"
#include "support/drain.h"
#include "support/failing_source.h"
#include "support/gzip_maker.h"
#include "support/scratch.h"

namespace keydist {
namespace {

using support::drain;
using support::Drained;
using support::genomeText;

Drained readGenome(const std::string& file, std::size_t chunk = 1 << 16,
                   std::size_t capacity = 1 << 16) {
  MemorySource memory(file, chunk);
  GenomeSource genome(memory);
  return drain(genome, capacity);
}

std::string golden(const std::string& name) {
  return support::readFile(std::string(KEYDIST_TEST_DATA) + "/golden/" + name);
}

const std::string kContigs = golden("contigs/genome.fa");
const std::string kContigsGz = golden("contigs/genome.fa.gz");

TEST(GenomeSource, PlainBytesPassUnchangedWhateverTheChunking) {
  const std::vector<std::string> files = {"",  "\x1f",       "\x1f\x8a", std::string("\x8b\x1f"),
                                          "A", ">c\nACGT\n", kContigs};
  for (const auto& file : files) {
    for (std::size_t chunk : {1, 2, 3, 64}) {
      for (std::size_t capacity : {1, 2, 3, 255, 4096}) {
        MemorySource memory(file, chunk);
        GenomeSource genome(memory);
        Drained got = drain(genome, capacity);
        EXPECT_FALSE(got.failed);
        EXPECT_EQ(got.bytes, file) << "chunk " << chunk << ", capacity " << capacity;
        EXPECT_FALSE(genome.compressed());
      }
    }
  }
}

TEST(GenomeSource, GzipInflatesToTheSameBytesWhateverTheChunking) {
  const std::string large = genomeText(300'000, 7);
  struct Case {
    std::string name, plain, gz;
  };
  const std::vector<Case> cases = {
      {"golden single member", kContigs, kContigsGz},
      {"golden bgzip-style", kContigs, golden("contigs/genome-bgzf.fa.gz")},
      {"golden header with every optional field, its own CRC last", kContigs,
       golden("contigs/genome-header-fields.fa.gz")},
      {"empty member", "", support::gzipMembers("")},
      {"large, one member, level 3", large, support::gzipMembers(large, {}, 3)},
      {"large, members cut mid-line with an empty one", large,
       support::gzipMembers(large, {1, 70'001, 70'001, 262'144}, 1)},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1, 2, 3, 7, 4096, 1 << 16, 1 << 20}) {
      for (std::size_t capacity : {1, 5, 256, 1 << 18}) {
        // One byte at a time both ways is slow for no extra reach on the large cases.
        if (c.plain.size() > 1000 && chunk * capacity < 256) continue;
        MemorySource memory(c.gz, chunk);
        GenomeSource genome(memory, 4096);
        Drained got = drain(genome, capacity);
        EXPECT_FALSE(got.failed) << c.name << ": " << got.failure;
        EXPECT_TRUE(got.bytes == c.plain) << c.name << ", chunk " << chunk << ", capacity "
                                          << capacity << ": " << got.bytes.size() << " bytes";
        EXPECT_TRUE(genome.compressed());
      }
    }
  }
}

// Cut anywhere but between members, the file reads as truncated, and what came before the cut
// is the start of the genome. Cut between members, nothing can tell it from a whole file.
TEST(GenomeSource, EveryCutInsideAMemberIsTruncated) {
  const std::vector<std::size_t> cuts = {50, 50, 100};
  struct Case {
    std::string gz;
    std::vector<std::size_t> memberEnds;
  };
  std::vector<Case> cases = {{support::gzipMembers(kContigs, cuts), {}},
                             {golden("contigs/genome-header-fields.fa.gz"), {}}};
  for (std::size_t i = 0, from = 0, end = 0; i <= cuts.size(); ++i) {
    std::size_t to = i < cuts.size() ? cuts[i] : kContigs.size();
    end += support::gzipMembers(std::string_view(kContigs).substr(from, to - from)).size();
    cases[0].memberEnds.push_back(end);
    from = to;
  }
  for (const auto& c : cases) {
    for (std::size_t size = 2; size < c.gz.size(); ++size) {
      for (std::size_t chunk : {1, 4096}) {
        Drained got = readGenome(c.gz.substr(0, size), chunk);
        EXPECT_EQ(got.bytes, kContigs.substr(0, got.bytes.size())) << "cut at " << size;
        if (std::count(c.memberEnds.begin(), c.memberEnds.end(), size) > 0) {
          EXPECT_FALSE(got.failed) << "cut at " << size;
        } else {
          EXPECT_EQ(got.failure.rfind("gzip data is truncated: the file ends inside member ", 0),
                    0u)
              << "cut at " << size << ": " << got.failure;
        }
      }
    }
  }
}

// A changed byte is caught, by the deflate decoder or by the member's CRC-32 and length, unless
// it changes nothing that is read (the header's time or the final byte's padding bits).
TEST(GenomeSource, AChangedByteNeverReadsAsAWholeWrongGenome) {
  int caught = 0;
  for (std::size_t at = 0; at < kContigsGz.size(); ++at) {
    for (unsigned flip : {0x01u, 0x10u, 0x80u, 0xffu}) {
      std::string gz = kContigsGz;
      gz[at] = static_cast<char>(gz[at] ^ flip);
      Drained got = readGenome(gz);
      if (got.failed) {
        ++caught;
      } else {
        EXPECT_EQ(got.bytes, at < 2 ? gz : kContigs) << "byte " << at << " ^ " << flip;
      }
    }
  }
  EXPECT_GT(caught, 0);
}

TEST(GenomeSource, TheChecksumsAreChecked) {
  for (std::size_t fromEnd : {8, 5, 4, 1}) {  // the CRC-32's first and last byte, the length's
    std::string gz = kContigsGz;
    gz[gz.size() - fromEnd] ^= 0x01;
    Drained got = readGenome(gz);
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(got.failure, "gzip data is corrupt in member 1 near byte " +
                               std::to_string(gz.size()) +
                               ": checksum mismatch (CRC-32 or length)");
  }
}

// Found while the first bytes are looked at, the fault leaves nothing read; found later, every
// byte of the genome comes before it.
// A damaged file reads the same at every read size and however its compressed bytes arrive:
// every byte inflated before the damage goes out, then the damage is told. (A read that met the
// damage used to drop what it had inflated, so the larger the reads, the fewer bytes came out.)
TEST(GenomeSource, DamageEndsTheSameWayAtEveryReadSize) {
  const std::string text = genomeText(600'000, 12);
  const std::string gz = support::gzipMembers(text, {200'000}, 3);
  const std::size_t firstMember = support::gzipMembers(text.substr(0, 200'000), {}, 3).size();
  const auto changed = [&gz](std::size_t at, std::size_t count, char mask) {
    std::string file = gz;
    for (std::size_t i = at; i < at + count; ++i) file[i] = mask ? file[i] ^ mask : '\0';
    return file;
  };
  // Damaged data may inflate to other bytes for a while before the fault is met; the genome's
  // own bytes up to the damaged member's start, and all of a member whose checksum fails, go out.
  struct Case {
    std::string name, file;
    std::size_t trueBytes;  // the genome's bytes that must go out before the damage is told
  };
  const std::vector<Case> cases = {
      {"a bit flipped in the second member", changed(gz.size() * 3 / 4, 1, 0x08), 200'000},
      {"64 bytes zeroed in the first member", changed(firstMember / 2, 64, 0), 0},
      {"cut inside the second member", gz.substr(0, gz.size() * 2 / 3), 200'000},
      {"the first member's CRC-32", changed(firstMember - 7, 1, 0x01), 200'000},
      {"the last member's length", changed(gz.size() - 2, 1, 0x01), text.size()},
  };
  for (const auto& c : cases) {
    const Drained want = readGenome(c.file, 1 << 20, 1 << 20);
    ASSERT_TRUE(want.failed) << c.name;
    EXPECT_GE(want.bytes.size(), c.trueBytes) << c.name;
    EXPECT_EQ(text.compare(0, c.trueBytes, want.bytes, 0, c.trueBytes), 0) << c.name;
    for (std::size_t chunk : {1, 7, 4099, 1 << 16}) {
      for (std::size_t capacity : {1, 61, 4096, 1 << 18}) {
        if (chunk * capacity < 64) continue;  // slow, and nothing the others miss
        const Drained got = readGenome(c.file, chunk, capacity);
        EXPECT_TRUE(got.bytes == want.bytes)
            << c.name << ", chunk " << chunk << ", capacity " << capacity << ": "
            << got.bytes.size() << " bytes, not " << want.bytes.size();
        EXPECT_EQ(got.failure, want.failure) << c.name << ", chunk " << chunk;
      }
    }
  }
}

TEST(GenomeSource, BytesAfterTheLastMemberAreAFault) {
  const std::string large = genomeText(100'000, 3);
  for (const std::string* plain : {&kContigs, &large}) {
    const std::string gz = support::gzipMembers(*plain);
    const std::string notGzip =
        "the file goes on after gzip member 1 with bytes that are not gzip data, from byte " +
        std::to_string(gz.size());
    const std::string cutShort = "gzip data is truncated: the file ends inside member 2";
    struct Case {
      std::string tail, failure;
    };
    for (const auto& c : std::vector<Case>{{"x", notGzip},
                                           {std::string(4, '\0'), notGzip},
                                           {"\x1f\x1f", notGzip},
                                           {"\x1f", cutShort},
                                           {"\x1f\x8b", cutShort},
                                           {"\x1f\x8b\x08", cutShort}}) {
      for (std::size_t chunk : {1, 4096}) {
        Drained got = readGenome(gz + c.tail, chunk);
        EXPECT_EQ(got.bytes, plain == &large ? large : "");
        EXPECT_EQ(got.failure, c.failure)
            << ::testing::PrintToString(c.tail) << ", chunk " << chunk;
      }
    }
  }
}

TEST(GenomeSource, OnlyTheMagicIsATruncatedMember) {
  for (std::size_t chunk : {1, 2}) {
    Drained got = readGenome("\x1f\x8b", chunk);
    EXPECT_EQ(got.bytes, "");
    EXPECT_EQ(got.failure, "gzip data is truncated: the file ends inside member 1");
  }
}

TEST(GenomeSource, AReadErrorIsTheFilesOwnAtAnyPoint) {
  const std::string text = genomeText(3000, 9);
  const std::string gz = support::gzipMembers(text, {80});
  for (const std::string* file : {&text, &gz}) {
    for (std::size_t good = 0; good < file->size(); good += good < 600 ? 1 : 37) {
      support::FailingSource failing(*file, good, 3);
      GenomeSource genome(failing);
      Drained got = drain(genome, 64);
      EXPECT_TRUE(got.failed) << good;
      EXPECT_EQ(got.failure, std::strerror(EIO)) << good;
      EXPECT_EQ(genome.error(), EIO);
      EXPECT_EQ(got.bytes, text.substr(0, got.bytes.size())) << good;
      if (file == &text) {
        // A failure among the bytes looked at first refuses the file before anything is read.
        EXPECT_EQ(got.bytes.size(), good < kMagicLookSize ? 0 : good) << good;
      }
    }
  }
}

}  // namespace
}  // namespace keydist
