// The report writer's bytes, checked against literals typed from the report layout, and the
// whole worked example replayed event by event against its golden report.
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace keydist {
namespace {

// Drives a ReportWriter into a MemorySink and compares the collected bytes with literals, after
// flush() because the writer buffers its output. A row is split over two calls: startRow writes
// the line feed and position, endRow the distance and bases, so a contig block can fall between
// them. writeClosingRow ends the last row and adds a line feed. The number formatters are checked
// apart, against the library's digits; two of them keep state, so the order of their calls is part
// of what is tested.
const std::string kHeadingGaDemo =
    "\nPositions and Distances of the Key-string -GA- in Genome File -demo.fa-"
    "\n===============================================================================\n"
    "\n  Position  Distance  Series of Bases ..."
    "\n---------- ---------  --------------- ...\n";
const std::string kFooter =
    "\n---------- ---------  --------------- ...\n  Position  Distance  Series of Bases ...";

// Appends every base, even past recordLength, so a series longer than R reaches the writer as it
// would from a long row.
SeriesBuffer seriesOf(std::string_view bases, int recordLength) {
  SeriesBuffer series(recordLength);
  for (char base : bases) series.append(base);
  return series;
}

// No row is written, so the R of 3 plays no part. The flush is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string contigBlock(std::string_view read) {
  MemorySink sink;
  ReportWriter writer(sink, 3);
  LinePiece piece;
  piece.assign(read);
  writer.writeContig(piece);
  EXPECT_TRUE(writer.flush());
  return sink.bytes();
}

TEST(ReportWriter, HeadingAndFooter) {
  MemorySink sink;
  ReportWriter writer(sink, 3);
  writer.writeHeading("GA", "demo.fa");
  writer.writeFooter();
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(sink.bytes(), kHeadingGaDemo + kFooter);
}

TEST(ReportWriter, HeadingShowsTheNamesExactlyAsGiven) {
  MemorySink sink;
  ReportWriter writer(sink, 3);
  writer.writeHeading("ACGxy-z", "../data/My_genome.fa.txt");
  ASSERT_TRUE(writer.flush());
  // The search for the line feed begins at 1 to skip the one that opens the heading, so the
  // substring holds that line feed and the whole title line.
  EXPECT_EQ(sink.bytes().substr(0, sink.bytes().find('\n', 1) + 1),
            "\nPositions and Distances of the Key-string -ACGxy-z- in Genome File "
            "-../data/My_genome.fa.txt-\n");
}

TEST(ReportWriter, ContigBlockPrintsTheWholeBufferWithoutControlBytes) {
  struct Case {
    const char* name;
    std::string read;
    std::string line;  // what stands between "CONTIG: " and the block's closing line feeds
  };
  // Padding is 255 less the bytes read, not less the bytes shown. ">one\r\n" is 6 bytes, so 249
  // spaces follow its 4 visible characters. With 254 bytes and a line feed the piece is full, so
  // only 254 characters show and no space follows.
  const Case cases[] = {
      {"header with line feed", ">one\n", ">one" + std::string(250, ' ')},
      {"carriage return dropped, still counted", ">one\r\n", ">one" + std::string(249, ' ')},
      {"tilde dropped, right brace kept", ">a~b}\n", ">ab}" + std::string(249, ' ')},
      {"tab, DEL and bytes above 127 dropped", ">a\tb\x7f\xc3\xa9\n",
       ">ab" + std::string(247, ' ')},
      {"header without line feed", ">x", ">x" + std::string(253, ' ')},
      {"full piece of 255 bytes leaves no padding", std::string(">") + std::string(254, 'h'),
       std::string(">") + std::string(254, 'h')},
      {"254 bytes and a line feed", std::string(">") + std::string(253, 'h') + "\n",
       std::string(">") + std::string(253, 'h')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contigBlock(c.read), "\n\nCONTIG: " + c.line + "\n\n");
  }
}

TEST(ReportWriter, RowsShowAtMostRBasesThenDots) {
  struct Case {
    int recordLength;
    std::string bases;
    std::string row;
  };
  // Dots appear only when the distance exceeds R: at R = 3, ACG stands alone and ACGT becomes ACG
  // with dots. At R = 0 a row has dots but no bases.
  const Case cases[] = {
      {0, "A", "         1  ..."},
      {0, "ACG", "         3  ..."},
      {1, "A", "         1  A"},
      {1, "AC", "         2  A..."},
      {3, "ACG", "         3  ACG"},
      {3, "ACGT", "         4  ACG..."},
      {5, "ACG", "         3  ACG"},
      {20000, std::string(20000, 'T'), "     20000  " + std::string(20000, 'T')},
      {20000, std::string(20001, 'T'), "     20001  " + std::string(20000, 'T') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "R=" << c.recordLength << " bases=" << c.bases.size());
    MemorySink sink;
    ReportWriter writer(sink, c.recordLength);
    SeriesBuffer series = seriesOf(c.bases, c.recordLength);
    // Without startRow the output begins at the distance column. The same series goes to both
    // calls, whose bytes may differ only in the closing row's final line feed.
    writer.endRow(static_cast<std::int64_t>(c.bases.size()), series);
    writer.writeClosingRow(static_cast<std::int64_t>(c.bases.size()), series);
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(sink.bytes(), c.row + c.row + "\n");
  }
}

TEST(ReportWriter, EmptyGenomeClosingRow) {
  MemorySink sink;
  ReportWriter writer(sink, 3);
  // With no bases the distance column and its two spaces remain, and no dots follow.
  writer.writeClosingRow(0, SeriesBuffer(3));
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(sink.bytes(), "         0  \n");
}

// The plain twin of the fast columns: the library's own digits, padded to ten.
std::string referenceColumn(std::int64_t value) {
  std::string text = std::to_string(value);
  // The size test comes first because 10 - size is unsigned and would wrap for longer text, such
  // as the 20 characters of INT64_MIN.
  return std::string(text.size() < 10 ? 10 - text.size() : 0, ' ') + text;
}

TEST(FormatField, EveryPowerOfTenAndItsPredecessor) {
  for (std::int64_t power = 1;; power *= 10) {
    for (std::int64_t value : {power - 1, power}) {
      char out[64];
      EXPECT_EQ(std::string(out, formatField(value, 10, out)), referenceColumn(value)) << value;
      EXPECT_EQ(std::string(out, formatColumn(value, out)), referenceColumn(value)) << value;
      // A new column for each value tests the first write, when there is no earlier row to build
      // on.
      PositionColumn fresh;
      EXPECT_EQ(std::string(out, fresh.write(value, out)), referenceColumn(value)) << value;
    }
    // Leaves after 10^18 has been checked, since multiplying it by ten again would overflow a
    // signed 64-bit integer.
    if (power > INT64_MAX / 10) break;
  }
  char out[64];
  for (std::int64_t value : {INT64_MAX, std::int64_t{-42}, std::int64_t{2147483647},
                             std::int64_t{2147483648}, INT64_MIN}) {
    EXPECT_EQ(std::string(out, formatField(value, 10, out)), referenceColumn(value));
    EXPECT_EQ(std::string(out, formatColumn(value, out)), referenceColumn(value));
  }
}

// The position column keeps state between rows; every kind of step must still give the plain
// digits: small steps across each wrap of the last four digits and each power of ten, large
// jumps, no step, steps back, and values outside ten digits.
TEST(PositionColumn, AnySequenceOfPositionsGivesThePlainDigits) {
  std::vector<std::int64_t> positions = {1, 2, 9998, 9999, 10000, 10001, 19999, 20003, 20003};
  for (std::int64_t power = 100'000; power <= 100'000'000'000; power *= 10) {
    for (std::int64_t p = power - 25'000; p < power + 25'000; p += 997) positions.push_back(p);
  }
  // 12'345 to 22'345 changes only the leading digits. 123'456'789 to 123'466'788 adds 9,999, so
  // the last four digits fall by one while the part above them rises by one. 10'000'000'000 needs
  // eleven characters and widens the column.
  positions.insert(positions.end(),
                   {12'345, 22'345, 22'344, 5, 9'999'999'999, 10'000'000'000, 123'456'789,
                    123'466'788, -7, 2'147'483'647, 2'147'483'648, 2'147'493'647});
  PositionColumn column;
  for (std::int64_t p : positions) {
    char out[64];
    ASSERT_EQ(std::string(out, column.write(p, out)), referenceColumn(p)) << p;
  }
}

// A BED line's numbers keep state between lines too: every step, rising or not, around each
// power of ten and each wrap of the last four digits, gives the library's own digits.
TEST(RisingDecimal, AnySequenceOfValuesGivesThePlainDigits) {
  std::vector<std::uint64_t> values = {0, 1, 9, 10, 99, 100, 9'999, 10'000, 10'000, 9'998, 12'345};
  // The last multiplication gives 10^19, which still fits in 64 unsigned bits, so the loop ends
  // without wrapping.
  for (std::uint64_t power = 10; power <= 1'000'000'000'000'000'000u; power *= 10) {
    // The lower bound stops at 0 for powers up to 1,000, where subtracting 3,000 would wrap.
    for (std::uint64_t v = power > 3'000 ? power - 3'000 : 0; v < power + 3'000; v += 7) {
      values.push_back(v);
    }
    values.push_back(power * 3 + 17);
  }
  values.insert(values.end(), {123'456'789, 123'466'788, 5, UINT64_MAX, 9'999'999'999'999'999'999u,
                               10'000'000'000'000'000'000u, 20'003, 20'003});
  RisingDecimal column;
  for (std::uint64_t v : values) {
    char out[64];
    ASSERT_EQ(std::string(out, column.write(v, out)), std::to_string(v)) << v;
  }
}

TEST(ReportWriter, ManyRowsCrossTheBufferBoundaryIntact) {
  MemorySink sink;
  ReportWriter writer(sink, 2);
  SeriesBuffer series = seriesOf("ACG", 2);
  std::string expected;
  // Gives 66,667 rows of 28 bytes each, with one series reused for all of them.
  for (std::int64_t position = 1; position < 200000; position += 3) {
    writer.startRow(position);
    writer.endRow(3, series);
    char field[32];
    expected += "\n";
    expected.append(field, formatField(position, 10, field));
    expected += "         3  AC...";
  }
  ASSERT_TRUE(writer.flush());
  // Guards the test itself: if the rows fitted in one buffer, no boundary would be crossed.
  EXPECT_GT(expected.size(), ReportWriter::kBufferSize);
  EXPECT_EQ(sink.bytes(), expected);
}

class FailingSink final : public ByteSink {
 public:
  bool write(std::string_view) override {
    ++writes;
    return false;
  }
  int error() const override { return ENOSPC; }
  int writes = 0;
};

// The heading waits in the buffer until the first flush, which makes the single write. The footer
// may still be written after the failure, but the second flush must report false without reaching
// the sink.
TEST(ReportWriter, AFailedWriteIsRememberedAndNotRetried) {
  FailingSink sink;
  ReportWriter writer(sink, 3);
  writer.writeHeading("A", "g");
  EXPECT_FALSE(writer.flush());
  writer.writeFooter();
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(sink.writes, 1);
}

// The worked example of the report layout, replayed as the scan would call the writer: genome
// demo.fa, key-string GA, R = 3.
TEST(ReportWriter, WorkedExampleMatchesItsGoldenReport) {
  MemorySink sink;
  ReportWriter writer(sink, 3);
  LinePiece one, two;
  one.assign(">one\n");
  two.assign(">two\n");
  writer.writeHeading("GA", "demo.fa");
  writer.writeContig(one);
  // Each distance is the next row's position less this one's: 3 - 1 = 2, 7 - 3 = 4, 11 - 7 = 4 and
  // 13 - 11 = 2.
  writer.startRow(1);
  writer.endRow(2, seriesOf("CC", 3));
  writer.startRow(3);
  writer.endRow(4, seriesOf("GATT", 3));
  writer.startRow(7);
  // The second contig begins while row 7 is open, so its block stands between that row's position
  // and its distance.
  writer.writeContig(two);
  writer.endRow(4, seriesOf("GATT", 3));
  writer.startRow(11);
  writer.endRow(2, seriesOf("GA", 3));
  writer.startRow(13);
  writer.writeClosingRow(2, seriesOf("GA", 3));
  writer.writeFooter();
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(sink.bytes(),
            support::readFile(std::string(KEYDIST_TEST_DATA) + "/golden/demo/expected.report"));
}

}  // namespace
}  // namespace keydist
