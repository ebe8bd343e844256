// Every report file a name can ask for (PEV or BED, plain, BGZF or zstd) from random genomes of
// many contigs, held against the plain model: contigs of no base and of one, the key-string
// across every junction, bases before the first header, soft-masked stretches and runs of N, as
// FASTA and as 2bit, at 1, 2, 3 and 8 threads, with compressed blocks from a few bytes up. A
// compressed report must decode, with the formats' own libraries, to the plain one's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "input/genome_source.h"
#include "run/run_search.h"
#include "support/report_decoders.h"
#include "support/report_model.h"
#include "support/split_tuning.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

struct ContigGenome {
  std::string key;
  std::string before;  // bases before the first header (none in a 2bit file)
  std::vector<support::TwoBitSequence> contigs;
};

class ContigMaker {
 public:
  explicit ContigMaker(std::uint64_t seed) : random_(seed) {}

  ContigGenome genome() {
    ContigGenome genome;
    const int length = pick({1, 2, 3, 5, 12});
    for (int i = 0; i < length; ++i) genome.key += "ACGTN"[below(i % 4 == 3 ? 5 : 4)];
    if (below(3) == 0) genome.before = bases(below(30), genome.key);
    for (int count = below(9); count > 0; --count) {
      const int size = pick({0, 0, 1, 1, 2, length - 1, length, below(60), below(400)});
      genome.contigs.push_back(
          {"chr" + std::to_string(genome.contigs.size()) + (below(3) == 0 ? "_random" : ""),
           bases(size, genome.key)});
    }
    // The key-string across every junction long enough on both sides, cut at a random base.
    for (std::size_t i = 0; i + 1 < genome.contigs.size() && length > 1; ++i) {
      std::string& left = genome.contigs[i].bases;
      std::string& right = genome.contigs[i + 1].bases;
      const int cut = 1 + below(length - 1);
      if (static_cast<int>(left.size()) < cut || static_cast<int>(right.size()) < length - cut) {
        continue;
      }
      left.replace(left.size() - cut, cut, soft(genome.key.substr(0, cut)));
      right.replace(0, length - cut, genome.key.substr(cut));
    }
    return genome;
  }

  // FASTA text: headers with a description now and then, lines of a random width.
  std::string fasta(const ContigGenome& genome) {
    std::string text = genome.before.empty() ? "" : genome.before + "\n";
    for (const auto& contig : genome.contigs) {
      text += ">" + contig.name + (below(2) == 0 ? " some description\n" : "\n");
      const std::size_t width = pick<std::size_t>({1, 7, 60, 1000});
      for (std::size_t at = 0; at < contig.bases.size(); at += width) {
        text += contig.bases.substr(at, width) + (below(8) == 0 ? "\r\n" : "\n");
      }
    }
    return text;
  }

  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

 private:
  template <typename T>
  T pick(std::initializer_list<T> options) {
    return options.begin()[below(static_cast<int>(options.size()))];
  }

  std::string soft(std::string bases) {
    if (below(2) == 0) {
      for (char& c : bases) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return bases;
  }

  // Bases with the key-string dropped in, soft-masked stretches and runs of N.
  std::string bases(int size, const std::string& key) {
    std::string text;
    while (static_cast<int>(text.size()) < size) {
      const int kind = below(10);
      if (kind == 0) {
        text += std::string(1 + below(20), 'N');
      } else if (kind < 3) {
        text += soft(key);
      } else {
        std::string run;
        for (int n = 1 + below(25); n > 0; --n) run += "ACGT"[below(4)];
        text += soft(run);
      }
    }
    text.resize(static_cast<std::size_t>(size));
    return text;
  }

  std::mt19937_64 random_;
};

const char* const kNames[] = {"r.pev", "r.pev.gz", "r.pev.zst", "r.bed", "r.bed.gz", "r.bed.zst"};

// The report file `name` asks for, as a run on `threads` threads writes it from `file`.
std::string reportFile(const std::string& file, const std::string& name, const std::string& key,
                       unsigned threads, std::size_t size, std::int64_t* leftOut) {
  SearchSettings settings;
  settings.genomePath = "g.fa";
  settings.reportPath = name;
  settings.keyToken = key;
  settings.keyLength = static_cast<std::int32_t>(key.size());
  settings.recordLength = 5;
  // Every other size, a plain or 2bit genome in a part per thread.
  RunTuning tuning = size % 2 == 1 ? support::splitTuning(threads, size) : RunTuning{};
  tuning.threads = threads;
  tuning.readBuffer = size;
  tuning.matcherChunk = size;
  tuning.dense = {1 + size % 3, 600};
  tuning.reportBlock = size * 7;
  MemorySource source(file, size);
  MemoryPositionedFile positioned(file);
  GenomeSource genome(source, tuning.compressedInput, &positioned, tuning.decodeWorkers(),
                      tuning.starter);
  EXPECT_EQ(genome.open(), GenomeSource::Opening::genome);
  MemorySink sink;
  const SearchEnd end = searchGenome(settings, genome, sink, tuning);
  EXPECT_TRUE(end.scanned && end.written) << name;
  EXPECT_EQ(end.leftOutOfBed.has_value(), name.find(".bed") != std::string::npos) << name;
  if (leftOut && end.leftOutOfBed) *leftOut = *end.leftOutOfBed;
  return sink.bytes();
}

std::optional<std::string> decoded(const std::string& name, const std::string& bytes) {
  if (name.ends_with(".gz")) {
    if (!support::isBgzf(bytes)) return std::nullopt;
    return support::gunzipAll(bytes);
  }
  if (name.ends_with(".zst")) return support::unzstdAll(bytes);
  return bytes;
}

class DifferentialReportFiles : public ::testing::TestWithParam<unsigned> {};

TEST_P(DifferentialReportFiles, EveryNameGivesTheModelsBytes) {
  const unsigned threads = GetParam();
  const std::uint64_t step = (threads == 8 ? 4 : 1) * KEYDIST_SEED_SHARE;
  for (std::uint64_t seed = 1; seed <= 300; seed += step) {
    ContigMaker maker(seed);
    ContigGenome genome = maker.genome();
    const bool twoBit = seed % 3 == 0;
    if (twoBit) genome.before.clear();
    const std::string text =
        twoBit ? support::twoBitFasta(genome.contigs, 50) : maker.fasta(genome);
    const std::string file = twoBit ? support::makeTwoBit(genome.contigs).bytes : text;
    const std::string pev = support::modelReport(text, genome.key, genome.key.size(), 5, "g.fa");
    const support::ModelBed bed = support::modelBed(text, genome.key);
    const std::size_t size = 1 + static_cast<std::size_t>(maker.below(300));
    for (const std::string name : kNames) {
      std::int64_t leftOut = -1;
      const std::string bytes = reportFile(file, name, genome.key, threads, size, &leftOut);
      const bool isBed = name.find(".bed") != std::string::npos;
      const std::optional<std::string> plain = decoded(name, bytes);
      const std::string where = "seed " + std::to_string(seed) + (twoBit ? ", 2bit, " : ", ") +
                                name + ", key-string " + genome.key + ", size " +
                                std::to_string(size);
      ASSERT_TRUE(plain.has_value()) << where << ": no whole stream";
      ASSERT_EQ(*plain, isBed ? bed.lines : pev) << where;
      if (isBed) {
        ASSERT_EQ(leftOut, bed.leftOut) << where;
      }
      // A zstd report is the very bytes of one thread's. (A BGZF one is held to its text only:
      // ISA-L's deflate may pick other matches for a block from one process to the next.)
      if (threads > 1 && name.ends_with(".zst")) {
        ASSERT_EQ(bytes, reportFile(file, name, genome.key, 1, size, nullptr)) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, DifferentialReportFiles, ::testing::Values(1u, 2u, 3u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "threads"; });

}  // namespace
}  // namespace keydist
