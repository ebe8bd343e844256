// The parallel gzip inflater against the one-thread one, with chunks of a few dozen bytes up:
// the same bytes from every compressor's blocks, the real decoding taking chunks' work where it
// can; no false block start (stored data that is deflate data itself) ever reaching the output;
// and a file damaged in any chunk ending with the one-thread reader's bytes and message, with
// no thread left running.
#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/gzip/parallel_gzip_source.h"
#include "support/drain.h"
#include "support/gzip_maker.h"
#include "support/gzip_tools.h"
#include "support/limited_threads.h"

namespace keydist {
namespace {

using support::drain;
using support::Drained;

struct Reading {
  Drained drained;
  std::uint64_t chunksTaken = 0;
};

Reading readParallel(const std::string& file, unsigned workers, GzipChunking chunking,
                     int allowedThreads = 64) {
  MemorySource memory(file, 4096);
  MemoryPositionedFile positioned(file);
  support::LimitedThreads threads(allowedThreads);
  Reading reading;
  {
    ParallelGzipSource source(memory, positioned, workers, threads, chunking, 4096);
    reading.drained = drain(source, 5000);
    reading.chunksTaken = source.chunksTaken();
  }
  EXPECT_EQ(threads.running(), 0);
  return reading;
}

Drained readOneThread(const std::string& file) {
  MemorySource memory(file, 4096);
  GzipSource source(memory, 4096);
  return drain(source, 5000);
}

constexpr GzipChunking kTiny{61, 3000, 2, 1, 4096, 1 << 30};
constexpr GzipChunking kSmall{1500, 1 << 16, 2, 1, 4096, 1 << 30};
// The one-thread inflater takes over from the start when no chunk came in the first 20 kB.
constexpr GzipChunking kGivingUp{997, 5000, 2, 1, 4096, 20'000};

TEST(ParallelGzip, EveryCompressorInflatesToTheSameBytes) {
  const std::string genome = support::maskedGenome(400'000, 3);
  for (const support::GzipTool& tool : support::gzipTools()) {
    const std::string plain = tool.slow ? genome.substr(0, 40'000) : genome;
    const std::string file = support::compressWith(tool, plain);
    std::uint64_t taken = 0;
    // Under the sanitizers, which run this many times slower, two workers and the larger
    // chunks alone.
    const bool all = KEYDIST_SEED_SHARE == 1;
    for (const GzipChunking& chunking :
         all ? std::vector{kTiny, kSmall, kGivingUp} : std::vector{kSmall, kGivingUp}) {
      for (unsigned workers : all ? std::vector{1u, 2u, 7u} : std::vector{2u}) {
        const Reading got = readParallel(file, workers, chunking);
        EXPECT_FALSE(got.drained.failed) << tool.name << ": " << got.drained.failure;
        EXPECT_TRUE(got.drained.bytes == plain)
            << tool.name << ", chunks of " << chunking.chunkSize << ", " << workers;
        taken += got.chunksTaken;
      }
    }
    // Fixed-Huffman blocks cannot be told from noise, and igzip -0 writes one block for all.
    if (tool.name != "zlib fixed" && tool.name != "igzip -0") {
      EXPECT_GT(taken, 0u) << tool.name;
    }
  }
}

// As at the defaults, where a genome's 4 MiB chunk decodes to more than its 12 MiB of room: each
// chunk's decoding stops with its room full, inside a block, and the real decoding goes on from
// there, on one worker and on several. In most streams here that is keydist's decoder, still
// short of a window free of placeholders; Huffman-only blocks have none past the first 32 KiB,
// so there ISA-L has taken over and stops with its room full, as in a genome's chunks.
TEST(ParallelGzip, ChunksCutShortByTheirRoomGiveTheSameBytes) {
  const std::string genome = support::maskedGenome(300'000, 4);
  const GzipChunking cutShort{20'000, 40'000, 2, 1, 4096, 1 << 30};
  for (const support::GzipTool& tool : support::gzipTools()) {
    if (tool.slow) continue;
    const std::string file = support::compressWith(tool, genome);
    // Fixed-Huffman blocks cannot be told from noise, and igzip -0 writes one block for all.
    const bool chunked = tool.name != "zlib fixed" && tool.name != "igzip -0";
    // A chunk's 20,000 bytes must decode to more than its room (stored blocks do not).
    if (chunked && tool.name != "zlib stored") {
      ASSERT_GT(genome.size(), 2 * file.size()) << tool.name;
    }
    for (unsigned workers : {1u, 3u}) {
      const Reading got = readParallel(file, workers, cutShort);
      EXPECT_FALSE(got.drained.failed) << tool.name << ": " << got.drained.failure;
      EXPECT_TRUE(got.drained.bytes == genome) << tool.name << ", " << workers;
      if (chunked) {
        EXPECT_GT(got.chunksTaken, 0u) << tool.name << ", " << workers;
      }
    }
  }
}

// Chunks go on in ISA-L once the last `isalWindow` bytes hold no placeholder: after one byte
// (a window too short, so ISA-L soon meets a back-reference past it and the chunk ends where it
// took over), after a few hundred, and after the whole window; with chunks that end inside the
// first block, inside later ones, and past where ISA-L took over.
TEST(ParallelGzip, ChunksGoingOnInIsalGiveTheSameBytes) {
  const std::string genome = support::maskedGenome(400'000, 9);
  for (const support::GzipTool& tool : support::gzipTools()) {
    const std::string plain = tool.slow ? genome.substr(0, 40'000) : genome;
    const std::string file = support::compressWith(tool, plain);
    // Under the sanitizers, the larger chunks on three workers alone.
    const bool all = KEYDIST_SEED_SHARE == 1;
    const GzipChunking kLarge{20'000, 1 << 18, 2, 1, 4096, 1 << 30};
    for (std::size_t isalWindow : {std::size_t{1}, std::size_t{300}, kDeflateWindow}) {
      for (GzipChunking chunking : all ? std::vector{kTiny, kSmall, kLarge} : std::vector{kLarge}) {
        chunking.isalWindow = isalWindow;
        chunking.guessOutput = chunking.chunkOutput / 2;
        for (unsigned workers : all ? std::vector{1u, 3u} : std::vector{3u}) {
          const Reading got = readParallel(file, workers, chunking);
          EXPECT_FALSE(got.drained.failed) << tool.name << ": " << got.drained.failure;
          EXPECT_TRUE(got.drained.bytes == plain)
              << tool.name << ", chunks of " << chunking.chunkSize << ", window " << isalWindow
              << ", " << workers;
        }
      }
    }
  }
}

// A gzip member of stored blocks whose content is itself deflate data, blocks that decode
// cleanly from the middle of the stored ones.
std::string storedMember(const std::string& content) {
  std::string deflate;
  for (std::size_t at = 0; at <= content.size(); at += 65535) {
    const std::size_t size = std::min<std::size_t>(65535, content.size() - at);
    const bool last = at + 65535 > content.size();
    deflate += static_cast<char>(last ? 1 : 0);
    for (unsigned value : {static_cast<unsigned>(size), ~static_cast<unsigned>(size)}) {
      deflate += static_cast<char>(value & 0xff);
      deflate += static_cast<char>(value >> 8 & 0xff);
    }
    deflate.append(content, at, size);
  }
  std::string member("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  member += deflate;
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  for (std::uint32_t value :
       {crc32_gzip_refl(0, bytes, content.size()), static_cast<std::uint32_t>(content.size())}) {
    for (int shift = 0; shift < 32; shift += 8) member += static_cast<char>(value >> shift);
  }
  return member;
}

TEST(ParallelGzip, StoredDataThatLooksLikeBlocksIsNeverTakenForThem) {
  std::string content;
  for (int level : {1, 2, 3}) {
    content += support::deflated(support::maskedGenome(60'000, level), level, IGZIP_DEFLATE);
  }
  const std::string file = storedMember(content);
  for (const GzipChunking& chunking :
       {kTiny, kSmall, GzipChunking{20'000, 1 << 16, 2, 1, 4096, 1 << 30}}) {
    for (unsigned workers : {1u, 3u}) {
      const Reading got = readParallel(file, workers, chunking);
      EXPECT_FALSE(got.drained.failed) << got.drained.failure;
      EXPECT_TRUE(got.drained.bytes == content) << chunking.chunkSize << ", " << workers;
    }
  }
}

// A damaged file gives the one-thread reader's bytes, then its message.
void expectOneThreadOutcome(const std::string& file, const std::string& what,
                            GzipChunking chunking = kSmall) {
  const Drained want = readOneThread(file);
  ASSERT_TRUE(want.failed) << what;
  for (unsigned workers : {1u, 2u, 3u}) {
    const Reading got = readParallel(file, workers, chunking);
    EXPECT_TRUE(got.drained.failed) << what << ", " << workers;
    EXPECT_EQ(got.drained.failure, want.failure) << what << ", " << workers;
    EXPECT_TRUE(got.drained.bytes == want.bytes)
        << what << ", " << workers << ": " << got.drained.bytes.size() << " bytes, not "
        << want.bytes.size();
  }
}

TEST(ParallelGzip, DamageInAnyChunkEndsAsOnOneThread) {
  const std::string file =
      support::compressWith(support::gzipTools()[1], support::maskedGenome(80'000, 4));
  for (std::size_t at = 700; at < file.size(); at += kSmall.chunkSize) {
    std::string changed = file;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    expectOneThreadOutcome(changed, "byte " + std::to_string(at) + " changed");
    expectOneThreadOutcome(file.substr(0, at), "cut at " + std::to_string(at));
  }
  for (std::size_t fromEnd : {8, 4, 1}) {
    std::string changed = file;
    changed[file.size() - fromEnd] = static_cast<char>(changed[file.size() - fromEnd] ^ 1);
    expectOneThreadOutcome(changed, "trailer byte " + std::to_string(fromEnd) + " from the end");
  }
  for (const std::string& after :
       {std::string("x"), std::string(3000, '\0'), std::string("\x1f"), file.substr(0, 2000)}) {
    expectOneThreadOutcome(file + after, std::to_string(after.size()) + " bytes after it");
  }
}

// A file cut near its end, where keydist's own decoder carries a chunk on through the last
// bytes: ISA-L stops a few bytes short of the last whole symbol of a cut stream, and what the
// one-thread reader gives is what every thread count gives.
TEST(ParallelGzip, CutsNearTheEndEndAsOnOneThread) {
  const std::string file =
      support::compressWith(support::gzipTools()[1], support::maskedGenome(20'000, 4));
  // Chunks of a byte whose decoding fills small outputs and goes on in ISA-L at once.
  const GzipChunking carried{1, 1024, 2, 1, 4096, 200, 1, 512};
  for (std::size_t cut = file.size() > 400 ? file.size() - 400 : 1; cut + 8 < file.size();
       cut += 3) {
    expectOneThreadOutcome(file.substr(0, cut), "cut at " + std::to_string(cut), carried);
  }
}

// The file's bytes up to `from`; past it a positioned read fails, or finds the file ended there
// (it shrank since its size was taken). The sequential reader still gives every byte.
class FailingFrom final : public PositionedFile {
 public:
  FailingFrom(const std::string& bytes, std::uint64_t from, bool shrunk)
      : bytes_(bytes), from_(from), shrunk_(shrunk) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override {
    if (offset >= from_) return shrunk_ ? 0 : -1;
    return bytes_.readAt(buffer, std::min<std::uint64_t>(capacity, from_ - offset), offset);
  }

 private:
  MemoryPositionedFile bytes_;
  std::uint64_t from_;
  bool shrunk_;
};

// Where the real decoding cannot read on, the bytes it decoded and counted last go out before
// the one-thread reader gives the rest: none is lost, wherever the reads stop.
TEST(ParallelGzip, APositionedReadThatFailsLosesNoByte) {
  const std::string plain = support::maskedGenome(600'000, 7);
  const std::string file = support::compressWith(support::gzipTools()[1], plain);
  const GzipChunking chunking{4000, 1 << 16, 2, 1, 4096, 1 << 30};
  for (bool shrunk : {false, true}) {
    // Past the first 64 KiB, which are read before the real decoding starts.
    for (std::uint64_t from = 70'000; from < file.size(); from += 17'011) {
      for (unsigned workers : {1u, 3u}) {
        MemorySource memory(file, 4096);
        FailingFrom positioned(file, from, shrunk);
        support::LimitedThreads threads;
        ParallelGzipSource source(memory, positioned, workers, threads, chunking, 4096);
        const Drained got = drain(source, 5000);
        const std::string where = (shrunk ? "shrunk at " : "failing from ") + std::to_string(from) +
                                  ", " + std::to_string(workers);
        EXPECT_FALSE(got.failed) << where << ": " << got.failure;
        EXPECT_TRUE(got.bytes == plain)
            << where << ": " << got.bytes.size() << " bytes, not " << plain.size();
      }
    }
  }
}

TEST(ParallelGzip, FewerThreadsThanAskedGiveTheSameBytes) {
  const std::string plain = support::maskedGenome(50'000, 5);
  const std::string file = support::compressWith(support::gzipTools()[1], plain);
  for (int allowed : {0, 1}) {
    const Reading got = readParallel(file, 3, kSmall, allowed);
    EXPECT_FALSE(got.drained.failed);
    EXPECT_TRUE(got.drained.bytes == plain) << allowed;
  }
}

TEST(ParallelGzip, LeavingEarlyStopsEveryThread) {
  const std::string file =
      support::compressWith(support::gzipTools()[1], support::maskedGenome(100'000, 6));
  MemorySource memory(file);
  MemoryPositionedFile positioned(file);
  support::LimitedThreads threads;
  {
    ParallelGzipSource source(memory, positioned, 3, threads, kTiny, 4096);
    char buffer[100];
    EXPECT_EQ(source.read(buffer, sizeof buffer), 100);
  }
  EXPECT_EQ(threads.running(), 0);
}

}  // namespace
}  // namespace keydist
