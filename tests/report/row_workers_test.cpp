// The report writer with row workers: the same bytes in the same order as without them, whatever
// comes between dense runs; a sink that fails part way gets the same bytes as without workers; a
// writer dropped in the middle of a report stops and joins its threads; and a writer whose threads
// cannot all be started works with those that were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/genome_source.h"
#include "report/report_writer.h"
#include "run/run_search.h"
#include "support/failing_source.h"

namespace keydist {
namespace {

constexpr std::int32_t kRecordLength = 5;

// Starts threads until `allowed` have been, then fails; each thread may sleep before its work,
// so that jobs are still waiting when the writer is dropped. Counts the threads whose work ended.
class CountingStarter final : public ThreadStarter {
 public:
  explicit CountingStarter(int allowed = 1000, std::chrono::milliseconds delay = {})
      : allowed_(allowed), delay_(delay) {}
  std::thread start(std::function<void()> work) override {
    if (started_ == allowed_) return {};
    ++started_;
    return ThreadStarter::start([this, work = std::move(work)] {
      std::this_thread::sleep_for(delay_);
      work();
      ended_.fetch_add(1);
    });
  }
  int started() const { return started_; }
  int ended() const { return ended_.load(); }

 private:
  int allowed_;
  std::chrono::milliseconds delay_;
  int started_ = 0;
  std::atomic<int> ended_ = 0;
};

// Takes the first `budget` bytes, then fails every write, as a full disk does.
class BudgetSink final : public ByteSink {
 public:
  explicit BudgetSink(std::size_t budget) : budget_(budget) {}
  bool write(std::string_view bytes) override {
    if (failed_) ++writesAfterFailing;
    std::size_t taken = std::min(bytes.size(), budget_ - bytes_.size());
    bytes_.append(bytes.substr(0, taken));
    failed_ = failed_ || taken < bytes.size();
    return !failed_;
  }
  const std::string& bytes() const { return bytes_; }
  int writesAfterFailing = 0;

 private:
  std::size_t budget_;
  std::string bytes_;
  bool failed_ = false;
};

// A report as a scan of a dense genome writes it: runs of rows of every length, with contig
// blocks, rows that span two runs and single rows between them. Stops after `runs` runs, without
// closing row and footer, when that is fewer than the script has.
void writeScript(ReportWriter& writer, int runs = 60) {
  const std::string pattern = "AACAGATTACAAAGCA";
  std::string bases;
  while (bases.size() < 9000) bases += pattern;
  std::vector<std::uint32_t> offsets;
  writer.writeHeading("A", "dense.fa");
  std::int64_t open = 1;
  std::int64_t start = 1;
  writer.startRow(1);
  for (int run = 0; run < 60 && run < runs; ++run) {
    const std::size_t length = (run * 977) % 8000 + 1 + (run % 7 == 0 ? 0 : 200);
    if (run > 0) {
      // The row open since the last run spans to this one.
      SeriesBuffer series(kRecordLength);
      series.append(bases.data(), static_cast<std::size_t>(start - open));
      writer.endRow(start - open, series);
      if (run % 3 == 0) {
        LinePiece contig;
        contig.assign(">contig " + std::to_string(run) + "\n");
        writer.writeContig(contig);
      }
      writer.startRow(start);
    }
    offsets.clear();
    for (std::uint32_t o = 1; o < length; ++o) {
      if (bases[o] == 'A') offsets.push_back(o);
    }
    open = writer.writeRows(bases.data(), start, start, offsets.data(), offsets.size());
    start = open + 1 + run % 40;
  }
  if (runs < 60) return;
  SeriesBuffer series(kRecordLength);
  series.append(bases.data(), 3);
  writer.writeClosingRow(3, series);
  writer.writeFooter();
}

// A report written run by run, as the matcher writes it: each run of bases from one row's start
// ends the row open before it and holds the rows of the A's among its bases.
class RunScript {
 public:
  explicit RunScript(ReportWriter& writer) : writer_(writer) {
    while (bases_.size() < 9000) bases_ += "AACAGATTACAAAGCA";
    writer_.writeHeading("A", "late.fa");
    writer_.startRow(1);
  }
  // A run of `length` bases (2 to 9000): 1 row for 3, 2 for 5, over 2000 for 9000.
  void run(std::size_t length) {
    if (runs_ > 0) {
      SeriesBuffer series(kRecordLength);
      series.append(bases_.data(), static_cast<std::size_t>(start_ - open_));
      writer_.endRow(start_ - open_, series);
      if (runs_ % 1000 == 0) {
        LinePiece contig;
        contig.assign(">contig " + std::to_string(runs_) + "\n");
        writer_.writeContig(contig);
      }
      writer_.startRow(start_);
    }
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t o = 1; o < length; ++o) {
      if (bases_[o] == 'A') offsets.push_back(o);
    }
    open_ = writer_.writeRows(bases_.data(), start_, start_, offsets.data(), offsets.size());
    start_ = open_ + 1 + runs_++ % 40;
  }
  void end() {
    SeriesBuffer series(kRecordLength);
    series.append(bases_.data(), 3);
    writer_.writeClosingRow(3, series);
    writer_.writeFooter();
  }

 private:
  ReportWriter& writer_;
  std::string bases_;
  std::int64_t open_ = 1, start_ = 1;
  int runs_ = 0;
};

// Sparse runs for more than the writer's own buffer holds, then, when `denseLast`, one dense run
// just before the closing row. `beforeLast` is called before that run.
template <typename BeforeLast>
void writeSparseReport(ReportWriter& writer, bool denseLast, BeforeLast beforeLast) {
  RunScript script(writer);
  for (int i = 0; i < 50'000; ++i) script.run(i % 3 == 0 ? 5 : 3);
  beforeLast();
  script.run(denseLast ? 9000 : 5);
  script.end();
}

std::string reportWithoutWorkers() {
  MemorySink sink;
  ReportWriter writer(sink, kRecordLength);
  writeScript(writer);
  EXPECT_TRUE(writer.flush());
  return sink.bytes();
}

struct Case {
  unsigned workers;
  DenseRowSettings dense;
};
const Case kCases[] = {
    {1, {}},       {2, {}},         {3, {}},        {8, {}},          {1, {1, 1}},
    {2, {2, 700}}, {3, {50, 4096}}, {8, {1, 2000}}, {3, {400, 1000}}, {1, {1, 8192}},
};

TEST(RowWorkers, SameBytesInTheSameOrderAsWithoutWorkers) {
  const std::string expected = reportWithoutWorkers();
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, threshold " << c.dense.denseRows
                                      << ", segments of " << c.dense.segmentSize);
    MemorySink sink;
    CountingStarter starter;
    ReportWriter writer(sink, kRecordLength, c.workers, starter, c.dense);
    EXPECT_EQ(writer.rowWorkers(), 0u) << "started before the first dense run";
    writeScript(writer);
    EXPECT_EQ(writer.rowWorkers(), c.workers);
    ASSERT_TRUE(writer.flush());
    EXPECT_TRUE(sink.bytes() == expected) << "reports differ";
  }
}

TEST(RowWorkers, ASinkThatFailsPartWayGetsTheSameBytesAsWithoutWorkers) {
  const std::string expected = reportWithoutWorkers();
  for (std::size_t budget : {std::size_t{0}, std::size_t{90}, std::size_t{5000},
                             expected.size() / 2, expected.size() - 1}) {
    for (unsigned workers : {0u, 1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, " << budget << " bytes taken");
      BudgetSink sink(budget);
      ReportWriter writer(sink, kRecordLength, workers, systemThreads(), {4, 1000});
      writeScript(writer);
      EXPECT_FALSE(writer.flush());
      EXPECT_TRUE(writer.failed());
      EXPECT_TRUE(sink.bytes() == expected.substr(0, budget)) << "the bytes taken differ";
      EXPECT_EQ(sink.writesAfterFailing, 0);
    }
  }
}

// Jobs are waiting when the writer goes: its workers wake to the stop, none formats on, and the
// bytes that reached the sink are where the report begins.
TEST(RowWorkers, AWriterDroppedWithJobsWaitingJoinsItsWorkers) {
  const std::string expected = reportWithoutWorkers();
  for (unsigned workers : {1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    MemorySink sink;
    CountingStarter starter(1000, std::chrono::milliseconds(30));
    {
      ReportWriter writer(sink, kRecordLength, workers, starter, {1, 4096});
      writeScript(writer, 6);
    }
    EXPECT_EQ(starter.started(), static_cast<int>(workers));
    EXPECT_EQ(starter.ended(), starter.started());
    EXPECT_EQ(sink.bytes(), expected.substr(0, sink.bytes().size()));
  }
}

// The scan stops early, on a read error or on a report that cannot be written, and the writer
// is dropped with the scan: nothing hangs and every worker has ended.
TEST(RowWorkers, AScanStoppedEarlyLeavesNoThreadRunning) {
  std::string genome = ">dense\n";
  while (genome.size() < 400'000)
    genome += "AACAGATTACAAAGCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
  SearchSettings settings;
  settings.genomePath = "dense.fa";
  settings.keyToken = "A";
  settings.keyLength = 1;
  settings.recordLength = 80;
  for (bool readError : {true, false}) {
    SCOPED_TRACE(readError ? "read error" : "report that cannot be written");
    support::FailingSource file(genome, readError ? genome.size() / 2 : genome.size(), 4096);
    GenomeSource source(file);
    GenomeReader reader(source, 8192);
    BudgetSink sink(readError ? std::string::npos : 100'000);
    CountingStarter starter;
    {
      ReportWriter writer(sink, settings.recordLength, 2, starter, {16, 16384});
      EXPECT_EQ(writeReport(settings, reader, writer, bestEngine(), 1024), !readError);
      EXPECT_EQ(writer.failed(), !readError);
    }
    EXPECT_EQ(starter.started(), 2);
    EXPECT_EQ(starter.ended(), 2);
  }
}

TEST(RowWorkers, WorksWithTheThreadsThatCouldBeStarted) {
  const std::string expected = reportWithoutWorkers();
  for (int allowed : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << allowed << " threads could be started");
    MemorySink sink;
    CountingStarter starter(allowed);
    {
      ReportWriter writer(sink, kRecordLength, 3, starter, {2, 1500});
      writeScript(writer);
      EXPECT_EQ(writer.rowWorkers(), static_cast<std::size_t>(allowed));
      ASSERT_TRUE(writer.flush());
    }
    EXPECT_EQ(starter.ended(), allowed);
    EXPECT_TRUE(sink.bytes() == expected) << "reports differ";
  }
}

// Workers and their pool come with the first dense run, however late: a report without one
// starts no thread, and one whose only dense run is its last gets the same bytes as without.
TEST(RowWorkers, StartOnlyAtTheFirstDenseRunHoweverLate) {
  for (bool denseLast : {false, true}) {
    MemorySink alone;
    {
      ReportWriter writer(alone, kRecordLength);
      writeSparseReport(writer, denseLast, [] {});
      ASSERT_TRUE(writer.flush());
    }
    for (unsigned workers : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, dense last: " << denseLast);
      MemorySink sink;
      CountingStarter starter;
      {
        ReportWriter writer(sink, kRecordLength, workers, starter, {50, 4096});
        writeSparseReport(writer, denseLast, [&] {
          EXPECT_EQ(starter.started(), 0);
          EXPECT_GT(sink.bytes().size(), 0u) << "the sparse part filled no buffer";
        });
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(writer.rowWorkers(), denseLast ? workers : 0u);
      }
      EXPECT_EQ(starter.started(), denseLast ? static_cast<int>(workers) : 0);
      EXPECT_EQ(starter.ended(), starter.started());
      EXPECT_TRUE(sink.bytes() == alone.bytes()) << "reports differ";
    }
  }
}

}  // namespace
}  // namespace keydist
