// The split scan against the plain report model: genomes cut into tiny parts at 1, 2, 3 and 8
// threads, where lines, headers and occurrences fall on and across every part boundary, and
// findings that fill a later part's queue again and again. Read errors in any part end the
// report where one scan of the same good bytes ends, with the failing reader's reason.
#include "scan/split_scan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "report/report_writer.h"
#include "support/counts_recorder.h"
#include "support/failing_source.h"
#include "support/limited_threads.h"
#include "support/report_model.h"

namespace keydist {
namespace {

struct Scan {
  std::string report;
  ScanEnd end = ScanEnd::complete;
  std::string failure;
  support::CountsRecorder counts;
  std::size_t parts = 0;
};

struct Sizes {
  std::size_t readBuffer = 7;
  std::size_t matcherChunk = 5;
  std::size_t findingsBudget = 1;  // every finding waits for the writing side
};

constexpr std::int32_t kR = 3;

// The report of the split scan of `genome` for `key`, whose reads fail past `good` bytes.
Scan splitScan(const std::string& genome, const std::string& key, unsigned threads, Sizes sizes,
               std::size_t good = std::string::npos, int startable = 1000) {
  Scan scan;
  support::FailingSource failing(genome, good, 3);
  MemorySource whole(genome, 3);
  ByteSource& first = good < genome.size() ? static_cast<ByteSource&>(failing) : whole;
  support::FailingPositionedFile file(genome, std::min(good, genome.size()));
  MemorySink sink;
  ReportWriter writer(sink, kR, ReportWriter::kMinBufferSize);
  writer.writeHeading(key, "g.fa");
  KeyStringMatcher matcher(key, kR, writer, bestEngine(), sizes.matcherChunk);
  support::LimitedThreads starter(startable);
  SplitTuning tuning;
  tuning.readBuffer = sizes.readBuffer;
  tuning.matcherChunk = sizes.matcherChunk;
  tuning.findingsBudget = sizes.findingsBudget;
  tuning.starter = &starter;
  const std::vector<std::uint64_t> starts = partStarts(file, threads);
  scan.parts = starts.size();
  const SplitEnd end =
      scanSplit(first, file, starts, matcher, writer, key, kR, tuning, &scan.counts);
  EXPECT_EQ(starter.running(), 0) << "a thread outlived the scan";
  if (end.end == ScanEnd::complete) writer.writeFooter();
  EXPECT_TRUE(writer.flush());
  scan.report = sink.bytes();
  scan.end = end.end;
  scan.failure = end.failedInLaterPart ? end.failure : first.failure();
  return scan;
}

// One reader and matcher over the same first `good` bytes: what the split scan must give.
Scan oneScan(const std::string& genome, const std::string& key, std::size_t good) {
  Scan scan;
  support::FailingSource source(genome, good, 3);
  MemorySink sink;
  ReportWriter writer(sink, kR, ReportWriter::kMinBufferSize);
  writer.writeHeading(key, "g.fa");
  KeyStringMatcher matcher(key, kR, writer);
  GenomeReader reader(source, 7);
  scan.end = scanGenome(reader, writer, matcher);
  if (scan.end == ScanEnd::complete) writer.writeFooter();
  EXPECT_TRUE(writer.flush());
  scan.report = sink.bytes();
  if (scan.end == ScanEnd::readError) scan.failure = source.failure();
  return scan;
}

struct Case {
  const char* name;
  std::string genome;
};

const std::string kLongHeader = ">" + std::string(600, 'h') + " long\n";
const Case kCases[] = {
    {"a header line longer than a part",
     kLongHeader + "ACGTACGATTACA\nGATTACA\n" + kLongHeader + "TTGATTACAG\n"},
    {"a genome that is one sequence line",
     std::string(300, 'A') + "GATTACA" + std::string(90, 'C')},
    {"CRLF line ends", ">one\r\nGATTACAGA\r\nTTACA\r\n>two\r\nGATT\r\nACA\r\n"},
    {"no header", "GATTACA\nGATTACA\nACAGATTACAGATTA\nCAGATT\nACAGAT\nTACA\n"},
    {"no last line feed", ">a\nGATTACAG\nATTACA\n>b\nGATTAC"},
    {"contig headers at every boundary",
     ">1\nGAT\n>2\nTAC\n>3\nAGA\n>4\nTTA\n>5\nCAG\n>6\nATT\n>7\nACA\n>8\nGAT\n>9\nTAC\n"},
    {"headers only", ">1\n>2\n>3\n>4\n>5\n>6\n"},
    {"lines of one base", "G\nA\nT\nT\nA\nC\nA\nG\nA\nT\nT\nA\nC\nA\n>x\nG\nA\nT\n"},
    {"empty lines and lower case", "\n\n>a\n\ngattaca\n\n\nGATTACA\n\nga\nttaca\n"},
};

// Every case at every thread count, with a dense, an ordinary and a long key-string, against
// the model; every occurrence of "GATTACA" crosses some boundary at some thread count.
TEST(SplitScan, GivesTheModelsReport) {
  for (const Case& c : kCases) {
    for (const char* key : {"A", "GA", "TACA", "GATTACA", "ACAGATTACAGATTA"}) {
      const std::string model = support::modelReport(
          c.genome, key, static_cast<int>(std::string_view(key).size()), kR, "g.fa");
      const support::ModelCounts counts = support::modelCounts(c.genome, key);
      for (unsigned threads : {1u, 2u, 3u, 8u, 40u}) {
        for (Sizes sizes : {Sizes{}, Sizes{1, 1, 1}, Sizes{256, 64, 1 << 20}}) {
          const Scan scan = splitScan(c.genome, key, threads, sizes);
          const std::string where = std::string(c.name) + ", " + key + ", " +
                                    std::to_string(threads) + " threads, buffer " +
                                    std::to_string(sizes.readBuffer);
          EXPECT_EQ(scan.end, ScanEnd::complete) << where;
          EXPECT_EQ(scan.report, model) << where;
          EXPECT_EQ(scan.counts.stops, 1) << where;
          EXPECT_FALSE(scan.counts.outOfOrder) << where;
          EXPECT_EQ(scan.counts.last.bases, counts.bases) << where;
          EXPECT_EQ(scan.counts.last.occurrences, counts.occurrences) << where;
          EXPECT_EQ(scan.counts.last.contigs, counts.contigs) << where;
        }
      }
    }
  }
}

// The line starts the parts begin at: never inside a line, never an empty part.
TEST(SplitScan, PartsBeginAtLineStarts) {
  const std::string genome = kLongHeader + "ACGT\nAC\n" + std::string(50, 'G') + "\nT\n";
  MemoryPositionedFile file(genome);
  for (unsigned parts = 1; parts <= 40; ++parts) {
    const std::vector<std::uint64_t> starts = partStarts(file, parts);
    ASSERT_EQ(starts.front(), 0u);
    EXPECT_LE(starts.size(), parts);
    for (std::size_t i = 1; i < starts.size(); ++i) {
      EXPECT_GT(starts[i], starts[i - 1]);
      EXPECT_LT(starts[i], genome.size());
      EXPECT_EQ(genome[starts[i] - 1], '\n') << parts << " parts, start " << starts[i];
    }
  }
  EXPECT_EQ(partStarts(file, 2).size(), 2u);  // the long header merges no part that has room
}

// Dense findings fill each later part's queue many times over: the same report, and the parts'
// threads wait rather than hold more.
TEST(SplitScan, DenseFindingsWaitForRoom) {
  std::string genome;
  for (int line = 0; line < 400; ++line) genome += line % 50 == 0 ? ">c\n" : "AAAAAAAAAAAAAAAA\n";
  const std::string model = support::modelReport(genome, "A", 1, kR, "g.fa");
  for (unsigned threads : {2u, 3u, 8u}) {
    for (std::size_t budget : {1, 100, 4096}) {
      EXPECT_EQ(splitScan(genome, "A", threads, {61, 5, budget}).report, model)
          << threads << " threads, budget " << budget;
    }
  }
}

// Threads that cannot be started leave their parts to the writing side: the same report.
TEST(SplitScan, PartsWithoutAThreadAreScannedInTurn) {
  const std::string& genome = kCases[5].genome;
  const std::string model = support::modelReport(genome, "GATTACA", 7, kR, "g.fa");
  for (int startable : {0, 1, 2, 5}) {
    EXPECT_EQ(splitScan(genome, "GATTACA", 8, {}, std::string::npos, startable).report, model)
        << startable << " threads started";
  }
}

// A read error anywhere, in the first part or a later one: the report and the reason of one
// scan of the same good bytes.
TEST(SplitScan, ReadErrorsEndAsOneScanDoes) {
  for (const Case& c : kCases) {
    for (std::size_t good = 0; good < c.genome.size(); good += 1 + c.genome.size() / 40) {
      for (const char* key : {"A", "GATTACA"}) {
        const Scan alone = oneScan(c.genome, key, good);
        ASSERT_EQ(alone.end, ScanEnd::readError);
        for (unsigned threads : {2u, 3u, 8u}) {
          const Scan scan = splitScan(c.genome, key, threads, {});
          const Scan failed = splitScan(c.genome, key, threads, {}, good);
          const std::string where = std::string(c.name) + ", good " + std::to_string(good) + ", " +
                                    key + ", " + std::to_string(threads) + " threads";
          EXPECT_EQ(failed.end, ScanEnd::readError) << where;
          EXPECT_EQ(failed.report, alone.report) << where;
          EXPECT_EQ(failed.failure, alone.failure) << where;
        }
      }
    }
  }
}

// The letters looked at to tell a genome from other text are the genome's first ones, however
// few bases the first parts hold: the same tally as one reader's.
TEST(SplitScan, LooksAtTheGenomesFirstLetters) {
  std::string genome;
  for (int i = 0; i < 300'000; ++i) genome += ">h\n";
  for (int i = 0; i < 70'000; ++i) genome += i % 3 ? "ACGTNACGTNACGTNACGTN\n" : "MKVLYEEQRSPW\n";
  MemorySource alone(genome);
  GenomeReader reader(alone);
  MemorySink ignored;
  ReportWriter oneWriter(ignored, kR);
  KeyStringMatcher oneMatcher("GATTACA", kR, oneWriter);
  ASSERT_EQ(scanGenome(reader, oneWriter, oneMatcher), ScanEnd::complete);
  ASSERT_EQ(reader.tally().looked, GenomeReader::kLettersLooked);
  for (unsigned threads : {2u, 3u, 8u}) {
    MemorySource first(genome);
    MemoryPositionedFile file(genome);
    ReportWriter writer(ignored, kR);
    KeyStringMatcher matcher("GATTACA", kR, writer);
    const std::vector<std::uint64_t> starts = partStarts(file, threads);
    ASSERT_EQ(starts.size(), threads);
    const SplitEnd end = scanSplit(first, file, starts, matcher, writer, "GATTACA", kR, {});
    EXPECT_EQ(end.tally.bases, reader.tally().bases) << threads << " threads";
    EXPECT_EQ(end.tally.looked, reader.tally().looked) << threads << " threads";
    EXPECT_EQ(end.tally.nucleotides, reader.tally().nucleotides) << threads << " threads";
  }
}

}  // namespace
}  // namespace keydist
