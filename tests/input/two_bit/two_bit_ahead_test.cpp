// A 2bit genome opened as the tool opens it, its text made on a worker thread beside the scan when
// its records are short: random genomes, and one of enough small sequences for the check to be
// shared, give the plain model's report of their FASTA text with no worker, with workers, and
// when no thread can be started; a damaged file is refused the same way before the text's thread starts, and a read
// that fails during the scan ends the text at the same byte with the same reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/genome_source.h"
#include "input/read_ahead_source.h"
#include "run/run_search.h"
#include "support/drain.h"
#include "support/limited_threads.h"
#include "support/report_model.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::TwoBitSequence;

std::vector<TwoBitSequence> randomGenome(std::mt19937_64& random) {
  std::vector<TwoBitSequence> sequences(random() % 40);
  for (auto& sequence : sequences) {
    sequence.name = "s" + std::to_string(random() % 1000);
    const std::size_t size = random() % 4 == 0 ? random() % 200000 : random() % 300;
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

struct Opened {
  explicit Opened(const std::string& file, unsigned workers, ThreadStarter& threads)
      : bytes(file), positioned(file), genome(bytes, 4096, &positioned, workers, &threads) {}
  MemorySource bytes;
  MemoryPositionedFile positioned;
  GenomeSource genome;
};

TEST(TwoBitAhead, RandomGenomesGiveTheModelsReportWithAndWithoutWorkers) {
  std::mt19937_64 random(2026);
  for (int round = 0; round < 24 / KEYDIST_SEED_SHARE; ++round) {
    const auto sequences = randomGenome(random);
    const std::string file = support::makeTwoBit(sequences).bytes;
    const std::string fasta = support::twoBitFasta(sequences);
    SearchSettings settings;
    settings.genomePath = "random.2bit";
    settings.keyToken = std::string("ACGTTGCA").substr(0, 1 + random() % 6);
    settings.keyLength = static_cast<std::int32_t>(settings.keyToken.size());
    settings.recordLength = static_cast<int>(random() % 12);
    const std::string model = support::modelReport(fasta, settings.keyToken, settings.keyLength,
                                                   settings.recordLength, settings.genomePath);
    for (unsigned workers : {0u, 1u, 2u}) {
      for (int allowed : {0, 1}) {
        support::LimitedThreads threads(allowed);
        Opened opened(file, workers, threads);
        ASSERT_EQ(opened.genome.open(), GenomeSource::Opening::genome);
        GenomeReader reader(opened.genome, 1 + random() % 70000);
        MemorySink sink;
        ReportWriter writer(sink, settings.recordLength, ReportWriter::kMinBufferSize);
        ASSERT_TRUE(writeReport(settings, reader, writer));
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(sink.bytes(), model) << "round " << round << ", " << workers << " workers, "
                                       << allowed << " threads allowed";
      }
    }
  }
}

// Enough sequences for the check to be shared with the worker before the text is made.
TEST(TwoBitAhead, AGenomeOfManySmallSequencesGivesTheModelsReport) {
  std::mt19937_64 random(9);
  std::vector<TwoBitSequence> sequences(9000);
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    sequences[i].name = "scaffold_" + std::to_string(i);
    for (std::size_t n = random() % 60; n > 0; --n) sequences[i].bases += "ACGTNacgt"[random() % 9];
  }
  const std::string file = support::makeTwoBit(sequences).bytes;
  SearchSettings settings;
  settings.genomePath = "scaffolds.2bit";
  settings.keyToken = "ACG";
  settings.keyLength = 3;
  settings.recordLength = 5;
  const std::string model =
      support::modelReport(support::twoBitFasta(sequences), "ACG", 3, 5, settings.genomePath);
  for (int allowed : {0, 1, 2}) {
    support::LimitedThreads threads(allowed);
    Opened opened(file, 1, threads);
    ASSERT_EQ(opened.genome.open(), GenomeSource::Opening::genome);
    GenomeReader reader(opened.genome, 4096);
    MemorySink sink;
    ReportWriter writer(sink, settings.recordLength, ReportWriter::kMinBufferSize);
    ASSERT_TRUE(writeReport(settings, reader, writer));
    ASSERT_TRUE(writer.flush());
    EXPECT_TRUE(sink.bytes() == model) << allowed << " threads allowed";
  }
}

TEST(TwoBitAhead, DamageIsRefusedBeforeAnyThreadStarts) {
  support::TwoBitFile file = support::makeTwoBit({{"chr1", "ACGTNNNNacgt"}, {"chr2", "GATTACA"}});
  support::putWord(file.bytes, file.records[1] + 12, 3, support::ByteOrder::little);
  for (unsigned workers : {0u, 2u}) {
    support::LimitedThreads threads;
    Opened opened(file.bytes, workers, threads);
    EXPECT_EQ(opened.genome.open(), GenomeSource::Opening::unreadable);
    EXPECT_EQ(opened.genome.failure(),
              "damaged 2bit file: the reserved word of sequence 2 'chr2' is not zero");
    EXPECT_EQ(threads.running(), 0);
  }
}

// Fails every read from the `failAt`-th on (counted from 0) and counts the reads made.
class FailingFrom final : public PositionedFile {
 public:
  FailingFrom(const std::string& bytes, int failAt) : memory_(bytes), failAt_(failAt) {}
  std::uint64_t size() const override { return memory_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override {
    if (reads_++ >= failAt_) return -1;
    return memory_.readAt(buffer, capacity, offset);
  }
  int error() const override { return reads_ > failAt_ ? EIO : 0; }
  int reads() const { return reads_; }

 private:
  MemoryPositionedFile memory_;
  int failAt_;
  int reads_ = 0;
};

// Many short sequences, as a scaffold assembly has: records of a few dozen bytes, a file of
// several of the reader's windows.
std::vector<TwoBitSequence> shortRecords(std::mt19937_64& random) {
  std::vector<TwoBitSequence> sequences(12000);
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    sequences[i].name = "scaffold_" + std::to_string(i);
    for (std::size_t n = random() % 300; n > 0; --n) sequences[i].bases += "ACGTNacgt"[random() % 9];
  }
  return sequences;
}

// A genome of short records has its text made on the worker, in reads of the reader's own size
// whatever the caller asks for; one of long sequences is read on the caller's thread, as with no
// worker. Either way the text ends at the same byte as with none.
TEST(TwoBitAhead, AReadErrorDuringTheScanEndsTheTextAtTheSameByte) {
  std::mt19937_64 random(7);
  std::vector<TwoBitSequence> longSequences;
  while (longSequences.size() < 3) longSequences = randomGenome(random);
  struct Case {
    const char* name;
    std::vector<TwoBitSequence> sequences;
    std::size_t workersRead;  // what the caller asks for with a worker
  };
  const Case cases[] = {
      {"short records", shortRecords(random), 1000},
      {"long sequences", longSequences, ReadAheadSource::kDefaultBufferSize},
  };
  for (const Case& test : cases) {
    const std::string file = support::makeTwoBit(test.sequences).bytes;
    const std::string fasta = support::twoBitFasta(test.sequences);
    int checkReads = 0;
    {
      FailingFrom counting(file, 1 << 30);
      MemorySource bytes(file);
      GenomeSource genome(bytes, 4096, &counting, 0, &systemThreads());
      ASSERT_EQ(genome.open(), GenomeSource::Opening::genome);
      checkReads = counting.reads();
    }
    for (int failAt = checkReads; failAt < checkReads + 40; failAt += 3) {
      std::string texts[2];
      for (unsigned workers : {0u, 1u}) {
        FailingFrom positioned(file, failAt);
        MemorySource bytes(file);
        GenomeSource genome(bytes, 4096, &positioned, workers, &systemThreads());
        ASSERT_EQ(genome.open(), GenomeSource::Opening::genome);
        // Alone, the reader asks for reads of its buffer's size.
        const support::Drained out = support::drain(
            genome, workers == 0 ? ReadAheadSource::kDefaultBufferSize : test.workersRead);
        texts[workers] = out.bytes;
        if (out.failed) {
          EXPECT_EQ(out.failure, std::strerror(EIO)) << test.name << ", " << failAt;
        } else {
          EXPECT_TRUE(out.bytes == fasta) << test.name << ", " << failAt;
        }
      }
      EXPECT_TRUE(texts[0] == texts[1])
          << test.name << ", failing from read " << failAt << ": " << texts[0].size() << " and "
          << texts[1].size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace keydist
