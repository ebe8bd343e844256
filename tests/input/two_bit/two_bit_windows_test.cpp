// 2bit files whose parts cross the source's windows: thousands of tiny records, so that index
// entries and record headers straddle the edges of the index's and the records' windows (read in
// place inside a window, taken piecewise across its edge), and block lists longer than the chunk
// they are checked in. Each gives its FASTA text through every unpacking kernel at any read size,
// and damage anywhere, the last record included, gives the same reason whatever the read size.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "input/two_bit/two_bit_source.h"
#include "support/drain.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::ByteOrder;
using support::TwoBitFile;
using support::TwoBitSequence;

const std::vector<std::size_t> kReadSizes = {3, 257, 4093, TwoBitSource::kDefaultReadSize};

// Enough tiny records that the index (about 500 KB) and the records (about 700 KB) each fill
// several windows; names of every length up to 40 and past the short-name copy.
std::vector<TwoBitSequence> tinyRecords(std::size_t count) {
  std::mt19937_64 random(count);
  std::vector<TwoBitSequence> sequences(count);
  for (std::size_t i = 0; i < count; ++i) {
    sequences[i].name = std::string(random() % 41, 'x') + std::to_string(i);
    for (std::size_t n = random() % 13; n > 0; --n)
      sequences[i].bases += "ACGTNacgtn"[random() % 10];
  }
  return sequences;
}

// One sequence of `blocks` N blocks (every other base) under one mask block, then a plain one.
std::vector<TwoBitSequence> longBlockLists(std::size_t blocks) {
  std::string bases;
  for (std::size_t i = 0; i < blocks; ++i) bases += i % 3 == 0 ? "Cn" : "CN";
  return {{"long", bases}, {"after", "GATTACA"}};
}

std::string readAll(const std::string& file, std::size_t readSize, twobit::Unpack unpack,
                    std::size_t capacity) {
  MemoryPositionedFile positioned(file);
  TwoBitSource source(positioned, readSize, unpack);
  EXPECT_TRUE(source.check()) << source.failure();
  const support::Drained out = support::drain(source, capacity);
  EXPECT_FALSE(out.failed) << out.failure;
  return out.bytes;
}

TEST(TwoBitWindows, ManyTinyRecordsGiveTheirFastaThroughEveryKernel) {
  const auto genome = tinyRecords(20000);
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    const std::string file = support::makeTwoBit(genome, {order, order == ByteOrder::big}).bytes;
    const std::string fasta = support::twoBitFasta(genome);
    for (twobit::Unpack unpack : twobit::availableUnpacks()) {
      for (std::size_t readSize : kReadSizes) {
        EXPECT_EQ(readAll(file, readSize, unpack, readSize == 3 ? 4096 : 1 << 18), fasta)
            << "read size " << readSize;
      }
    }
  }
}

TEST(TwoBitWindows, BlockListsLongerThanAChunkGiveTheirFasta) {
  for (std::size_t blocks : {255, 256, 257, 600, 5000}) {
    const auto genome = longBlockLists(blocks);
    const std::string file = support::makeTwoBit(genome).bytes;
    for (std::size_t readSize : kReadSizes) {
      EXPECT_EQ(readAll(file, readSize, twobit::bestUnpack(), 1000), support::twoBitFasta(genome))
          << blocks << " blocks, read size " << readSize;
    }
  }
}

std::string refusal(const std::string& file, std::size_t readSize) {
  MemoryPositionedFile positioned(file);
  TwoBitSource source(positioned, readSize);
  EXPECT_FALSE(source.check());
  return source.failure();
}

void expectRefused(const std::string& file, const std::string& reason, const std::string& what) {
  for (std::size_t readSize : kReadSizes) {
    EXPECT_EQ(refusal(file, readSize), "damaged 2bit file: " + reason)
        << what << ", read size " << readSize;
  }
}

// Blocks on either side of a chunk's edge: the one before the edge is the last of its chunk.
TEST(TwoBitWindows, DamagedBlocksAcrossChunkEdgesAreFound) {
  const TwoBitFile base = support::makeTwoBit(longBlockLists(600));
  const std::uint64_t starts = base.records[0] + 8, sizes = starts + 600 * 4;
  for (std::uint32_t number : {1u, 256u, 257u, 258u, 513u, 600u}) {
    TwoBitFile file = base;
    // Block `number` starts where the block before it does (or 0 before the first: it then
    // overlaps nothing, and runs past the end instead).
    const std::uint32_t start = number == 1 ? 0 : 2 * (number - 2) + 1;
    const std::uint32_t size = number == 1 ? 5000 : 1;
    support::putWord(file.bytes, starts + 4 * (number - 1), start, ByteOrder::little);
    support::putWord(file.bytes, sizes + 4 * (number - 1), size, ByteOrder::little);
    const std::string block = "sequence 1 'long': N block " + std::to_string(number) + " (start " +
                              std::to_string(start) + ", size " + std::to_string(size) + ")";
    expectRefused(file.bytes,
                  number == 1 ? block + " runs past the end of the sequence's 1200 bases"
                              : block + " overlaps or comes before the block before it",
                  "block " + std::to_string(number));
  }
}

std::uint32_t wordAt(const std::string& bytes, std::uint64_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])} << 24;
}

TEST(TwoBitWindows, DamageAmongManyRecordsIsFoundWhereverItLies) {
  auto genome = tinyRecords(20000);
  genome.back().bases = "GATTACA";
  const TwoBitFile base = support::makeTwoBit(genome);
  auto describe = [&](std::size_t i) {
    return "sequence " + std::to_string(i + 1) + " '" + genome[i].name + "'";
  };
  for (std::size_t i : {std::size_t{0}, std::size_t{4999}, std::size_t{12345}, genome.size() - 1}) {
    // A line feed as the name's last byte; the entry's offset follows it.
    TwoBitFile file = base;
    file.bytes[base.offsetFields[i] - 1] = '\n';
    std::string name = describe(i);
    name[name.size() - 2] = '?';
    expectRefused(file.bytes, "the name of " + name + " holds a line feed", "line feed");

    file = base;
    const std::uint64_t maskCountAt =
        base.records[i] + 8 + 8 * wordAt(base.bytes, base.records[i] + 4);
    const std::uint64_t reservedAt = maskCountAt + 4 + 8 * wordAt(base.bytes, maskCountAt);
    support::putWord(file.bytes, reservedAt, 7, ByteOrder::little);
    expectRefused(file.bytes, "the reserved word of " + describe(i) + " is not zero",
                  "reserved word");
  }
  TwoBitFile cut = base;
  cut.bytes.pop_back();
  expectRefused(cut.bytes,
                "the 7 bases of " + describe(genome.size() - 1) + " run past the end of the file",
                "cut last record");
}

// Reads one file's bytes until told to read another's: a file that changes between the check and
// the text.
class ChangingFile final : public PositionedFile {
 public:
  ChangingFile(std::string before, std::string after)
      : before_(std::move(before)), after_(std::move(after)) {}
  std::uint64_t size() const override { return before_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override {
    return (changed_ ? after_ : before_).readAt(buffer, capacity, offset);
  }
  void change() { changed_ = true; }

 private:
  MemoryPositionedFile before_, after_;
  bool changed_ = false;
};

// Block lists damaged after the check are found as their sequence's text is begun, whether they
// are read in place from the records' window or a chunk at a time through their own windows. The
// sequences around them are longer than the largest window, so the text is read afresh.
TEST(TwoBitWindows, BlocksDamagedAfterTheCheckEndTheTextBeforeTheirSequence) {
  const std::string longBases(1200000, 'G');
  const std::vector<TwoBitSequence> genome = {
      {"one", longBases}, {"two", "ACnnGTACNNacTT"}, {"three", longBases}};
  const TwoBitFile whole = support::makeTwoBit(genome);
  const std::uint64_t record = whole.records[1];
  ASSERT_EQ(wordAt(whole.bytes, record + 4), 2u) << "N blocks (2, 2) and (8, 2)";
  ASSERT_EQ(wordAt(whole.bytes, record + 24), 2u) << "mask blocks (2, 2) and (10, 2)";
  TwoBitFile overlapping = whole, maskPast = whole;
  support::putWord(overlapping.bytes, record + 12, 3, ByteOrder::little);
  support::putWord(maskPast.bytes, record + 36, 50, ByteOrder::little);
  const std::pair<const TwoBitFile*, std::string> cases[] = {
      {&overlapping,
       "sequence 2 'two': N block 2 (start 3, size 2) overlaps or comes before the block before "
       "it"},
      {&maskPast,
       "sequence 2 'two': mask block 1 (start 2, size 50) runs past the end of the sequence's 14 "
       "bases"}};
  const std::string before = support::twoBitFasta({genome[0]});
  for (const auto& [damaged, reason] : cases) {
    for (std::size_t readSize : kReadSizes) {
      ChangingFile file(whole.bytes, damaged->bytes);
      TwoBitSource source(file, readSize);
      ASSERT_TRUE(source.check()) << source.failure();
      file.change();
      const support::Drained out = support::drain(source, 1 << 16);
      EXPECT_TRUE(out.failed) << reason << ", read size " << readSize;
      EXPECT_TRUE(out.bytes == before) << reason << ", read size " << readSize;
      EXPECT_EQ(out.failure, "damaged 2bit file: " + reason) << "read size " << readSize;
    }
  }
}

}  // namespace
}  // namespace keydist
