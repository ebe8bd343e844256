// Bgzip data on worker threads: whatever the number of workers (none, one, several, more than
// the slots), however small the slots, read or lent, the bytes are the plain text; and a file
// that is cut, changed, followed by other data or that fails to read gives the same bytes and the
// same message at every setting, the message the plain gzip reader gives for the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/genome_source.h"
#include "input/gzip/bgzf_source.h"
#include "support/bgzf_maker.h"
#include "support/drain.h"
#include "support/failing_source.h"
#include "support/gzip_maker.h"
#include "support/scratch.h"

namespace keydist {
namespace {

using support::Drained;
using support::genomeText;

struct Setting {
  unsigned workers;
  BgzfSizes sizes;
};
// Slots and batches from one block in one slot to the default; more workers than slots.
const std::vector<Setting> kSettings = {{0, {}},     {0, {1, 1}},  {1, {1, 1}}, {1, {}},
                                        {2, {2, 1}}, {2, {}},      {3, {3, 2}}, {3, {}},
                                        {8, {1, 1}}, {8, {16, 3}}, {8, {}}};

std::string describe(const Setting& setting) {
  return std::to_string(setting.workers) + " workers, " + std::to_string(setting.sizes.slots) +
         " slots of " + std::to_string(setting.sizes.blocksPerBatch) + " blocks";
}

// Everything lent, with a short read now and then: lends and reads may be mixed.
Drained lendAll(ByteSource& source) {
  Drained out;
  for (int call = 0;; ++call) {
    const char* bytes = nullptr;
    char some[3];
    std::ptrdiff_t got = call % 4 == 3 ? source.read(some, sizeof some) : source.lend(bytes);
    if (got == 0) {
      EXPECT_EQ(source.lend(bytes), 0) << "an end is for good";
      return out;
    }
    if (got < 0) {
      out.failed = true;
      out.failure = source.failure();
      EXPECT_EQ(source.lend(bytes), -1) << "a failure is for good";
      return out;
    }
    out.bytes.append(call % 4 == 3 ? some : bytes, static_cast<std::size_t>(got));
  }
}

// `capacity` 0 lends.
Drained inflate(ByteSource& compressed, const Setting& setting, std::size_t capacity) {
  BgzfSource bgzf(compressed, setting.workers, systemThreads(), setting.sizes, 4096);
  EXPECT_TRUE(bgzf.lends());
  EXPECT_EQ(bgzf.workerCount(), std::min<std::size_t>(setting.workers, bgzf.slotCount()));
  return capacity == 0 ? lendAll(bgzf) : support::drain(bgzf, capacity);
}

Drained inflate(const std::string& file, const Setting& setting, std::size_t capacity,
                std::size_t chunk = 1 << 16) {
  MemorySource memory(file, chunk);
  return inflate(memory, setting, capacity);
}

std::string golden(const std::string& name) {
  return support::readFile(std::string(KEYDIST_TEST_DATA) + "/golden/" + name);
}

// The offset of every block, found from the sizes their headers give.
std::vector<std::size_t> blockStarts(const std::string& file) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 18 <= file.size();) {
    starts.push_back(at);
    at += (static_cast<unsigned char>(file[at + 16]) | static_cast<unsigned char>(file[at + 17])
                                                           << 8) +
          1;
  }
  return starts;
}

TEST(BgzfSource, IntactDataGivesThePlainTextAtEverySetting) {
  const std::string small = genomeText(300, 11), large = genomeText(300'000, 12);
  struct Case {
    std::string name, plain, file;
  };
  const std::vector<Case> cases = {
      {"nothing, with the end block", "", support::bgzfBlocks("")},
      {"nothing, one empty block", "", support::bgzfBlocks("", {}, 65280, 1, false)},
      {"one-byte blocks", small, support::bgzfBlocks(small, {}, 1)},
      {"7-byte blocks cut with empty ones between", small,
       support::bgzfBlocks(small, {5, 5, 5, 100, 299}, 7, 3)},
      {"golden bgzip-style", golden("contigs/genome.fa"), golden("contigs/genome-bgzf.fa.gz")},
      {"1000-byte blocks", large, support::bgzfBlocks(large, {}, 1000, 2)},
      {"blocks of 64 KiB exactly", large, support::bgzfBlocks(large, {}, 65536)},
      {"bgzip's blocks, no end block", large, support::bgzfBlocks(large, {}, 65280, 0, false)},
  };
  for (const Case& c : cases) {
    for (const Setting& setting : kSettings) {
      for (std::size_t capacity : {0, 1, 7, 65537}) {
        if (capacity == 1 && c.plain.size() > 1000) continue;  // slow, and no further reach
        Drained got = inflate(c.file, setting, capacity, c.plain.size() > 1000 ? 4093 : 1);
        EXPECT_FALSE(got.failed) << c.name << ": " << got.failure;
        EXPECT_TRUE(got.bytes == c.plain) << c.name << ", " << describe(setting) << ", capacity "
                                          << capacity << ": " << got.bytes.size() << " bytes";
      }
    }
  }
}

// A gzip member that claims to be a BGZF block but holds more than a block may: the plain reader
// takes it, whole.
std::string oversizedBlock(std::string_view piece) {
  std::string member = support::gzipMembers(piece).substr(10);  // after ISA-L's 10-byte header
  const std::size_t size = 18 + member.size();
  return std::string{'\x1f',
                     '\x8b',
                     8,
                     4,
                     0,
                     0,
                     0,
                     0,
                     0,
                     '\xff',
                     6,
                     0,
                     'B',
                     'C',
                     2,
                     0,
                     static_cast<char>((size - 1) & 0xff),
                     static_cast<char>((size - 1) >> 8)} +
         member;
}

struct Damage {
  std::string name;
  std::function<std::unique_ptr<ByteSource>()> open;
  std::string plain;  // what the bytes read must begin with (all of it when nothing fails)
  // How many of the bytes read must be plain's: a changed block may inflate to other bytes
  // before the inflater meets the fault, and those go out first.
  std::size_t trueBytes = std::string::npos;
};

std::vector<Damage> damages() {
  static const std::string text = genomeText(6000, 5), more = genomeText(2000, 6);
  static const std::string file = support::bgzfBlocks(text, {}, 700);
  const std::vector<std::size_t> starts = blockStarts(file);
  std::vector<Damage> out;
  auto add = [&](std::string name, std::string bytes, std::string plain,
                 std::size_t trueBytes = std::string::npos) {
    out.push_back({std::move(name),
                   [bytes, chunk = out.size() % 3 == 0 ? 5 : 1 << 16] {
                     return std::make_unique<MemorySource>(bytes, chunk);
                   },
                   std::move(plain), trueBytes});
  };
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < file.size(); at += 23) cuts.push_back(at);
  for (std::size_t start : starts) {
    for (std::size_t near : {0, 1, 2, 17, 18, 19}) cuts.push_back(start + near);
  }
  for (std::size_t cut : cuts) add("cut at " + std::to_string(cut), file.substr(0, cut), text);
  for (std::size_t block : {0, 3}) {
    const std::size_t start = starts[block], end = starts[block + 1];
    std::vector<std::size_t> changed = {end - 8,    end - 5,    end - 4, end - 1,
                                        start + 20, start + 60, end - 9};
    for (std::size_t at = start; at < start + 18; ++at) changed.push_back(at);
    for (std::size_t at : changed) {
      for (unsigned flip : {0x01u, 0xffu}) {
        std::string bytes = file;
        bytes[at] = static_cast<char>(bytes[at] ^ flip);
        add("byte " + std::to_string(at) + " ^ " + std::to_string(flip), bytes, text, block * 700);
      }
    }
  }
  for (std::string tail : {"x", "\x1f", "\x1f\x8b", "\x1f\x8b\x08\x04", "\0\0\0\0"}) {
    add("followed by " + ::testing::PrintToString(tail), file + tail, text);
  }
  add("a plain gzip member after", file + support::gzipMembers(more), text + more);
  add("a plain member, then BGZF blocks", file + support::gzipMembers(more) + file,
      text + more + text);
  add("a member too large for a block", file + oversizedBlock(std::string(70'000, 'A')) + file,
      text + std::string(70'000, 'A') + text);
  for (std::size_t good : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{18},
                           starts[2] + 5, starts[3], starts[3] + 18, file.size() - 1}) {
    out.push_back({"read error at " + std::to_string(good),
                   [good] { return std::make_unique<support::FailingSource>(file, good, 3); },
                   text});
  }
  std::string changed = file;
  changed[starts[2] + 30] ^= 0x10;
  out.push_back({"changed, then a read error",
                 [changed, at = starts[6]] {
                   return std::make_unique<support::FailingSource>(changed, at, 100);
                 },
                 text});
  return out;
}

// "near byte" is where the inflater stopped, which depends on where it started reading.
std::string withoutNearByte(std::string failure) {
  const std::size_t at = failure.find(" near byte ");
  if (at == std::string::npos) return failure;
  return failure.erase(at, failure.find(':', at) - at);
}

// Each damage is read at every setting, by lends or by reads in turn, and by the plain gzip
// reader: the first setting's bytes and message are every other's, and the plain reader's.
TEST(BgzfSource, DamageGivesTheSameBytesAndMessageAtEverySetting) {
  const std::vector<Damage> all = damages();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Damage& damage = all[i];
    std::unique_ptr<ByteSource> plainSource = damage.open();
    GzipSource plainGzip(*plainSource, 4096);
    const Drained plain = support::drain(plainGzip, 1000);
    Drained first;
    for (const Setting& setting : kSettings) {
      std::unique_ptr<ByteSource> source = damage.open();
      const Drained got = inflate(*source, setting, i % 2 ? 1000 : 0);
      const std::string where = damage.name + ", " + describe(setting);
      if (&setting == &kSettings.front()) {
        first = got;
        const std::size_t checked = std::min(got.bytes.size(), damage.trueBytes);
        EXPECT_TRUE(damage.plain.compare(0, checked, got.bytes, 0, checked) == 0)
            << where << ": a wrong byte among the first " << checked;
        EXPECT_EQ(got.failed, plain.failed) << where << ": " << got.failure;
        EXPECT_EQ(withoutNearByte(got.failure), withoutNearByte(plain.failure)) << where;
        if (!got.failed) {
          EXPECT_TRUE(got.bytes == plain.bytes) << where << ": " << got.bytes.size() << " bytes";
        }
      } else {
        EXPECT_TRUE(got.bytes == first.bytes) << where << ": " << got.bytes.size() << " bytes";
        EXPECT_EQ(got.failure, first.failure) << where;
      }
    }
  }
}

// Starts `allowed` threads, then none.
class RationedStarter final : public ThreadStarter {
 public:
  explicit RationedStarter(std::size_t allowed) : allowed_(allowed) {}
  std::thread start(std::function<void()> work) override {
    if (allowed_ == 0) return {};
    --allowed_;
    return ThreadStarter::start(std::move(work));
  }

 private:
  std::size_t allowed_;
};

TEST(BgzfSource, WorkersThatCannotStartLeaveTheWorkToThoseThatDid) {
  const std::string text = genomeText(200'000, 21);
  const std::string file = support::bgzfBlocks(text, {}, 3000);
  for (std::size_t allowed : {0, 1, 2}) {
    MemorySource memory(file, 4093);
    RationedStarter starter(allowed);
    BgzfSource bgzf(memory, 3, starter, {4, 1});
    EXPECT_EQ(bgzf.workerCount(), allowed);
    Drained got = support::drain(bgzf, 5000);
    EXPECT_FALSE(got.failed) << got.failure;
    EXPECT_TRUE(got.bytes == text) << allowed << " started: " << got.bytes.size() << " bytes";
  }
}

// A consumer that stops (a report that cannot be written) destroys the source wherever it is:
// workers waiting for a free slot, inflating, or gone after a hand-over. No hang, no thread left.
TEST(BgzfSource, StoppingEarlyEndsEveryWorker) {
  const std::string text = genomeText(400'000, 22);
  const std::string file = support::bgzfBlocks(text, {}, 2000);
  const std::string handedOver = support::bgzfBlocks(text.substr(0, 9000), {}, 2000, 1, false) +
                                 support::gzipMembers(text.substr(9000));
  for (const std::string* bytes : {&file, &handedOver}) {
    for (const Setting& setting : kSettings) {
      for (std::size_t reads : {0, 1, 3, 40}) {
        MemorySource memory(*bytes, 1000);
        BgzfSource bgzf(memory, setting.workers, systemThreads(), setting.sizes);
        char buffer[4096];
        for (std::size_t i = 0; i < reads; ++i) ASSERT_GT(bgzf.read(buffer, sizeof buffer), 0);
      }
    }
  }
}

// A genome file whose first block is BGZF goes to BgzfSource at every worker count, and its
// bytes are lent: the looked-at ones first, then the slots'. Other gzip data and text are read.
TEST(BgzfSource, GenomeSourceLendsBgzipDataAtEveryWorkerCount) {
  const std::string text = genomeText(100'000, 23);
  const std::string bgzf = support::bgzfBlocks(text, {}, 5000);
  for (unsigned workers : {0u, 1u, 2u, 8u}) {
    MemorySource memory(bgzf, 777);
    GenomeSource genome(memory, GzipSource::kDefaultInputSize, nullptr, workers);
    EXPECT_FALSE(genome.lends()) << "not known before open()";
    ASSERT_EQ(genome.open(), GenomeSource::Opening::genome);
    EXPECT_TRUE(genome.lends());
    Drained got = lendAll(genome);
    EXPECT_FALSE(got.failed) << got.failure;
    EXPECT_TRUE(got.bytes == text) << workers << " workers: " << got.bytes.size() << " bytes";
  }
  // Plain gzip data is lent from the inflater's piece too; text is read into the caller's buffer.
  for (const auto& [other, lends] : {std::pair{support::gzipMembers(text), true}, {text, false}}) {
    MemorySource memory(other);
    GenomeSource genome(memory, GzipSource::kDefaultInputSize, nullptr, 2);
    ASSERT_EQ(genome.open(), GenomeSource::Opening::genome);
    EXPECT_EQ(genome.lends(), lends);
    if (lends) {
      EXPECT_TRUE(lendAll(genome).bytes == text);
    }
  }
}

// bgzip itself, when it is installed (Debian: tabix), single- and multi-threaded.
TEST(BgzfSource, ReadsWhatBgzipWrites) {
  if (std::system("command -v bgzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bgzip";
  support::ScratchDir scratch;
  const std::string text = genomeText(1'000'000, 24);
  support::writeFile(scratch / "genome.fa", text);
  for (std::string threads : {"1", "2"}) {
    const std::string command = "bgzip -@" + threads + " -c " + (scratch / "genome.fa").string() +
                                " > " + (scratch / "genome.fa.gz").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    MemorySource memory(support::readFile(scratch / "genome.fa.gz"));
    GenomeSource genome(memory, GzipSource::kDefaultInputSize, nullptr, 2);
    Drained got = support::drain(genome, 1 << 16);
    EXPECT_FALSE(got.failed) << got.failure;
    EXPECT_TRUE(got.bytes == text) << "bgzip -@" << threads << ": " << got.bytes.size();
  }
}

}  // namespace
}  // namespace keydist
