// Threads are how a run does its work, never what it writes. Every golden genome (plain and each
// compressed copy) runs in this process at 1, 2, 3 and 8 threads with tiny buffers, slots and
// chunks, so that every hand-over between threads is crossed, and must give its golden report.
// A genome that cannot be read to its end must give the same message and the same unfinished
// report at every thread count, and no thread may outlive the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "input/genome_source.h"
#include "run/console.h"
#include "run/dialogue.h"
#include "run/run_search.h"
#include "support/bgzf_maker.h"
#include "support/compress_maker.h"
#include "support/drain.h"
#include "support/failing_source.h"
#include "support/gzip_maker.h"
#include "support/gzip_tools.h"
#include "support/limited_threads.h"
#include "support/report_decoders.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(KEYDIST_TEST_DATA) / "golden";

SearchSettings settingsFrom(const std::string& answers) {
  MemorySource input(answers);
  MemorySink output;
  Console console(input, output);
  std::optional<SearchSettings> settings = runDialogue(console);
  EXPECT_TRUE(settings.has_value()) << answers;
  return settings.value_or(SearchSettings{});
}

struct Outcome {
  int status;
  std::string errors, report;
};

// Runs the search in `dir`, where the answers' relative names lead, and reads back the report.
Outcome runIn(const fs::path& dir, const SearchSettings& settings, const RunTuning& tuning) {
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  MemorySink errors;
  support::LimitedThreads threads;
  RunTuning counted = tuning;
  counted.starter = &threads;
  Outcome outcome{runSearch(settings, errors, nullptr, counted), errors.bytes(), ""};
  EXPECT_EQ(threads.running(), 0) << "a thread outlived the run";
  outcome.report = support::readFile(settings.reportPath);
  fs::current_path(before);
  return outcome;
}

// The tunings every case runs under: tiny sizes at each thread count, and the defaults.
std::vector<RunTuning> tunings() {
  std::vector<RunTuning> all;
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    RunTuning tiny;
    tiny.threads = threads;
    tiny.readBuffer = 61;
    tiny.compressedInput = 1;  // the decoders' own least
    tiny.matcherChunk = 5;
    tiny.dense.denseRows = 1;
    tiny.dense.segmentSize = 1;  // the least the writer allows: room for a few rows
    tiny.splitFrom = 0;          // a plain genome in a part per thread
    tiny.splitFromKeyLength = 1;
    tiny.splitFindings = 1;
    all.push_back(tiny);
    RunTuning usual;
    usual.threads = threads;
    all.push_back(usual);
  }
  return all;
}

std::string describe(const RunTuning& tuning) {
  return std::to_string(tuning.threads) + " threads, read buffer " +
         std::to_string(tuning.readBuffer) + ", matcher chunk " +
         std::to_string(tuning.matcherChunk);
}

// Every golden folder's genome, plain and compressed: (folder, file holding the genome's bytes).
std::vector<std::pair<std::string, std::string>> genomeFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& folder : fs::directory_iterator(kGoldenDir)) {
    if (!folder.is_directory()) continue;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "answers" && name != "expected.report") {
        files.emplace_back(folder.path().filename().string(), name);
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ThreadedGolden : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(ThreadedGolden, SameReportAtEveryThreadCount) {
  const fs::path folder = kGoldenDir / GetParam().first;
  const SearchSettings settings = settingsFrom(support::readFile(folder / "answers"));
  const std::string expected = support::readFile(folder / "expected.report");
  support::ScratchDir dir;
  for (const auto& entry : fs::directory_iterator(folder)) fs::copy(entry.path(), dir.path());
  // The file's bytes under the genome's own name: the heading stays the golden one.
  support::writeFile(dir.path() / settings.genomePath,
                     support::readFile(folder / GetParam().second));
  for (const RunTuning& tuning : tunings()) {
    const Outcome outcome = runIn(dir.path(), settings, tuning);
    EXPECT_EQ(outcome.status, 0) << describe(tuning);
    EXPECT_TRUE(support::onlyWarnings(outcome.errors)) << describe(tuning) << outcome.errors;
    EXPECT_EQ(outcome.report, expected) << describe(tuning);
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, ThreadedGolden, ::testing::ValuesIn(genomeFiles()),
                         [](const auto& info) {
                           std::string name = info.param.first + "_" + info.param.second;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A genome file's bytes, fed `chunk` at a time, that fail to read after the first `good` (never
// when `good` is past the end): what the scan made of them, and why it stopped. With `chunking`,
// the file is a regular one too, so an ordinary gzip file of several chunks is inflated in them.
Outcome searchBytes(const std::string& file, std::size_t good, const SearchSettings& settings,
                    const RunTuning& tuning, const GzipChunking* chunking = nullptr) {
  std::string failure;
  support::LimitedThreads counted;
  RunTuning tuned = tuning;
  if (tuned.starter == &systemThreads()) tuned.starter = &counted;
  support::FailingSource failing(file, good, 4099);
  MemorySource whole(file, 4099);
  MemoryPositionedFile positioned(file);
  MemorySink report;
  SearchEnd end;
  {
    GenomeSource genome(good < file.size() ? static_cast<ByteSource&>(failing) : whole,
                        tuned.compressedInput, chunking ? &positioned : nullptr,
                        tuned.decodeWorkers(), tuned.starter,
                        chunking ? *chunking : GzipChunking{});
    if (genome.open() != GenomeSource::Opening::genome) return {-1, genome.failure(), ""};
    end = searchGenome(settings, genome, report, tuned);
    if (!end.scanned) failure = genome.failure();
  }
  EXPECT_EQ(counted.running(), 0) << "a thread outlived the scan";
  EXPECT_TRUE(end.written);
  return {end.scanned ? 0 : 1, failure, report.bytes()};
}

struct FileKind {
  const char* name;
  std::string (*make)(const std::string& genome);
};
// Three parts each, so that damage falls inside a later one.
const std::vector<std::size_t> kCuts = {70'000, 150'000};
const FileKind kKinds[] = {
    {"plain", [](const std::string& g) { return g; }},
    {"gzip", [](const std::string& g) { return support::gzipMembers(g, kCuts); }},
    {"bgzip", [](const std::string& g) { return support::bgzfBlocks(g, kCuts, 20'000); }},
    {"zstd", [](const std::string& g) { return support::zstdFrames(g, kCuts); }},
    {"xz", [](const std::string& g) { return support::xzStreams(g, kCuts); }},
    {"bzip2", [](const std::string& g) { return support::bzip2Streams(g, kCuts); }},
};

struct Damage {
  const char* name;
  std::string (*apply)(std::string file);
};
const Damage kDamage[] = {
    {"whole", [](std::string file) { return file; }},
    {"cut in the middle", [](std::string file) { return file.substr(0, file.size() / 2); }},
    {"cut near the end", [](std::string file) { return file.substr(0, file.size() - 3); }},
    {"a byte changed",
     [](std::string file) {
       file[file.size() * 2 / 3] ^= 0x21;
       return file;
     }},
    {"bytes after the end", [](std::string file) { return file + "trailing bytes"; }},
};

// At 2, 3 and 8 threads, a damaged file or a read error gives the very bytes and the very reason
// it gives with one thread, at each size of reads.
TEST(ThreadedRun, DamageAndReadErrorsEndAsWithOneThread) {
  const std::string genome = support::genomeText(220'000, 3);
  SearchSettings settings = settingsFrom("g.fa out.pev 2 AC 12\n");
  for (const FileKind& kind : kKinds) {
    const std::string whole = kind.make(genome);
    for (const Damage& damage : kDamage) {
      const std::string file = damage.apply(whole);
      for (std::size_t good : {file.size() + 1, std::size_t{600}, file.size() / 3}) {
        for (std::size_t readBuffer : {std::size_t{997}, GenomeReader::kDefaultBufferSize}) {
          RunTuning tuning;
          tuning.readBuffer = readBuffer;
          tuning.matcherChunk = readBuffer == 997 ? 5 : KeyStringMatcher::kDefaultChunk;
          tuning.dense.denseRows = readBuffer == 997 ? 1 : tuning.dense.denseRows;
          tuning.threads = 1;
          const Outcome alone = searchBytes(file, good, settings, tuning);
          for (unsigned threads : {2u, 3u, 8u}) {
            tuning.threads = threads;
            const Outcome outcome = searchBytes(file, good, settings, tuning);
            const std::string where = std::string(kind.name) + ", " + damage.name + ", good " +
                                      std::to_string(good) + ", " + describe(tuning);
            EXPECT_EQ(outcome.status, alone.status) << where;
            EXPECT_EQ(outcome.errors, alone.errors) << where;
            EXPECT_TRUE(outcome.report == alone.report) << where;
          }
        }
      }
    }
  }
}

// A plain genome file split into a part per thread, whose reads fail past its first `good` bytes
// (in the first part or a later one): the report and the reason of one thread.
TEST(ThreadedRun, ReadErrorsInAnyPartEndAsWithOneThread) {
  const std::string genome = support::genomeText(220'000, 3);
  const SearchSettings settings = settingsFrom("g.fa out.pev 2 AC 12\n");
  for (std::size_t good :
       {std::size_t{600}, genome.size() / 3, genome.size() * 2 / 3, genome.size() - 5}) {
    for (std::size_t readBuffer : {std::size_t{997}, GenomeReader::kDefaultBufferSize}) {
      RunTuning tuning;
      tuning.readBuffer = readBuffer;
      tuning.threads = 1;
      const Outcome alone = searchBytes(genome, good, settings, tuning);
      ASSERT_EQ(alone.status, 1);
      tuning.splitFrom = 0;
      tuning.splitFromKeyLength = 1;
      for (unsigned threads : {2u, 3u, 8u}) {
        tuning.threads = threads;
        support::LimitedThreads counted;
        tuning.starter = &counted;
        support::FailingSource failing(genome, good, 4099);
        support::FailingPositionedFile positioned(genome, good);
        MemorySink report;
        std::string failure;
        {
          GenomeSource source(failing, tuning.compressedInput, &positioned);
          ASSERT_EQ(source.open(), GenomeSource::Opening::genome);
          const SearchEnd end = searchGenome(settings, source, report, tuning);
          EXPECT_FALSE(end.scanned);
          failure = source.failure();
        }
        EXPECT_EQ(counted.running(), 0) << "a thread outlived the scan";
        const std::string where = "good " + std::to_string(good) + ", " + describe(tuning);
        EXPECT_EQ(failure, alone.errors) << where;
        EXPECT_TRUE(report.bytes() == alone.report) << where;
      }
    }
  }
}

// A compressed report of a run stopped by damage or a read error is a whole stream, ended, that
// decodes to the plain unfinished report; the run ends with the same status and reason.
TEST(ThreadedRun, CompressedUnfinishedReportsDecodeToThePlainOnes) {
  const std::string genome = support::genomeText(220'000, 3);
  for (const FileKind& kind : {kKinds[0], kKinds[1]}) {
    const std::string whole = kind.make(genome);
    for (const Damage& damage : {kDamage[0], kDamage[1], kDamage[3]}) {
      const std::string file = damage.apply(whole);
      for (std::size_t good : {file.size() + 1, file.size() / 3}) {
        for (const char* name : {"out.pev.gz", "out.pev.zst", "out.bed.gz", "out.bed.zst"}) {
          const std::string plainName(name, std::string_view(name).rfind('.'));
          RunTuning tuning;
          tuning.readBuffer = 997;
          tuning.reportBlock = 5000;
          tuning.threads = 1;
          const Outcome plain =
              searchBytes(file, good, settingsFrom("g.fa " + plainName + " 2 AC 12\n"), tuning);
          const SearchSettings settings = settingsFrom(std::string("g.fa ") + name + " 2 AC 12\n");
          for (unsigned threads : {1u, 2u, 3u, 8u}) {
            tuning.threads = threads;
            const Outcome outcome = searchBytes(file, good, settings, tuning);
            const std::string where = std::string(kind.name) + ", " + damage.name + ", good " +
                                      std::to_string(good) + ", " + name + ", " + describe(tuning);
            EXPECT_EQ(outcome.status, plain.status) << where;
            EXPECT_EQ(outcome.errors, plain.errors) << where;
            const auto decoded = std::string_view(name).ends_with(".gz")
                                     ? support::gunzipAll(outcome.report)
                                     : support::unzstdAll(outcome.report);
            EXPECT_TRUE(decoded == plain.report) << where;
          }
        }
      }
    }
  }
}

// A large ordinary gzip file is inflated in chunks from two threads on. Whole, damaged in a
// middle chunk, or with a checksum that fails at its end, it gives the report and reason of one
// thread at 2, 3 and 8 threads, byte for byte, at each size of reads, with chunks whose decoding
// reaches the chunk's end and with chunks cut short by their output's room (as a genome's are at
// the defaults: 4 MiB compressed give about 13 MB, more than the 12 MiB room).
TEST(ThreadedRun, LargeGzipEndsAsWithOneThread) {
  const std::string genome = support::genomeText(4'000'000, 21);
  const std::string gz = support::compressWith(support::gzipTools()[1], genome);
  // Chunks of 64 KiB: the file is dozens of them, as a genome of gigabytes is of 4 MiB ones.
  GzipChunking whole;
  whole.chunkSize = 1 << 16;
  whole.chunkOutput = 1 << 20;
  whole.spineInput = 1 << 16;
  GzipChunking cutShort = whole;
  cutShort.chunkOutput = 3 * whole.chunkSize / 2;
  ASSERT_TRUE(ParallelGzipSource::worthChunking(gz.size(), 1, whole));
  ASSERT_GT(static_cast<double>(genome.size()) / static_cast<double>(gz.size()), 1.7)
      << "the room must be smaller than a chunk's bytes";
  const SearchSettings settings = settingsFrom("g.fa out.pev 3 GAT 12\n");
  const auto changed = [&gz](std::size_t at, std::size_t count) {
    std::string file = gz;
    for (std::size_t i = at; i < at + count; ++i) file[i] = static_cast<char>(file[i] ^ 0x24);
    return file;
  };
  const std::tuple<const char*, std::string, int> files[] = {
      {"nothing", gz, 0},
      {"the CRC-32", changed(gz.size() - 6, 1), 1},
      {"the length", changed(gz.size() - 3, 1), 1},
      {"a byte in a middle chunk", changed(gz.size() / 2 + 777, 1), 1},
      {"64 bytes in a later chunk", changed(gz.size() * 2 / 3, 64), 1},
      {"cut in a middle chunk", gz.substr(0, gz.size() / 2 + 1234), 1},
  };
  for (const auto& [damage, file, status] : files) {
    for (const GzipChunking* chunking : {&whole, &cutShort}) {
      for (std::size_t readBuffer : {std::size_t{997}, GenomeReader::kDefaultBufferSize}) {
        RunTuning tuning;
        tuning.readBuffer = readBuffer;
        tuning.threads = 1;
        const Outcome alone = searchBytes(file, file.size() + 1, settings, tuning, chunking);
        EXPECT_EQ(alone.status, status) << damage;
        for (unsigned threads : {2u, 3u, 8u}) {
          tuning.threads = threads;
          const Outcome outcome = searchBytes(file, file.size() + 1, settings, tuning, chunking);
          const std::string where = std::string(damage) + ", output room " +
                                    std::to_string(chunking->chunkOutput) + ", " + describe(tuning);
          EXPECT_EQ(outcome.status, alone.status) << where;
          EXPECT_EQ(outcome.errors, alone.errors) << where;
          EXPECT_TRUE(outcome.report == alone.report)
              << where << ": " << outcome.report.size() << " report bytes, not "
              << alone.report.size();
        }
      }
    }
  }
}

// When no thread can be started, or only some, the run does the work on those it has.
TEST(ThreadedRun, ThreadsThatCannotStartChangeNothing) {
  const std::string genome = support::genomeText(90'000, 5);
  SearchSettings settings = settingsFrom("g.fa out.pev 1 A 3\n");
  RunTuning tuning;
  tuning.readBuffer = 1000;
  tuning.threads = 1;
  const std::string expected = searchBytes(genome, genome.size() + 1, settings, tuning).report;
  for (int allowed : {0, 1, 2}) {
    support::LimitedThreads starter(allowed);
    tuning.threads = 8;
    tuning.starter = &starter;
    EXPECT_TRUE(searchBytes(genome, genome.size() + 1, settings, tuning).report == expected)
        << allowed << " threads started";
  }
}

// The row workers start at the first dense run. A genome whose only dense stretch is its end
// (a chunk of the matcher with fewer rows than the threshold until then) gives the report of
// one thread at every thread count, and leaves no thread running.
TEST(ThreadedRun, AFirstDenseRunAtTheEndGivesTheOneThreadReport) {
  std::string genome = ">sparse\n";
  for (int line = 0; line < 6000; ++line) {
    genome += line % 10 == 0 ? "CCGTCCGTTCGCATGCCGTC\n" : "CCGTCCGTTCGCTTGCCGTC\n";
    if (line % 2000 == 1999) genome += ">still sparse\n";
  }
  genome += ">dense\n";
  for (int line = 0; line < 3000; ++line) genome += "AACAGATTACAAAGCAAAGA\n";
  SearchSettings settings = settingsFrom("g.fa out.pev 1 A 3\n");
  RunTuning tuning;
  tuning.threads = 1;
  const Outcome alone = searchBytes(genome, genome.size() + 1, settings, tuning);
  for (unsigned threads : {2u, 3u, 8u}) {
    tuning.threads = threads;
    EXPECT_TRUE(searchBytes(genome, genome.size() + 1, settings, tuning).report == alone.report)
        << threads << " threads";
  }
}

}  // namespace
}  // namespace keydist
