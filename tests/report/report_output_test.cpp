// The report file's name and what it picks, the BED writer's contigs, and the block compressor on
// its own: any split of writes, any number of workers (some of which may not start) and a sink
// that fails part way.
#include "report/report_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "report/report_codecs.h"
#include "support/limited_threads.h"
#include "support/report_decoders.h"

namespace keydist {
namespace {

TEST(ReportFileName, TheEndingPicksLayoutAndCompression) {
  using L = ReportLayout;
  using C = ReportCompression;
  struct Case {
    const char* name;
    L layout;
    C compression;
    bool refused;
  };
  const Case cases[] = {
      {"out.pev", L::pev, C::none, false},     {"out", L::pev, C::none, false},
      {"out.bed", L::bed, C::none, false},     {"OUT.BED", L::bed, C::none, false},
      {"out.pev.gz", L::pev, C::bgzf, false},  {"out.bed.gz", L::bed, C::bgzf, false},
      {"out.bed.bgz", L::bed, C::bgzf, false}, {"out.Bed.GZ", L::bed, C::bgzf, false},
      {"out.zst", L::pev, C::zstd, false},     {"out.bed.zst", L::bed, C::zstd, false},
      {"out.bed.txt", L::pev, C::none, false}, {"bed", L::pev, C::none, false},
      {"out.gz.bed", L::bed, C::none, false},  {"out.xz.gz", L::pev, C::bgzf, false},
      {"out.pev.xz", L::pev, C::none, true},   {"out.bed.bz2", L::pev, C::none, true},
      {"OUT.XZ", L::pev, C::none, true},
  };
  for (const Case& c : cases) {
    const ReportFile file = reportFileFor(c.name);
    EXPECT_EQ(file.layout, c.layout) << c.name;
    EXPECT_EQ(file.compression, c.compression) << c.name;
    EXPECT_EQ(file.refusal.empty(), !c.refused) << c.name;
  }
  EXPECT_EQ(reportFileFor("a.xz").refusal,
            "keydist writes no xz reports; end the name in .gz or .zst for a compressed one");
}

TEST(BedWriter, ContigNamesAreTheHeadersFirstWord) {
  struct Case {
    const char* header;
    const char* name;
  };
  const Case cases[] = {{">chr1\n", "chr1"},
                        {">chr1 Homo sapiens\n", "chr1"},
                        {">chr1\tx\r\n", "chr1"},
                        {">scaffold_12|x:y\n", "scaffold_12|x:y"},
                        {">\n", ""},
                        {"> chr2\n", ""},
                        {">last line no feed", "last"}};
  for (const Case& c : cases) {
    LinePiece piece;
    piece.assign(c.header);
    EXPECT_EQ(contigName(piece), c.name) << c.header;
  }
}

// Positions are the scan's, across contigs; the writer keeps only occurrences within one.
TEST(BedWriter, KeepsOccurrencesWithinOneContigInItsCoordinates) {
  MemorySink sink;
  BedWriter bed(sink, "ACG", 7);  // the smallest buffer flushes after every line or two
  LinePiece one, two, three;
  one.assign(">one\n");
  two.assign(">two desc\n");
  three.assign(">three\n");
  bed.writeHeading("ACG", "g.fa");
  bed.startRow(1, true);  // before the first header
  bed.writeContig(one, 2);
  bed.startRow(2, true);                      // starts before the contig: left out
  const std::uint32_t offsets[] = {0, 4, 5};  // positions 3, 7 and 8 (the bases are not read)
  EXPECT_EQ(bed.writeRows(nullptr, 3, 2, offsets, 3), 8);
  bed.writeContig(two, 9);  // contig one holds positions 3 to 9
  bed.writeContig(three, 9);
  bed.startRow(8, true);  // runs across the junctions
  bed.startRow(10, true);
  bed.writeFooter();
  ASSERT_TRUE(bed.flush());
  EXPECT_EQ(sink.bytes(),
            "one\t0\t3\tACG\t0\t+\none\t4\t7\tACG\t0\t+\none\t5\t8\tACG\t0\t+\n"
            "three\t0\t3\tACG\t0\t+\n");
  EXPECT_EQ(bed.leftOut(), 3);
}

// Bytes written in pieces of random sizes through the compressor, which must decode to them.
std::string writtenThrough(const BlockCodec& codec, unsigned workers, ThreadStarter& starter,
                           const std::string& text, std::uint64_t seed) {
  MemorySink sink;
  BlockCompressor compressor(sink, codec, workers, starter);
  std::mt19937_64 random(seed);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, random() % 3000);
    EXPECT_TRUE(compressor.write(std::string_view(text).substr(at, n)));
    at += n;
  }
  EXPECT_TRUE(compressor.finish());
  return sink.bytes();
}

std::string someText(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string text;
  while (text.size() < size) {
    text += "\n  " + std::to_string(random() % 100000) + "  " + std::string(random() % 9, 'A');
  }
  text.resize(size);
  return text;
}

class BlockCompressor : public ::testing::TestWithParam<unsigned> {};

TEST_P(BlockCompressor, DecodesToTheBytesWrittenWhateverTheBlocksAndThreads) {
  const unsigned workers = GetParam();
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{70'000},
                           std::size_t{300'000}}) {
    const std::string text = someText(size, size);
    for (std::size_t block : {std::size_t{1}, std::size_t{999}, BgzfCodec::kBlockSize}) {
      if (block * 1000 < size) continue;  // a thousand blocks cover every hand-over
      const BgzfCodec bgzf(BgzfCodec::kDefaultLevel, block);
      const std::string gz = writtenThrough(bgzf, workers, systemThreads(), text, size + block);
      EXPECT_TRUE(support::isBgzf(gz)) << size << " in blocks of " << block;
      EXPECT_EQ(support::gunzipAll(gz), text) << size << " in blocks of " << block;
      const ZstdCodec zstd(ZstdCodec::kDefaultLevel, block);
      const std::string zst = writtenThrough(zstd, workers, systemThreads(), text, size + block);
      EXPECT_EQ(support::unzstdAll(zst), text) << size << " in blocks of " << block;
    }
  }
  // Bytes deflate cannot shrink go into stored blocks, still within BGZF's 64 KiB.
  std::mt19937_64 random(7);
  std::string noise(200'000, ' ');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string gz = writtenThrough(BgzfCodec(), workers, systemThreads(), noise, 1);
  EXPECT_TRUE(support::isBgzf(gz));
  EXPECT_EQ(support::gunzipAll(gz), noise);
}

// zstd's bytes are the same whatever the threads. BGZF's are compared decoded: ISA-L's deflate can
// choose other matches for the same block from one process to the next (seen at level 1), so the
// compressed bytes are not the promise; the blocks, their order and every byte in them are.
TEST_P(BlockCompressor, ThreadsThatCannotStartChangeNoByte) {
  const std::string text = someText(100'000, 3);
  for (std::size_t block : {std::size_t{1000}, BgzfCodec::kBlockSize}) {
    const BgzfCodec bgzf(BgzfCodec::kDefaultLevel, block);
    const ZstdCodec zstd(ZstdCodec::kDefaultLevel, block);
    const std::string zst = writtenThrough(zstd, 0, systemThreads(), text, 1);
    support::LimitedThreads some(GetParam() / 2);
    const std::string gz = writtenThrough(bgzf, GetParam(), some, text, 1);
    EXPECT_TRUE(support::isBgzf(gz)) << block;
    EXPECT_EQ(support::gunzipAll(gz), text) << block;
    EXPECT_EQ(writtenThrough(zstd, GetParam(), some, text, 1), zst) << block;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, BlockCompressor, ::testing::Values(0u, 1u, 2u, 7u),
                         [](const auto& info) { return std::to_string(info.param) + "workers"; });

// A sink that takes `room` bytes and then fails with ENOSPC.
class FullSink final : public ByteSink {
 public:
  explicit FullSink(std::size_t room) : room_(room) {}
  bool write(std::string_view bytes) override {
    if (bytes.size() > room_) {
      error_ = ENOSPC;
      return false;
    }
    room_ -= bytes.size();
    return true;
  }
  int error() const override { return error_; }

 private:
  std::size_t room_;
  int error_ = 0;
};

TEST(BlockCompressorFailure, AFullDiskFailsTheStreamAndSaysWhy) {
  for (unsigned workers : {0u, 2u}) {
    FullSink sink(3000);
    ::keydist::BlockCompressor compressor(sink, BgzfCodec(BgzfCodec::kDefaultLevel, 500), workers,
                                          systemThreads());
    const std::string text = someText(200'000, 9);
    bool written = true;
    for (std::size_t at = 0; at < text.size(); at += 1000) {
      written = compressor.write(std::string_view(text).substr(at, 1000)) && written;
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(compressor.finish());
    EXPECT_EQ(compressor.error(), ENOSPC);
  }
}

}  // namespace
}  // namespace keydist
