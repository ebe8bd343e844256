// Damaged 2bit files, each refused by check() with its one-line reason before a byte of text is
// handed out, whether check() is called or the first read makes it, and whatever the read size.
// Counts and offsets are set far out of range, so a reader that trusted one would crash or hang.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "input/two_bit/two_bit_source.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::ByteOrder;
using support::putWord;
using support::TwoBitFile;

// chr1's record: +0 dnaSize 20, +4 two N blocks (starts at +8, sizes at +16), +24 two mask blocks
// (starts at +28, sizes at +36), +44 reserved, +48 five bytes of bases.
const std::vector<support::TwoBitSequence> kGenome = {
    {"chr1", "ACGTNNNNacgtACnnGTAC"}, {"chr2", "GGGGCCCCNNAAttttTT"}, {"chr3", "ACGTACGTAC"}};

// One way to break a well-made file, with the exact refusal it must bring. The test builds the
// file from options, runs apply on it, and only then asks reason for the text.
struct Damage {
  const char* what;
  // The order here is also passed to apply, so a patched word is written the way the rest of the
  // file is.
  support::TwoBitOptions options;
  // Changes bytes only. The records and offsetFields positions stay as made, so reason can still
  // use them afterwards.
  std::function<void(TwoBitFile&, ByteOrder)> apply;
  // Takes the damaged file because some messages quote its size or a record's position, which are
  // known only once it is made.
  std::function<std::string(const TwoBitFile&)> reason;  // after "damaged 2bit file: "
};

// For a reason that is the same whatever the file. The text is captured by value, since the
// returned function outlives this call.
std::function<std::string(const TwoBitFile&)> says(std::string reason) {
  return [reason](const TwoBitFile&) { return reason; };
}

const ByteOrder kLittle = ByteOrder::little;
// The maker's defaults: little-endian, version 0, so an index offset is one 4-byte word.
const support::TwoBitOptions kPlain = {};

// Several values are picked to look valid if arithmetic is cut to 32 bits. A high offset word of 1
// adds 4294967296, leaving the low word a good offset. 0x20000000 mask blocks at 8 bytes each make
// exactly 2^32, which wraps to 0. 4294967295 bases plus 3, for rounding up to packed bytes, wraps
// to 2, which gives no bytes. Others miss by little: an N block from 14 of size 7 ends at 21 of
// 20, and chr1 grown to 40 bases needs 10 packed bytes instead of 5, so the fault is told of chr2.
const std::vector<Damage> kDamages = {
    {"cut header", kPlain, [](TwoBitFile& f, ByteOrder) { f.bytes.resize(10); },
     says("the file ends inside its 16-byte header")},
    {"bad signature", kPlain, [](TwoBitFile& f, ByteOrder) { f.bytes[0] = 'X'; },
     says("it does not begin with the 2bit signature")},
    {"unknown version",
     {ByteOrder::big, 0},
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, 4, 2, o); },
     says("version 2 is not known (only 0 and 1 are)")},
    {"header reserved word", kPlain, [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, 12, 1, o); },
     says("the header's reserved word is not zero")},
    {"sequence count past the file", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, 8, 0xFFFFFFFF, o); },
     [](const TwoBitFile& f) {
       // 4294967295 is the 0xFFFFFFFF written over the count at byte 8. The bytes themselves are
       // not resized, so the size quoted is that of the file as made.
       return "an index of 4294967295 sequences cannot fit in a file of " +
              std::to_string(f.bytes.size()) + " bytes";
     }},
    {"cut index", kPlain, [](TwoBitFile& f, ByteOrder) { f.bytes.resize(f.offsetFields[2] + 2); },
     says("the file ends inside the index, in the entry of sequence 3")},
    {"one sequence more than the index holds", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, 8, 4, o); },
     [](const TwoBitFile& f) {
       // With a count of 4, the start of chr1's record is read as a fourth index entry: its first
       // byte, 20, serves as a name length. The index then reaches beyond where chr1's record
       // starts, so the fault is told of sequence 1, not 4.
       return "the record of sequence 1 'chr1' starts at byte " + std::to_string(f.records[0]) +
              ", inside the header and index";
     }},
    {"line feed in a name", kPlain,
     [](TwoBitFile& f, ByteOrder) { f.bytes[f.offsetFields[1] - 1] = '\n'; },
     says("the name of sequence 2 'chr?' holds a line feed")},
    {"record offset past the end", kPlain,
     [](TwoBitFile& f, ByteOrder o) {
       // Only the index entry changes; chr3's record stays where it was, so the refusal must come
       // from the offset alone.
       putWord(f.bytes, f.offsetFields[2], static_cast<std::uint32_t>(f.bytes.size() + 100), o);
     },
     says("the record of sequence 3 'chr3' runs past the end of the file")},
    {"64-bit record offset past the end",
     {kLittle, 1},
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.offsetFields[2] + 4, 1, o); },
     says("the record of sequence 3 'chr3' runs past the end of the file")},
    {"record inside the index", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.offsetFields[0], 20, o); },
     says("the record of sequence 1 'chr1' starts at byte 20, inside the header and index")},
    {"records not in index order",
     {ByteOrder::big, 1},
     [](TwoBitFile& f, ByteOrder o) {
       // Swaps the offsets of chr1 and chr2. Version 1 offsets take 8 bytes, and in big-endian
       // order the low word is the second one, hence the + 4. Both offsets still point at real
       // records, so order is the only fault.
       putWord(f.bytes, f.offsetFields[0] + 4, static_cast<std::uint32_t>(f.records[1]), o);
       putWord(f.bytes, f.offsetFields[1] + 4, static_cast<std::uint32_t>(f.records[0]), o);
     },
     says("the record of sequence 2 'chr2' lies before that of sequence 1 'chr1': records are "
          "not in index order")},
    {"record overlapping the next", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.records[0], 40, o); },
     says("the record of sequence 2 'chr2' overlaps that of sequence 1 'chr1'")},
    {"N block past the sequence",
     {ByteOrder::big, 0},
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.records[0] + 20, 7, o); },
     says("sequence 1 'chr1': N block 2 (start 14, size 7) runs past the end of the sequence's "
          "20 bases")},
    {"N block end beyond 32 bits", kPlain,
     [](TwoBitFile& f, ByteOrder o) {
       // Start 0xFFFFFFF0 plus size 0x20 is 0x100000010. Summed in 32 bits it would wrap to 16,
       // which lies within the 20 bases and would pass.
       putWord(f.bytes, f.records[0] + 12, 0xFFFFFFF0, o);
       putWord(f.bytes, f.records[0] + 20, 0x20, o);
     },
     says("sequence 1 'chr1': N block 2 (start 4294967280, size 32) runs past the end of the "
          "sequence's 20 bases")},
    {"overlapping N blocks", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.records[0] + 12, 6, o); },
     says("sequence 1 'chr1': N block 2 (start 6, size 2) overlaps or comes before the block "
          "before it")},
    {"unsorted mask blocks", kPlain,
     [](TwoBitFile& f, ByteOrder o) {
       // Exchanges the two mask blocks, (8, 4) and (14, 2), starts and sizes alike. Each stays
       // inside the sequence and they do not overlap, so only their order is wrong.
       putWord(f.bytes, f.records[0] + 28, 14, o);
       putWord(f.bytes, f.records[0] + 32, 8, o);
       putWord(f.bytes, f.records[0] + 36, 2, o);
       putWord(f.bytes, f.records[0] + 40, 4, o);
     },
     says("sequence 1 'chr1': mask block 2 (start 8, size 4) overlaps or comes before the block "
          "before it")},
    {"N block count past the file", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.records[0] + 4, 0xFFFFFFFF, o); },
     says("sequence 1 'chr1' has 4294967295 N blocks, which run past the end of the file")},
    {"mask block count past the file",
     {kLittle, 1},
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.records[0] + 24, 0x20000000, o); },
     says("sequence 1 'chr1' has 536870912 mask blocks, which run past the end of the file")},
    {"record reserved word", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.records[2] + 12, 5, o); },
     says("the reserved word of sequence 3 'chr3' is not zero")},
    {"bases past the end", kPlain,
     [](TwoBitFile& f, ByteOrder o) { putWord(f.bytes, f.records[2], 0xFFFFFFFF, o); },
     says("the 4294967295 bases of sequence 3 'chr3' run past the end of the file")},
    {"file cut inside the last bases", kPlain, [](TwoBitFile& f, ByteOrder) { f.bytes.pop_back(); },
     says("the 10 bases of sequence 3 'chr3' run past the end of the file")},
};

// Runs each damage through two fresh sources, one asked by check() and one simply read, and
// expects the same reason from both.
TEST(TwoBitDamage, RefusedWithItsReasonBeforeAnyText) {
  for (const Damage& damage : kDamages) {
    TwoBitFile file = support::makeTwoBit(kGenome, damage.options);
    damage.apply(file, damage.options.order);
    // Must follow apply, as the reason is worked out from the damaged file.
    const std::string reason = "damaged 2bit file: " + damage.reason(file);
    // A read size of 3 is less than a four-byte word, so fields straddle reads; the default size
    // covers the ordinary case.
    for (std::size_t readSize : {std::size_t{3}, TwoBitSource::kDefaultReadSize}) {
      MemoryPositionedFile positioned(file.bytes);
      TwoBitSource checked(positioned, readSize);
      EXPECT_FALSE(checked.check()) << damage.what;
      EXPECT_EQ(checked.failure(), reason) << damage.what;
      EXPECT_EQ(checked.error(), EIO) << damage.what;
      // A second call must not turn the refusal into a pass.
      EXPECT_FALSE(checked.check()) << damage.what << ": the answer is kept";

      // Reading without check() first: the first read checks, and hands out nothing.
      TwoBitSource unchecked(positioned, readSize);
      char buffer[64];
      EXPECT_EQ(unchecked.read(buffer, sizeof buffer), -1) << damage.what;
      // The second read must fail too: a 0 here would look like the normal end of an empty text.
      EXPECT_EQ(unchecked.read(buffer, sizeof buffer), -1) << damage.what;
      EXPECT_EQ(unchecked.failure(), reason) << damage.what;
    }
  }
}

// What writers may do that is still a whole file: no sequence at all, bytes after the last
// record, a gap between records, an empty name and an empty sequence.
TEST(TwoBitDamage, OddButWholeFilesAreRead) {
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    // With no sequences the file is a header with a count of 0, and the added bytes belong to no
    // record.
    std::string empty = support::makeTwoBit({}, {order, 0}).bytes + "trailing bytes";
    MemoryPositionedFile positioned(empty);
    TwoBitSource source(positioned);
    EXPECT_TRUE(source.check()) << source.failure();
    char buffer[8];
    // 0 means the end of the text, as opposed to -1 for a failure.
    EXPECT_EQ(source.read(buffer, sizeof buffer), 0);
  }
  TwoBitFile file = support::makeTwoBit({{"", "ACG"}, {"x", ""}, {"y", "nA"}});
  // Pushes y's record 4 bytes on. It is the last record, so no other offset is affected, and the
  // index lies before the insertion, so offsetFields still holds.
  file.bytes.insert(file.records[2], "gap!");
  // records[2] still has the position from before the insertion, so the 4 bytes of the gap are
  // added by hand.
  putWord(file.bytes, file.offsetFields[2], static_cast<std::uint32_t>(file.records[2] + 4),
          ByteOrder::little);
  MemoryPositionedFile positioned(file.bytes);
  TwoBitSource source(positioned);
  ASSERT_TRUE(source.check()) << source.failure();
  char buffer[64];
  // The whole text is 15 bytes, and the comparison below expects this single read to return all of
  // it.
  std::ptrdiff_t got = source.read(buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  // An empty name leaves a bare ">" line, and an empty sequence gives its header with no line of
  // bases. The lower-case n shows that a base both N and masked keeps its case.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), ">\nACG\n>x\n>y\nnA\n");
}

}  // namespace
}  // namespace keydist
