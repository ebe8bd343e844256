// The 2bit check shared with a helper thread gives what one thread checking alone gives: the same
// text for whole files, and for damaged ones the same first fault in index order, whichever
// thread's share holds it, with one damage or two on either side of where the shares meet, and
// the same when a read fails. No helper outlives the check, and one that cannot start is missed
// by nobody.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "input/two_bit/two_bit_source.h"
#include "support/drain.h"
#include "support/limited_threads.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::ByteOrder;
using support::TwoBitFile;
using support::TwoBitSequence;

struct Verdict {
  bool whole = false;
  std::string failure;
  int error = 0;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
  return out << (verdict.whole ? "whole" : "refused: " + verdict.failure) << " (error "
             << verdict.error << ")";
}

// How the check is made: alone, shared from two sequences on, or shared with no thread to be had.
enum class Sharing { alone, shared, noThread };

Verdict check(PositionedFile& file, std::size_t readSize, Sharing sharing) {
  support::LimitedThreads threads(sharing == Sharing::noThread ? 0 : 1);
  twobit::CheckSharing given;
  if (sharing != Sharing::alone) given = {&threads, 2};
  Verdict verdict;
  {
    TwoBitSource source(file, readSize, twobit::bestUnpack(), given);
    verdict.whole = source.check();
    verdict.failure = source.failure();
    verdict.error = source.error();
    EXPECT_EQ(threads.running(), 0) << "the helper is joined before check() returns";
  }
  return verdict;
}

Verdict check(const std::string& bytes, std::size_t readSize, Sharing sharing) {
  MemoryPositionedFile file(bytes);
  return check(file, readSize, sharing);
}

TEST(TwoBitSharedCheck, RandomGenomesGiveTheirFasta) {
  std::mt19937_64 random(515);
  for (int round = 0; round < 40 / KEYDIST_SEED_SHARE; ++round) {
    std::vector<TwoBitSequence> genome(random() % 300);
    for (std::size_t i = 0; i < genome.size(); ++i) {
      genome[i].name = "s" + std::to_string(i);
      for (std::size_t n = random() % (random() % 8 == 0 ? 3000 : 40); n > 0; --n)
        genome[i].bases += "ACGTNacgtn"[random() % 10];
    }
    const std::string file = support::makeTwoBit(genome, {ByteOrder::big, round % 2}).bytes;
    for (std::size_t readSize :
         {std::size_t{7}, std::size_t{300}, TwoBitSource::kDefaultReadSize}) {
      for (Sharing sharing : {Sharing::shared, Sharing::noThread}) {
        support::LimitedThreads threads(sharing == Sharing::shared ? 1 : 0);
        MemoryPositionedFile positioned(file);
        TwoBitSource source(positioned, readSize, twobit::bestUnpack(), {&threads, 2});
        ASSERT_TRUE(source.check()) << source.failure();
        const support::Drained out = support::drain(source, 1 + random() % 5000);
        ASSERT_FALSE(out.failed) << out.failure;
        EXPECT_TRUE(out.bytes == support::twoBitFasta(genome))
            << "round " << round << ", read size " << readSize;
      }
    }
  }
}

// Twelve sequences, each with two N blocks and two mask blocks: the shares meet at the seventh.
std::vector<TwoBitSequence> twelveSequences() {
  std::vector<TwoBitSequence> genome;
  for (int i = 1; i <= 12; ++i) {
    genome.push_back({"seq" + std::to_string(i), "ACGTNNacgtGATTACANNNNTTgattacaCAT"});
  }
  return genome;
}

std::uint32_t wordAt(const std::string& bytes, std::uint64_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])} << 24;
}

// Ways to damage sequence `i` of a little-endian version 0 file, as made: each is found at
// sequence i or, for a size that reaches into the next record, at the one after it.
using Damage = std::function<void(TwoBitFile&, std::size_t)>;

void put(TwoBitFile& f, std::uint64_t at, std::uint32_t value) {
  support::putWord(f.bytes, at, value, ByteOrder::little);
}

// The record's fields: +0 size, +4 N count, +8 N starts, then sizes, mask count, starts, sizes.
std::uint64_t maskCountAt(const TwoBitFile& f, std::size_t i) {
  return f.records[i] + 8 + 8 * std::uint64_t{wordAt(f.bytes, f.records[i] + 4)};
}

const std::vector<std::pair<const char*, Damage>> kDamages = {
    {"reserved word",
     [](TwoBitFile& f, std::size_t i) {
       put(f, maskCountAt(f, i) + 4 + 8 * std::uint64_t{wordAt(f.bytes, maskCountAt(f, i))}, 7);
     }},
    {"bases past the end", [](TwoBitFile& f, std::size_t i) { put(f, f.records[i], ~0u); }},
    {"size into the next record", [](TwoBitFile& f, std::size_t i) { put(f, f.records[i], 200); }},
    {"record before the one before",
     [](TwoBitFile& f, std::size_t i) {
       put(f, f.offsetFields[i], static_cast<std::uint32_t>(f.records[i == 0 ? 0 : i - 1] - 1));
     }},
    {"record inside the index",
     [](TwoBitFile& f, std::size_t i) { put(f, f.offsetFields[i], 20); }},
    {"record past the end",
     [](TwoBitFile& f, std::size_t i) {
       put(f, f.offsetFields[i], static_cast<std::uint32_t>(f.bytes.size() + 9));
     }},
    {"line feed in a name",
     [](TwoBitFile& f, std::size_t i) { f.bytes[f.offsetFields[i] - 1] = '\n'; }},
    {"N block past the sequence",
     [](TwoBitFile& f, std::size_t i) { put(f, f.records[i] + 16, 99); }},
    {"N blocks past the file", [](TwoBitFile& f, std::size_t i) { put(f, f.records[i] + 4, ~0u); }},
    {"overlapping mask blocks",
     [](TwoBitFile& f, std::size_t i) {
       put(f, maskCountAt(f, i) + 8, wordAt(f.bytes, maskCountAt(f, i) + 4));
     }},
};

void expectSameVerdicts(const std::string& bytes, const std::string& what, bool damaged) {
  for (std::size_t readSize : {std::size_t{5}, std::size_t{64}, TwoBitSource::kDefaultReadSize}) {
    const Verdict alone = check(bytes, readSize, Sharing::alone);
    EXPECT_NE(alone.whole, damaged) << what;
    EXPECT_EQ(check(bytes, readSize, Sharing::shared), alone) << what << ", read size " << readSize;
    EXPECT_EQ(check(bytes, readSize, Sharing::noThread), alone)
        << what << ", read size " << readSize << ", no thread";
  }
}

TEST(TwoBitSharedCheck, OneDamageAnywhereIsToldAsWhenOneThreadChecks) {
  const TwoBitFile base = support::makeTwoBit(twelveSequences());
  expectSameVerdicts(base.bytes, "whole", false);
  for (const auto& [what, damage] : kDamages) {
    for (std::size_t i = 0; i < base.records.size(); ++i) {
      TwoBitFile file = base;
      damage(file, i);
      expectSameVerdicts(file.bytes, std::string(what) + " at " + std::to_string(i + 1), true);
    }
  }
}

// The earlier of two damages is told, whichever share each lies in, the meeting sequence (7)
// included.
TEST(TwoBitSharedCheck, OfTwoDamagesTheFirstInIndexOrderIsTold) {
  const TwoBitFile base = support::makeTwoBit(twelveSequences());
  const std::size_t places[] = {1, 5, 6, 7, 11};
  for (const auto& [firstWhat, first] : kDamages) {
    for (const auto& [secondWhat, second] : kDamages) {
      for (std::size_t i : places) {
        for (std::size_t j : places) {
          if (i == j) continue;
          TwoBitFile file = base;
          first(file, i);
          second(file, j);
          expectSameVerdicts(file.bytes,
                             std::string(firstWhat) + " at " + std::to_string(i + 1) + ", " +
                                 secondWhat + " at " + std::to_string(j + 1),
                             true);
        }
      }
    }
  }
}

// Fails every read that takes byte `bad`, for it and every reader made from it, each of which
// keeps its own failure.
class FailingByte final : public PositionedFile {
 public:
  FailingByte(std::string bytes, std::uint64_t bad) : memory_(std::move(bytes)), bad_(bad) {}
  std::uint64_t size() const override { return memory_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override {
    if (failed_ || (offset <= bad_ && bad_ - offset < capacity && bad_ < size())) {
      failed_ = true;
      return -1;
    }
    return memory_.readAt(buffer, capacity, offset);
  }
  int error() const override { return failed_ ? ENXIO : 0; }
  std::unique_ptr<PositionedFile> anotherReader() override {
    std::string bytes(size(), '\0');
    memory_.readAt(bytes.data(), bytes.size(), 0);
    return std::make_unique<FailingByte>(std::move(bytes), bad_);
  }

 private:
  MemoryPositionedFile memory_;
  std::uint64_t bad_;
  bool failed_ = false;
};

// Whether byte `at` holds packed bases, which the check need not read: whether a read takes them
// depends on how far the windows reach, which differs between the shares.
bool holdsBases(const TwoBitFile& f, std::uint64_t at) {
  for (std::uint64_t record : f.records) {
    if (at >= record + 48 && at < record + 48 + 9) return true;
  }
  return false;
}

TEST(TwoBitSharedCheck, AReadErrorInEitherShareKeepsTheSystemsReason) {
  const TwoBitFile base = support::makeTwoBit(twelveSequences());
  for (std::uint64_t bad = 0; bad < base.bytes.size(); ++bad) {
    if (holdsBases(base, bad)) continue;
    for (std::size_t readSize : {std::size_t{5}, TwoBitSource::kDefaultReadSize}) {
      for (Sharing sharing : {Sharing::alone, Sharing::shared}) {
        FailingByte file(base.bytes, bad);
        const Verdict verdict = check(file, readSize, sharing);
        EXPECT_EQ(verdict, (Verdict{false, std::strerror(ENXIO), ENXIO})) << "byte " << bad;
      }
    }
  }
}

// With small windows a read reaches only a few bytes past what is needed: a damaged record well
// before an unreadable one is told, and the other way round.
TEST(TwoBitSharedCheck, ADamageAndAReadErrorAreToldInIndexOrder) {
  const TwoBitFile base = support::makeTwoBit(twelveSequences());
  for (auto [damaged, unreadable] : {std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 8}}) {
    TwoBitFile file = base;
    put(file, file.records[damaged] + 16, 99);
    for (Sharing sharing : {Sharing::alone, Sharing::shared}) {
      FailingByte positioned(file.bytes, file.records[unreadable] + 20);
      const Verdict verdict = check(positioned, 5, sharing);
      EXPECT_FALSE(verdict.whole);
      if (damaged < unreadable) {
        EXPECT_EQ(verdict.failure, "damaged 2bit file: sequence " + std::to_string(damaged + 1) +
                                       " 'seq" + std::to_string(damaged + 1) +
                                       "': N block 1 (start 4, size 99) runs past the end of "
                                       "the sequence's 33 bases");
      } else {
        EXPECT_EQ(verdict.failure, std::strerror(ENXIO));
      }
    }
  }
}

}  // namespace
}  // namespace keydist
