// 2bit genomes in memory: random genomes in both byte orders and versions give exactly the FASTA
// text the usual conversion writes, however small the reads on either side, and the real reader,
// matcher and writer make from them the plain model's report of that FASTA. A read error at any
// point keeps the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/two_bit/two_bit_source.h"
#include "run/run_search.h"
#include "support/drain.h"
#include "support/report_model.h"
#include "support/scratch.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::ByteOrder;
using support::drain;
using support::Drained;
using support::TwoBitSequence;

class GenomeMaker {
 public:
  explicit GenomeMaker(std::uint64_t seed) : random_(seed) {}

  std::vector<TwoBitSequence> genome() {
    std::vector<TwoBitSequence> sequences(pick<int>({0, 1, 1, 2, 3, 5, 20, 150}));
    for (auto& sequence : sequences) {
      sequence.name = name();
      for (int runs = pick<int>({0, 1, 2, 5, 12}); runs > 0; --runs) sequence.bases += run();
    }
    return sequences;
  }

  // A key-string taken from the bases now and then, so that occurrences are common.
  std::string keyString(const std::string& fasta) {
    const int length = pick<int>({1, 2, 3, 5, 12, 64});
    std::string bases;
    bool header = false;
    for (std::size_t i = 0; i < fasta.size(); ++i) {
      if (i == 0 || fasta[i - 1] == '\n') header = fasta[i] == '>';
      if (!header && fasta[i] != '\n') bases += static_cast<char>(std::toupper(fasta[i]));
    }
    if (bases.size() >= static_cast<std::size_t>(length) && below(3) > 0) {
      return bases.substr(below(bases.size() - length + 1), length);
    }
    std::string key;
    for (int i = 0; i < length; ++i) key += "ACGTN"[below(5)];
    return key;
  }

  template <typename T>
  T pick(std::initializer_list<T> options) {
    return options.begin()[below(options.size())];
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

 private:
  // Mostly ordinary names; now and then any bytes but a line feed, up to the 255 a name can hold.
  std::string name() {
    if (below(3) > 0) return "chr" + std::to_string(below(100000));
    std::string text(pick<std::size_t>({0, 1, 17, 254, 255}), ' ');
    for (char& c : text) {
      do c = static_cast<char>(below(256));
      while (c == '\n');
    }
    return text;
  }

  // Plain bases, a run of N, a soft-masked stretch, or one with N inside; lengths around the four
  // bases of a packed byte.
  std::string run() {
    std::string bases(pick<std::size_t>({1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 700}), 'N');
    const int kind = static_cast<int>(below(4));
    if (kind == 1) return bases;
    for (char& c : bases) c = "ACGT"[below(4)];
    if (kind == 3) {
      for (std::size_t i = below(bases.size()), n = below(6); i < bases.size() && n > 0; ++i, --n) {
        bases[i] = 'N';
      }
    }
    if (kind >= 2) {
      for (char& c : bases) c = static_cast<char>(std::tolower(c));
    }
    return bases;
  }

  std::mt19937_64 random_;
};

support::TwoBitOptions optionsFor(std::uint64_t seed) {
  return {seed % 2 ? ByteOrder::little : ByteOrder::big, seed % 3 == 0 ? 1 : 0};
}

TEST(TwoBitSource, RandomGenomesGiveTheirFastaWhateverTheReadSizes) {
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    GenomeMaker maker(seed);
    const auto genome = maker.genome();
    const std::string file = support::makeTwoBit(genome, optionsFor(seed)).bytes;
    const std::string fasta = support::twoBitFasta(genome);
    const std::size_t readSize = seed % 4 == 0 ? TwoBitSource::kDefaultReadSize
                                               : maker.pick<std::size_t>({1, 2, 3, 5, 8, 64, 4096});
    const std::size_t capacity = maker.pick<std::size_t>({1, 2, 3, 4, 7, 100, 4096, 1 << 18});
    MemoryPositionedFile positioned(file);
    TwoBitSource source(positioned, readSize);
    ASSERT_TRUE(source.check()) << "seed " << seed << ": " << source.failure();
    const Drained out = drain(source, capacity);
    ASSERT_FALSE(out.failed) << "seed " << seed << ": " << out.failure;
    ASSERT_EQ(out.bytes, fasta) << "seed " << seed << ", read size " << readSize << ", capacity "
                                << capacity;
  }
}

TEST(TwoBitSource, ReportFromTheTwoBitEqualsTheModelsReportOfItsFasta) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    GenomeMaker maker(seed * 7919);
    const auto genome = maker.genome();
    // The conversion's 50-base lines: line length does not change the report.
    const std::string fasta = support::twoBitFasta(genome, 50);
    SearchSettings settings;
    settings.genomePath = "random.2bit";
    settings.keyToken = maker.keyString(fasta);
    settings.keyLength = static_cast<std::int32_t>(settings.keyToken.size());
    settings.recordLength = maker.pick<int>({0, 1, 3, 10, 80});

    MemoryPositionedFile positioned(support::makeTwoBit(genome, optionsFor(seed)).bytes);
    TwoBitSource source(positioned, maker.pick<std::size_t>({1, 5, 64, 1 << 16}));
    GenomeReader reader(source, maker.pick<std::size_t>({1, 7, 255, 256, 4096, 1 << 18}));
    MemorySink sink;
    ReportWriter writer(sink, settings.recordLength, ReportWriter::kMinBufferSize);
    ASSERT_TRUE(writeReport(settings, reader, writer)) << "seed " << seed;
    ASSERT_TRUE(writer.flush());
    ASSERT_EQ(sink.bytes(), support::modelReport(fasta, settings.keyToken, settings.keyLength,
                                                 settings.recordLength, settings.genomePath))
        << "seed " << seed << ", key-string " << settings.keyToken;
  }
}

// The golden 2bit genomes (golden/make_two_bit_fixtures.py) through this source, the reader, the
// matcher and the writer give their folders' reports, made by the model from the FASTA text.
TEST(TwoBitSource, GoldenGenomesGiveTheirReports) {
  const std::string golden = std::string(KEYDIST_TEST_DATA) + "/golden/";
  for (const char* folder : {"two-bit-contigs", "two-bit-long-lines"}) {
    SearchSettings settings;
    std::istringstream answers(support::readFile(golden + folder + "/answers"));
    answers >> settings.genomePath >> settings.reportPath >> settings.keyLength >>
        settings.keyToken >> settings.recordLength;
    for (std::int32_t i = 0; i < settings.keyLength; ++i) {
      settings.keyToken[i] = static_cast<char>(std::toupper(settings.keyToken[i]));
    }
    MemoryPositionedFile file(support::readFile(golden + folder + "/" + settings.genomePath));
    TwoBitSource source(file);
    ASSERT_TRUE(source.check()) << folder << ": " << source.failure();
    GenomeReader reader(source);
    MemorySink sink;
    ReportWriter writer(sink, settings.recordLength);
    ASSERT_TRUE(writeReport(settings, reader, writer)) << folder;
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(sink.bytes(), support::readFile(golden + folder + "/expected.report")) << folder;
  }
}

TEST(TwoBitSource, SignatureInEitherByteOrder) {
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    const std::string file = support::makeTwoBit({{"a", "ACGT"}}, {order, 0}).bytes;
    EXPECT_TRUE(startsWithTwoBitSignature(file.data(), file.size()));
    EXPECT_FALSE(startsWithTwoBitSignature(file.data(), 3));
  }
  EXPECT_FALSE(startsWithTwoBitSignature(">chr1\nACGT", 10));
  EXPECT_FALSE(startsWithTwoBitSignature("\x43\x27\x41\x1b", 4));
}

// Fails the read numbered `failAt` (counted from 0) and every one after it with EIO.
class FailingPositionedFile final : public PositionedFile {
 public:
  FailingPositionedFile(std::string bytes, int failAt) : memory_(std::move(bytes)), left_(failAt) {}
  std::uint64_t size() const override { return memory_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override {
    if (left_ == 0) {
      failed_ = true;
      return -1;
    }
    --left_;
    return memory_.readAt(buffer, capacity, offset);
  }
  int error() const override { return failed_ ? EIO : 0; }
  bool failed() const { return failed_; }

 private:
  MemoryPositionedFile memory_;
  int left_;
  bool failed_ = false;
};

TEST(TwoBitSource, ReadErrorAnywhereKeepsTheSystemsReason) {
  std::string blocks;
  for (int i = 0; i < 30; ++i) blocks += "ACGTNNacgtnnAC";
  const std::vector<TwoBitSequence> genome = {
      {"one", "ACGTnnnACgtacGTNNNNT"}, {"", ""}, {"three", blocks}, {"four", "gattaca"}};
  const std::string file = support::makeTwoBit(genome, {ByteOrder::big, 1}).bytes;
  const std::string fasta = support::twoBitFasta(genome);
  for (int failAt = 0;; ++failAt) {
    FailingPositionedFile positioned(file, failAt);
    TwoBitSource source(positioned, 16);
    const bool checked = source.check();
    const Drained out = drain(source, 100);
    if (!positioned.failed()) {
      EXPECT_TRUE(checked);
      EXPECT_EQ(out.bytes, fasta);
      EXPECT_GT(failAt, 50) << "small windows: many reads, each failed once";
      break;
    }
    ASSERT_TRUE(out.failed) << "read " << failAt;
    EXPECT_EQ(out.failure, std::strerror(EIO)) << "read " << failAt;
    EXPECT_EQ(source.error(), EIO);
    EXPECT_EQ(fasta.compare(0, out.bytes.size(), out.bytes), 0) << "read " << failAt;
    if (!checked) {
      EXPECT_EQ(out.bytes, "") << "nothing before the check passed";
    }
  }
}

TEST(FdPositionedFile, ReadsAtAnyOffsetAndKeepsTheSystemsReason) {
  support::ScratchDir dir;
  support::writeFile(dir / "bytes", "0123456789");
  int fd = ::open((dir / "bytes").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdPositionedFile file(fd);
  char buffer[16] = {};
  EXPECT_EQ(file.size(), 10u);
  EXPECT_EQ(file.readAt(buffer, 4, 3), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(file.readAt(buffer, 16, 7), 3) << "short only at the end";
  EXPECT_EQ(file.readAt(buffer, 16, 10), 0);
  EXPECT_EQ(file.readAt(buffer, 16, ~std::uint64_t{0}), 0);
  ::close(fd);

  // A directory opens, has a size, and fails every read with the system's reason.
  fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdPositionedFile folder(fd);
  TwoBitSource source(folder);
  EXPECT_FALSE(source.check());
  EXPECT_EQ(source.failure(), std::strerror(EISDIR));
  ::close(fd);
}

// Another reader of the descriptor reads the same bytes, counts them in the first one's tally,
// and keeps its failures to itself, so two threads can each be told only their own.
TEST(FdPositionedFile, AnotherReaderSharesTheTallyButNotTheFailure) {
  support::ScratchDir dir;
  support::writeFile(dir / "bytes", "0123456789");
  int fd = ::open((dir / "bytes").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdPositionedFile file(fd);
  std::unique_ptr<PositionedFile> other = file.anotherReader();
  ASSERT_NE(other, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(other->size(), 10u);
  EXPECT_EQ(other->readAt(buffer, 4, 6), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file.readAt(buffer, 2, 0), 2);
  EXPECT_EQ(file.bytesRead(), 6u);
  ::close(fd);

  fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FdPositionedFile folder(fd);
  std::unique_ptr<PositionedFile> otherFolder = folder.anotherReader();
  ASSERT_NE(otherFolder, nullptr);
  EXPECT_EQ(otherFolder->readAt(buffer, 4, 0), -1);
  EXPECT_EQ(otherFolder->error(), EISDIR);
  EXPECT_EQ(folder.error(), 0) << "the first reader has not failed";
  EXPECT_EQ(folder.readAt(buffer, 4, 0), -1);
  EXPECT_EQ(folder.error(), EISDIR);
  ::close(fd);
}

}  // namespace
}  // namespace keydist
