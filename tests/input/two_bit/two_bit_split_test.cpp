// A 2bit genome searched as the tool searches it, split at its middle sequence between threads
// that each make and scan their own part's text: random genomes, and one of enough small
// sequences for the check to be shared too, give the plain model's report at 1, 2, 3 and 8
// threads and when no thread can be started; the later part's text is the whole text's tail from
// where the check placed it; damage is refused before any thread starts; and a read error in
// either part ends the report early with the reason one thread gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/genome_source.h"
#include "input/two_bit/two_bit_parts.h"
#include "run/run_search.h"
#include "support/drain.h"
#include "support/limited_threads.h"
#include "support/report_model.h"
#include "support/split_tuning.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::TwoBitSequence;

std::vector<TwoBitSequence> randomGenome(std::mt19937_64& random) {
  std::vector<TwoBitSequence> sequences(random() % 40);
  for (auto& sequence : sequences) {
    sequence.name = "s" + std::to_string(random() % 1000);
    const std::size_t size = random() % 4 == 0 ? random() % 20000 : random() % 300;
    for (std::size_t i = 0; i < size;) {
      const char* run = random() % 5 == 0 ? "Nn" : random() % 3 == 0 ? "acgt" : "ACGT";
      const std::size_t length = std::min<std::size_t>(size - i, 1 + random() % 90);
      const std::size_t kinds = std::strlen(run);
      for (std::size_t n = 0; n < length; ++n) sequence.bases += run[random() % kinds];
      i += length;
    }
  }
  return sequences;
}

// Many short sequences, as a scaffold assembly has: enough for the check to be shared.
std::vector<TwoBitSequence> scaffolds(std::mt19937_64& random) {
  std::vector<TwoBitSequence> sequences(9000);
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    sequences[i].name = "scaffold_" + std::to_string(i);
    for (std::size_t n = random() % 60; n > 0; --n) sequences[i].bases += "ACGTNacgt"[random() % 9];
  }
  return sequences;
}

SearchSettings settingsFor(std::string key, int recordLength) {
  SearchSettings settings;
  settings.genomePath = "g.2bit";
  settings.reportPath = "g.pev";
  settings.keyToken = key;
  settings.keyLength = static_cast<std::int32_t>(key.size());
  settings.recordLength = recordLength;
  return settings;
}

// Tiny sizes, every genome split.
RunTuning splitTuning(unsigned threads, std::size_t size, ThreadStarter& starter) {
  RunTuning tuning = support::splitTuning(threads, size);
  tuning.starter = &starter;
  return tuning;
}

struct Searched {
  bool scanned = false;
  std::string report;
  std::string failure;
};

Searched search(PositionedFile& file, const std::string& bytes, const SearchSettings& settings,
                const RunTuning& tuning) {
  MemorySource source(bytes);
  GenomeSource genome(source, tuning.compressedInput, &file, tuning.decodeWorkers(),
                      tuning.starter);
  EXPECT_EQ(genome.open(), GenomeSource::Opening::genome);
  MemorySink sink;
  const SearchEnd end = searchGenome(settings, genome, sink, tuning);
  EXPECT_TRUE(end.written);
  return {end.scanned, sink.bytes(), end.scanned ? "" : genome.failure()};
}

TEST(TwoBitSplit, RandomGenomesGiveTheModelsReportAtEveryThreadCount) {
  std::mt19937_64 random(2026);
  for (int round = 0; round < 32 / KEYDIST_SEED_SHARE; ++round) {
    const auto sequences = round % 8 == 7 ? scaffolds(random) : randomGenome(random);
    const std::string file = support::makeTwoBit(sequences).bytes;
    const std::string fasta = support::twoBitFasta(sequences);
    const SearchSettings settings = settingsFor(std::string("ACGTTGCA").substr(0, 1 + random() % 6),
                                                static_cast<int>(random() % 12));
    const std::string model = support::modelReport(fasta, settings.keyToken, settings.keyLength,
                                                   settings.recordLength, settings.genomePath);
    const std::size_t size = 1 + random() % 3000;
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      for (int allowed : {0, 8}) {
        support::LimitedThreads starter(allowed);
        MemoryPositionedFile positioned(file);
        const Searched got =
            search(positioned, file, settings, splitTuning(threads, size, starter));
        EXPECT_TRUE(got.scanned);
        EXPECT_TRUE(got.report == model) << "round " << round << ", " << threads << " threads, "
                                         << allowed << " allowed, size " << size;
      }
    }
  }
}

// The check tells where the meeting sequence's text begins; a source made from it reads on from
// there, whatever its read sizes: empty sequences and names of every length before it included.
TEST(TwoBitSplit, TheLaterPartsTextIsTheWholeTextsTail) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 40; ++round) {
    auto sequences = round % 4 == 3 ? scaffolds(random) : randomGenome(random);
    for (auto& sequence : sequences) {
      if (random() % 6 == 0) sequence.bases.clear();
      if (random() % 9 == 0) sequence.name = std::string(1 + random() % 255, 'n');
    }
    const std::string file = support::makeTwoBit(sequences).bytes;
    const std::string fasta = support::twoBitFasta(sequences);
    MemoryPositionedFile positioned(file);
    TwoBitSource checked(positioned, 1 + random() % 5000);
    ASSERT_TRUE(checked.check());
    const std::uint64_t start = checked.textBeforeMeeting();
    ASSERT_LE(start, fasta.size());
    EXPECT_EQ(start == 0, sequences.size() < 2) << "round " << round;
    if (start > 0) {
      EXPECT_EQ(fasta.substr(start - 1, 2), "\n>") << "round " << round;
    }
    MemoryPositionedFile other(file);
    TwoBitSource later(other, checked);
    const support::Drained tail = support::drain(later, 1 + random() % 70000);
    EXPECT_FALSE(tail.failed);
    EXPECT_TRUE(tail.bytes == fasta.substr(start)) << "round " << round;
  }
}

TEST(TwoBitSplit, DamageIsRefusedBeforeAnyThreadStarts) {
  support::TwoBitFile file = support::makeTwoBit({{"chr1", "ACGTNNNNacgt"}, {"chr2", "GATTACA"}});
  support::putWord(file.bytes, file.records[1] + 12, 3, support::ByteOrder::little);
  for (unsigned workers : {0u, 2u}) {
    support::LimitedThreads threads;
    MemorySource bytes(file.bytes);
    MemoryPositionedFile positioned(file.bytes);
    GenomeSource genome(bytes, 4096, &positioned, workers, &threads);
    EXPECT_EQ(genome.open(), GenomeSource::Opening::unreadable);
    EXPECT_EQ(genome.failure(),
              "damaged 2bit file: the reserved word of sequence 2 'chr2' is not zero");
    EXPECT_EQ(threads.running(), 0);
  }
}

// Once armed (after the check), fails every read that reaches byte `badFrom` or past it, as a bad
// sector met during the scan would; its other readers fail the same way.
class BadFrom final : public PositionedFile {
 public:
  BadFrom(const std::string& bytes, std::uint64_t badFrom, const std::atomic<bool>& armed)
      : memory_(bytes), badFrom_(badFrom), armed_(armed) {}
  std::uint64_t size() const override { return memory_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override {
    if (armed_ && offset + capacity > badFrom_ && offset < memory_.size()) {
      error_ = EIO;
      return -1;
    }
    return memory_.readAt(buffer, capacity, offset);
  }
  int error() const override { return error_; }
  std::unique_ptr<PositionedFile> anotherReader() override {
    return std::make_unique<BadFrom>(bytes(), badFrom_, armed_);
  }

 private:
  std::string bytes() {
    std::string all(memory_.size(), '\0');
    memory_.readAt(all.data(), all.size(), 0);
    return all;
  }
  MemoryPositionedFile memory_;
  std::uint64_t badFrom_;
  const std::atomic<bool>& armed_;
  int error_ = 0;
};

// A bad byte in the first part ends the report exactly where one thread's ends: that part is read
// as one thread reads it. One in the later part ends it with the same reason, some rows away
// perhaps, but always before the footer and never with a row the genome does not give.
TEST(TwoBitSplit, AReadErrorInEitherPartEndsTheReportEarlyWithOneThreadsReason) {
  std::mt19937_64 random(17);
  const auto sequences = scaffolds(random);
  const std::string file = support::makeTwoBit(sequences).bytes;
  const SearchSettings settings = settingsFor("ACG", 4);
  const std::string model =
      support::modelReport(support::twoBitFasta(sequences), "ACG", 3, 4, settings.genomePath);
  for (int step = 1; step < 12; ++step) {
    const std::uint64_t badFrom = file.size() * static_cast<std::uint64_t>(step) / 12;
    Searched runs[2];
    for (unsigned threads : {1u, 2u}) {
      std::atomic<bool> armed = false;
      BadFrom positioned(file, badFrom, armed);
      MemorySource source(file);
      support::LimitedThreads starter;
      RunTuning tuning = splitTuning(threads, 4096, starter);
      tuning.splitFindings = 4 << 10;
      GenomeSource genome(source, tuning.compressedInput, &positioned, tuning.decodeWorkers(),
                          tuning.starter);
      ASSERT_EQ(genome.open(), GenomeSource::Opening::genome);
      armed = true;
      MemorySink sink;
      const SearchEnd end = searchGenome(settings, genome, sink, tuning);
      runs[threads - 1] = {end.scanned, sink.bytes(), end.scanned ? "" : genome.failure()};
    }
    const std::string where = "bad from byte " + std::to_string(badFrom);
    for (const Searched& run : runs) {
      EXPECT_FALSE(run.scanned) << where;
      EXPECT_EQ(run.failure, std::strerror(EIO)) << where;
      EXPECT_LT(run.report.size(), model.size()) << where;
      EXPECT_EQ(model.compare(0, run.report.size(), run.report), 0) << where;
    }
    // The first part's records end where the middle sequence's begins.
    if (badFrom < support::makeTwoBit(sequences).records[sequences.size() / 2]) {
      EXPECT_TRUE(runs[0].report == runs[1].report) << where;
    }
  }
}

}  // namespace
}  // namespace keydist
