// The real reader, matcher and writer against the plain report model, on thousands of random
// genomes, key-strings and record lengths, with read buffers and source chunks from one byte up so
// lines, pieces and occurrences fall across every boundary. Some genomes reach the reader
// compressed (gzip, zstd, xz, bzip2 or bgzip, the last inflated by 0 to 2 worker threads), in
// one part or several. Rows are formatted on the scan's thread, or by 1, 2, 3 or 8 row workers.
// Genomes as the tools that write parallel-decodable files make them (threaded xz, pzstd, bzip2
// and lbzip2) are decoded at 1, 2, 3 and 8 threads. The reports must agree byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "input/genome_source.h"
#include "run/run_search.h"
#include "support/bgzf_maker.h"
#include "support/compress_maker.h"
#include "support/counts_recorder.h"
#include "support/gzip_maker.h"
#include "support/gzip_tools.h"
#include "support/report_model.h"
#include "support/split_tuning.h"

namespace keydist {

// Names the engine in test output rather than its bytes.
void PrintTo(Engine engine, std::ostream* out) {
  *out << engineName(engine);
}

namespace {

class GenomeMaker {
 public:
  explicit GenomeMaker(std::uint64_t seed) : random_(seed) {}

  std::string genome() {
    alphabet_ = pick({"ACGT", "AC", "A", "ACGTacgtNn", "ACGTNRYrykxu", "aaaacccgggtttnN"});
    std::string text;
    for (int lines = below(40); lines > 0; --lines) {
      int kind = below(100);
      if (kind < 15) {
        text += '>' + bytes(" abcXYZ|:;.~{}\t\x80\xff>ACGT");
      } else if (kind < 80) {
        text += bytes(alphabet_);
      } else if (kind < 88) {
        text += bytes(" 0123456789*-;>\r" + alphabet_);
      } else if (kind < 94) {
        text += ';' + bytes("ACGT comment");
      }
      text += below(10) == 0 ? "\r\n" : "\n";
    }
    if (!text.empty() && below(3) == 0) text.pop_back();  // no line feed at the end
    return text;
  }

  // Taken from the genome's bases now and then, so that occurrences are common.
  std::string keyString(const std::string& genome) {
    int length = pick({1, 1, 2, 2, 3, 3, 4, 5, 7, 12, 64});
    std::string bases;
    for (char c : genome) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (std::string_view("ACGTN").find(c) != std::string_view::npos) bases += c;
    }
    if (bases.size() >= static_cast<std::size_t>(length) && below(2) == 0) {
      return bases.substr(below(static_cast<int>(bases.size()) - length + 1), length);
    }
    std::string key;
    for (int i = 0; i < length; ++i) key += "ACGTN"[below(alphabet_ == "A" ? 1 : 5)];
    return key;
  }

  int recordLength() { return pick({0, 1, 2, 3, 5, 10, 80, 300}); }
  std::size_t size() {
    return pick<std::size_t>(
        {1, 2, 3, 7, 31, 33, 64, 65, 100, 254, 255, 256, 257, 1000, 4096, 1 << 16});
  }
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

 private:
  template <typename T>
  T pick(std::initializer_list<T> options) {
    return options.begin()[below(static_cast<int>(options.size()))];
  }

  // Mostly short lines, often right around the 255-byte piece length, now and then very long.
  std::string bytes(const std::string& from) {
    int length = pick({below(12), below(80), 253 + below(5), 508 + below(5), below(1200)});
    std::string text;
    for (int i = 0; i < length; ++i) text += from[below(static_cast<int>(from.size()))];
    return text;
  }

  std::mt19937_64 random_;
  std::string alphabet_;
};

// The genome as each compressor writes it, one member, frame or stream per piece between the
// cuts; `level` is 0 to 3.
struct Compressor {
  const char* name;
  std::string (*compress)(std::string_view data, const std::vector<std::size_t>& cuts, int level);
};
const Compressor kCompressors[] = {
    {"gzip", [](std::string_view data, const std::vector<std::size_t>& cuts,
                int level) { return support::gzipMembers(data, cuts, level); }},
    {"zstd", [](std::string_view data, const std::vector<std::size_t>& cuts,
                int level) { return support::zstdFrames(data, cuts, level + 1, level % 2 == 0); }},
    {"xz", [](std::string_view data, const std::vector<std::size_t>& cuts,
              int level) { return support::xzStreams(data, cuts, 0, level % 2 ? 4 : 1); }},
    {"bzip2", [](std::string_view data, const std::vector<std::size_t>& cuts,
                 int level) { return support::bzip2Streams(data, cuts, level + 1); }},
    // Blocks from a few bytes, so a line or an occurrence spans several, to bgzip's own size.
    {"bgzf",
     [](std::string_view data, const std::vector<std::size_t>& cuts, int level) {
       const std::size_t blockSizes[] = {3, 50, 1000, 65280};
       return support::bgzfBlocks(data, cuts, blockSizes[level], level);
     }},
};
constexpr std::size_t kBgzf = std::size(kCompressors) - 1;

// How the genome reaches the engine: the source's chunks, the reader's buffer, the matcher's.
struct Sizes {
  std::size_t sourceChunk;
  std::size_t readBuffer;
  std::size_t matcherChunk;
};

// How the writer formats rows: all on the scan's thread (no workers), or with row workers that
// take runs of a row or two into segments of a few hundred bytes, so that a job starts, fills
// and ends at every kind of place in the report.
struct Writing {
  unsigned workers = 0;
  DenseRowSettings dense{};
};

// `file` holds the genome as the tool would find it on disk: plain or compressed; compressed data
// is decompressed by `decodeWorkers` threads. With an observer the scan is the watched one the
// terminal's progress line uses.
// An ordinary gzip file is cut into chunks as `chunking` says.
std::string realReport(const std::string& file, const SearchSettings& settings, Engine engine,
                       Sizes sizes, ScanObserver* observer = nullptr, Writing writing = {},
                       unsigned decodeWorkers = 0, const GzipChunking* chunking = nullptr) {
  MemorySource source(file, sizes.sourceChunk);
  MemoryPositionedFile positioned(file);  // as for a regular file: xz blocks decode threaded
  GenomeSource genome(source, sizes.sourceChunk, &positioned, decodeWorkers, &systemThreads(),
                      chunking ? *chunking : GzipChunking{});
  MemorySink sink;
  GenomeReader reader(genome, sizes.readBuffer, engine);
  // The smallest writer buffer flushes most often, and thousands of 1 MiB buffers would cost the
  // sanitizer build most of this suite's time.
  std::optional<ReportWriter> writer;
  if (writing.workers == 0) {
    writer.emplace(sink, settings.recordLength, ReportWriter::kMinBufferSize);
  } else {
    writer.emplace(sink, settings.recordLength, writing.workers, systemThreads(), writing.dense);
  }
  EXPECT_TRUE(writeReport(settings, reader, *writer, engine, sizes.matcherChunk, observer));
  // The workers start at the first dense run, if there is one.
  if (writer->rowWorkers() != 0) {
    EXPECT_EQ(writer->rowWorkers(), writing.workers);
  }
  EXPECT_TRUE(writer->flush());
  return sink.bytes();
}

// Dense settings that cross every hand-over: a threshold of one to three rows, and segments
// from the smallest the writer takes (four rows' room) to a few kilobytes.
DenseRowSettings tinyDense(std::uint64_t pick) {
  const std::size_t segmentSizes[] = {1, 600, 2048, 8192};
  return {1 + pick % 3, segmentSizes[pick / 3 % 4]};
}

// The first byte where the reports part, with some context, instead of two whole reports.
std::string firstDifference(const std::string& real, const std::string& model) {
  std::size_t at = 0;
  while (at < real.size() && at < model.size() && real[at] == model[at]) ++at;
  std::size_t from = at < 80 ? 0 : at - 80;
  return "reports differ at byte " + std::to_string(at) +
         "\n  real:  " + ::testing::PrintToString(real.substr(from, 160)) +
         "\n  model: " + ::testing::PrintToString(model.substr(from, 160));
}

// Every `seedStep`th random genome; under the sanitizers, which run it many times slower, a
// further share of those (the seeds left out there still run in the plain build).
void checkRandomGenomes(Engine engine, unsigned workers, std::uint64_t seedStep) {
  seedStep *= KEYDIST_SEED_SHARE;
  for (std::uint64_t seed = 1; seed <= 3000; seed += seedStep) {
    GenomeMaker maker(seed);
    std::string genome = maker.genome();
    SearchSettings settings;
    settings.genomePath = "random.fa";
    settings.reportPath = "random.pev";
    std::string key = maker.keyString(genome);
    settings.keyLength = static_cast<std::int32_t>(key.size());
    settings.keyToken = key + (maker.below(8) == 0 ? "xyz" : "");
    settings.recordLength = maker.recordLength();

    Sizes sizes{maker.size(), maker.size(), maker.size()};
    std::vector<std::size_t> cuts;
    // Every fifth genome comes compressed, by each compressor in turn.
    const Compressor* compressor =
        seed % 5 == 0 ? &kCompressors[seed / 5 % std::size(kCompressors)] : nullptr;
    for (int n = compressor ? maker.below(4) : 0; n > 0; --n) {
      cuts.push_back(static_cast<std::size_t>(maker.below(static_cast<int>(genome.size()) + 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    std::string file = compressor ? compressor->compress(genome, cuts, maker.below(4)) : genome;
    // Every other genome is watched: the same report, and the counts the model gives.
    support::CountsRecorder recorder;
    const Writing writing{workers, tinyDense(seed)};
    const auto decodeWorkers = static_cast<unsigned>(seed / 5 % 3);
    std::string real = realReport(file, settings, engine, sizes,
                                  seed % 2 == 0 ? &recorder : nullptr, writing, decodeWorkers);
    std::string model = support::modelReport(genome, settings.keyToken, settings.keyLength,
                                             settings.recordLength, settings.genomePath);
    if (seed % 2 == 0) {
      const support::ModelCounts counts = support::modelCounts(genome, key);
      EXPECT_EQ(recorder.stops, 1) << "seed " << seed;
      EXPECT_FALSE(recorder.outOfOrder) << "seed " << seed;
      EXPECT_EQ(recorder.last.bases, counts.bases) << "seed " << seed;
      EXPECT_EQ(recorder.last.occurrences, counts.occurrences) << "seed " << seed;
      EXPECT_EQ(recorder.last.contigs, counts.contigs) << "seed " << seed;
    }
    if (real != model) {
      ADD_FAILURE() << "seed " << seed << ", key-string " << key << ", R " << settings.recordLength
                    << ", genome of " << genome.size() << " bytes, sizes " << sizes.sourceChunk
                    << "/" << sizes.readBuffer << "/" << sizes.matcherChunk
                    << (compressor ? std::string(", ") + compressor->name + " in " +
                                         std::to_string(cuts.size() + 1) + " parts, " +
                                         std::to_string(decodeWorkers) + " decode workers"
                                   : "")
                    << ", " << workers << " row workers\n"
                    << firstDifference(real, model);
      return;
    }
  }
}

// One genome through every read buffer size from 1 to 300 bytes (every `bufferStep`th) and
// matcher chunks around the vector step lengths, so that lines, headers and occurrences meet
// every boundary at every offset. A dense key-string ("A"), an ordinary one and a long one taken
// from the genome.
void checkEverySize(Engine engine, unsigned workers, std::size_t bufferStep) {
  const std::string genome = ">chr1 first\n" + std::string(70, 'A') + "cgtACGTAacgt\n" +
                             "ACGTACGTNNNNacgtACGTAAAAcccc\r\n>chr2\r\nTTTTACGTA\n\n" +
                             std::string(130, 'g') + "ACGTA" + std::string(200, 'A') + "\n>" +
                             std::string(300, 'h') + "\nACGTAC";
  // Each compressor's bytes meet the reader's buffer at every offset too, on one chunk size each.
  const std::size_t compressedChunks[] = {33, 65, 64, 32, 3};
  std::vector<std::string> compressed;
  for (const Compressor& compressor : kCompressors) {
    compressed.push_back(compressor.compress(genome, {100, 100, 401}, 1));
  }
  for (std::string key :
       {std::string("A"), std::string("ACGTA"), std::string("GACGTA") + std::string(58, 'A')}) {
    SearchSettings settings;
    settings.genomePath = "sweep.fa";
    settings.keyToken = key;
    settings.keyLength = static_cast<std::int32_t>(key.size());
    settings.recordLength = 7;
    const std::string model = support::modelReport(genome, key, settings.keyLength,
                                                   settings.recordLength, settings.genomePath);
    for (std::size_t buffer = 1; buffer <= 300; buffer += bufferStep) {
      for (std::size_t chunk : {1, 3, 32, 33, 64, 65, 4096}) {
        for (std::size_t i = 0; i <= compressed.size(); ++i) {
          const bool plain = i == compressed.size();
          if (!plain && chunk != compressedChunks[i]) continue;
          const std::string& file = plain ? genome : compressed[i];
          // Bgzip data on two workers here, on none and one in the random genomes.
          std::string real = realReport(file, settings, engine, {buffer, buffer, chunk}, nullptr,
                                        {workers, tinyDense(buffer + chunk)}, i == kBgzf ? 2 : 0);
          if (real != model) {
            ADD_FAILURE() << "key-string " << key << ", buffer " << buffer << ", chunk " << chunk
                          << ", " << (plain ? "plain" : kCompressors[i].name) << ", " << workers
                          << " row workers\n"
                          << firstDifference(real, model);
            return;
          }
        }
      }
    }
  }
}

// The number of bases in each row of `genome`'s report for `key`: the series the rows show up
// to R of, straight from the rules (rows start at 1 and at every occurrence after it).
std::vector<std::int64_t> seriesLengths(const std::string& genome, const std::string& key) {
  std::string bases;
  bool header = false, lineStart = true;
  for (char c : genome) {
    if (lineStart) header = c == '>';
    lineStart = c == '\n';
    if (header) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') bases += c;
  }
  std::vector<std::int64_t> lengths;
  std::size_t open = 0;
  for (std::size_t i = 1; i + key.size() <= bases.size(); ++i) {
    if (bases.compare(i, key.size(), key) == 0) {
      lengths.push_back(static_cast<std::int64_t>(i - open));
      open = i;
    }
  }
  lengths.push_back(static_cast<std::int64_t>(bases.size() - open));
  return lengths;
}

// R of 1, 2 and 3, and R equal to a row's series, one less and one more, for rows of every
// length: rows cut at R and rows shown whole, side by side, on the scan's thread and on workers.
void checkRecordLengthsAroundRows(Engine engine) {
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    GenomeMaker maker(seed * 7919);
    const std::string genome = maker.genome();
    const std::string key = maker.keyString(genome);
    const std::vector<std::int64_t> lengths = seriesLengths(genome, key);
    std::vector<std::int32_t> recordLengths = {1, 2, 3};
    for (int pick = 0; pick < 2; ++pick) {
      const auto length = static_cast<std::int32_t>(
          std::min<std::int64_t>(lengths[maker.below(static_cast<int>(lengths.size()))], 20001));
      for (std::int32_t r : {length - 1, length, length + 1}) {
        if (r >= 0 && r <= 20000) recordLengths.push_back(r);
      }
    }
    SearchSettings settings;
    settings.genomePath = "rows.fa";
    settings.keyToken = key;
    settings.keyLength = static_cast<std::int32_t>(key.size());
    for (std::int32_t r : recordLengths) {
      settings.recordLength = r;
      const std::string model =
          support::modelReport(genome, key, settings.keyLength, r, settings.genomePath);
      const Sizes sizes{maker.size(), maker.size(), maker.size()};
      for (unsigned workers : {0u, 2u}) {
        const std::string real =
            realReport(genome, settings, engine, sizes, nullptr, {workers, tinyDense(seed)});
        if (real != model) {
          ADD_FAILURE() << "seed " << seed << ", key-string " << key << ", R " << r << ", "
                        << workers << " row workers\n"
                        << firstDifference(real, model);
          return;
        }
      }
    }
  }
}

// A search of `genomePath` for `key`, with a record length of the maker's.
SearchSettings randomSettings(GenomeMaker& maker, std::string genomePath, const std::string& key) {
  SearchSettings settings;
  settings.genomePath = std::move(genomePath);
  settings.keyToken = key;
  settings.keyLength = static_cast<std::int32_t>(key.size());
  settings.recordLength = maker.recordLength();
  return settings;
}

// A plain genome file split into a part per thread, each part read and scanned by a thread of
// its own, through the whole search with tiny parts, buffers and findings queues: the model's
// report, and the model's counts to a watcher.
void checkSplitScan(unsigned threads, std::uint64_t seedStep) {
  seedStep *= KEYDIST_SEED_SHARE;
  for (std::uint64_t seed = 1; seed <= 3000; seed += seedStep) {
    GenomeMaker maker(seed * 31337);
    const std::string genome = maker.genome();
    const std::string key = maker.keyString(genome);
    SearchSettings settings = randomSettings(maker, "split.fa", key);
    settings.reportPath = "split.pev";
    const RunTuning tuning = support::splitTuning(threads, maker.size());
    MemorySource source(genome, maker.size());
    MemoryPositionedFile positioned(genome);
    GenomeSource opened(source, tuning.compressedInput, &positioned);
    MemorySink sink;
    support::CountsRecorder recorder;
    const SearchEnd end = searchGenome(settings, opened, sink, tuning, &recorder);
    const std::string model = support::modelReport(genome, key, settings.keyLength,
                                                   settings.recordLength, settings.genomePath);
    const support::ModelCounts counts = support::modelCounts(genome, key);
    EXPECT_TRUE(end.scanned && end.written) << "seed " << seed;
    EXPECT_EQ(end.bases.bases, counts.bases) << "seed " << seed;
    EXPECT_EQ(recorder.stops, 1) << "seed " << seed;
    EXPECT_FALSE(recorder.outOfOrder) << "seed " << seed;
    EXPECT_EQ(recorder.last.bases, counts.bases) << "seed " << seed;
    EXPECT_EQ(recorder.last.occurrences, counts.occurrences) << "seed " << seed;
    EXPECT_EQ(recorder.last.contigs, counts.contigs) << "seed " << seed;
    if (sink.bytes() != model) {
      ADD_FAILURE() << "seed " << seed << ", key-string " << key << ", R " << settings.recordLength
                    << ", genome of " << genome.size() << " bytes, " << threads
                    << " threads, read buffer " << tuning.readBuffer << "\n"
                    << firstDifference(sink.bytes(), model);
      return;
    }
  }
}

class DifferentialSplit : public ::testing::TestWithParam<unsigned> {};

TEST_P(DifferentialSplit, SplitScanGivesTheModelsReport) {
  checkSplitScan(GetParam(), GetParam() == 2 ? 4 : 12);
}

INSTANTIATE_TEST_SUITE_P(Threads, DifferentialSplit, ::testing::Values(2u, 3u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "threads"; });

// A file as a tool writes it, one run of the tool per piece between the cuts, one after another;
// nothing when the tool is not installed. Work units are made far smaller than the tools' own
// (xz blocks of a few hundred bytes), so that a genome of a few kilobytes spans many of them.
using ToolMaker =
    std::function<std::optional<std::string>(std::string_view, const std::vector<std::size_t>&)>;

ToolMaker eachPieceThrough(std::string command, std::string between = {}) {
  return [command, between](std::string_view genome, const std::vector<std::size_t>& cuts) {
    std::optional<std::string> file = std::string();
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size() && file; ++i) {
      const std::size_t to = i < cuts.size() ? cuts[i] : genome.size();
      std::optional<std::string> part =
          support::throughTool(command, genome.substr(from, to - from));
      if (!part) return part;
      *file += (i > 0 ? between : std::string()) + *part;
      from = to;
    }
    return file;
  };
}

const std::pair<const char*, ToolMaker> kToolMakers[] = {
    {"xz -T1", eachPieceThrough("xz -T1 --block-size=300 -c")},
    {"xz -T2", eachPieceThrough("xz -1 -T2 --block-size=500 -c")},
    {"xz -T4 padded",
     eachPieceThrough("xz -T4 --block-size=200 -C crc32 -c", support::xzPadding(8))},
};

// Each random genome through one of the tools, decoded by 0, 1, 2 and 7 workers beside the
// reading thread: the model's report every time.
TEST(DifferentialDecodeWorkers, ToolMadeFilesGiveTheModelsReportAtEveryThreadCount) {
  for (std::uint64_t seed = 1; seed <= 60; seed += KEYDIST_SEED_SHARE) {
    GenomeMaker maker(seed * 104729);
    const std::string genome = maker.genome();
    const std::string key = maker.keyString(genome);
    const SearchSettings settings = randomSettings(maker, "tool.fa", key);
    std::vector<std::size_t> cuts;
    for (int n = maker.below(4); n > 0; --n) {
      cuts.push_back(static_cast<std::size_t>(maker.below(static_cast<int>(genome.size()) + 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    const auto& [tool, make] = kToolMakers[seed % std::size(kToolMakers)];
    const std::optional<std::string> file = make(genome, cuts);
    if (!file) continue;  // that tool is not installed; install-packages brings it
    const std::string model = support::modelReport(genome, key, settings.keyLength,
                                                   settings.recordLength, settings.genomePath);
    const Sizes sizes{maker.size(), maker.size(), maker.size()};
    for (unsigned workers : {0u, 1u, 2u, 7u}) {
      const std::string real =
          realReport(*file, settings, bestEngine(), sizes, nullptr, {}, workers);
      if (real != model) {
        ADD_FAILURE() << "seed " << seed << ", " << tool << " in " << cuts.size() + 1 << " parts, "
                      << workers << " decode workers, key-string " << key << ", sizes "
                      << sizes.sourceChunk << "/" << sizes.readBuffer << "\n"
                      << firstDifference(real, model);
        return;
      }
    }
  }
}

class Differential : public ::testing::TestWithParam<Engine> {};

TEST_P(Differential, RealReportEqualsTheModelOnRandomGenomes) {
  checkRandomGenomes(GetParam(), 0, 1);
}

TEST_P(Differential, EveryBufferAndChunkSizeGivesTheSameReport) {
  checkEverySize(GetParam(), 0, 1);
}

TEST_P(Differential, RecordLengthsAroundEachRowsSeries) {
  checkRecordLengthsAroundRows(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Engines, Differential, ::testing::ValuesIn(availableEngines()),
                         [](const auto& info) { return std::string(engineName(info.param)); });

// The same with rows formatted by worker threads; the many-thread cases on a share of the
// genomes and sizes, as this suite also runs under the thread sanitizer.
class DifferentialRowWorkers : public ::testing::TestWithParam<unsigned> {};

// Every how many seeds and buffer sizes a worker count takes.
std::uint64_t stepFor(unsigned workers, std::uint64_t fewest) {
  return workers == 1 ? fewest : workers == 2 ? fewest + 2 : workers == 3 ? 4 * fewest : 8 * fewest;
}

TEST_P(DifferentialRowWorkers, RealReportEqualsTheModelOnRandomGenomes) {
  checkRandomGenomes(bestEngine(), GetParam(), stepFor(GetParam(), 3));
}

TEST_P(DifferentialRowWorkers, EveryBufferAndChunkSizeGivesTheSameReport) {
  checkEverySize(bestEngine(), GetParam(), stepFor(GetParam(), 3));
}

INSTANTIATE_TEST_SUITE_P(Workers, DifferentialRowWorkers, ::testing::Values(1u, 2u, 3u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "workers"; });

// Ordinary gzip files as the common compressors write them (one member, or two by different
// ones), with long runs of N and soft-masked stretches, read in chunks of a few dozen to a few
// thousand bytes, so chunk edges fall inside blocks, on block edges, inside stored blocks and
// inside back-references, at 1, 2, 3 and 8 threads. Each chunk's decoding stops after a few
// kilobytes too, so the reading thread takes over inside blocks.
class DifferentialParallelGzip : public ::testing::TestWithParam<unsigned> {};

struct CompressedGenome {
  std::string genome, name, file;
};

const std::vector<CompressedGenome>& compressedGenomes() {
  static const std::vector<CompressedGenome> files = [] {
    std::vector<CompressedGenome> result;
    for (std::uint64_t seed : {1, 2}) {
      const std::string genome = support::maskedGenome(seed == 1 ? 150'000 : 30'000, seed);
      for (const support::GzipTool& tool : support::gzipTools()) {
        if (tool.slow && genome.size() > 50'000) continue;
        result.push_back({genome, tool.name, support::compressWith(tool, genome)});
      }
      const std::size_t cut = genome.size() / 3;
      result.push_back({genome, "gzip -6 then igzip -1",
                        support::compressWith(support::gzipTools()[1], genome.substr(0, cut)) +
                            support::compressWith(support::gzipTools()[4], genome.substr(cut))});
    }
    return result;
  }();
  return files;
}

TEST_P(DifferentialParallelGzip, EveryCompressorGivesTheModelsReport) {
  const unsigned decodeWorkers = GetParam() - 1;
  // Under the sanitizers, every KEYDIST_SEED_SHARE-th file.
  for (std::size_t i = 0; i < compressedGenomes().size(); i += KEYDIST_SEED_SHARE) {
    const CompressedGenome& compressed = compressedGenomes()[i];
    GenomeMaker maker(compressed.file.size());
    SearchSettings settings;
    settings.genomePath = "real.fa.gz";
    const std::string key = maker.keyString(compressed.genome);
    settings.keyToken = key;
    settings.keyLength = static_cast<std::int32_t>(key.size());
    settings.recordLength = maker.recordLength();
    const std::string model = support::modelReport(compressed.genome, key, settings.keyLength,
                                                   settings.recordLength, settings.genomePath);
    // Chunks that never lose their placeholders, and chunks going on in ISA-L after a byte
    // without one, after a few hundred and after the whole window.
    for (const GzipChunking chunking : {GzipChunking{61, 3000, 2, 1, 4096, 1 << 30},
                                        GzipChunking{1500, 1 << 16, 2, 1, 4096, 30'000},
                                        GzipChunking{61, 3000, 2, 1, 4096, 1 << 30, 1},
                                        GzipChunking{1500, 1 << 16, 2, 1, 4096, 1 << 30, 300},
                                        GzipChunking{9000, 1 << 18, 2, 1, 4096, 1 << 30}}) {
      const std::string real =
          realReport(compressed.file, settings, bestEngine(), {4096, 4096, 4096}, nullptr, {},
                     decodeWorkers, &chunking);
      if (real != model) {
        ADD_FAILURE() << compressed.name << ", genome of " << compressed.genome.size()
                      << " bytes, chunks of " << chunking.chunkSize << ", " << GetParam()
                      << " threads\n"
                      << firstDifference(real, model);
        return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, DifferentialParallelGzip, ::testing::Values(1u, 2u, 3u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "threads"; });

}  // namespace
}  // namespace keydist
