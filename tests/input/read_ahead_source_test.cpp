// Reading ahead changes when bytes are read, never which: every size of read and of buffer gives
// the source's bytes in order, a failure comes after the last byte read before it, a run without
// a thread to spare reads the same inline, so does one whose thread stands down part way, and a
// reader stopped early leaves no thread behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "input/read_ahead_source.h"
#include "support/failing_source.h"
#include "support/limited_threads.h"

namespace keydist {
namespace {

std::string someText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += static_cast<char>('A' + i * 7 % 26);
  return text;
}

struct Drained {
  std::string bytes;
  std::ptrdiff_t last = 0;  // the result that ended the draining: 0 or -1
};

constexpr std::size_t kNever = ~std::size_t{0};

// Takes every byte by lend(), or by read() in pieces of `readSize` when that is not 0; the
// reading thread stands down after `standDownAfter` calls.
Drained drain(ReadAheadSource& source, std::size_t readSize, std::size_t standDownAfter) {
  Drained drained;
  char piece[64];
  for (std::size_t calls = 0;; ++calls) {
    if (calls == standDownAfter) source.standDown();
    const char* lent = nullptr;
    std::ptrdiff_t got = readSize == 0 ? source.lend(lent) : source.read(piece, readSize);
    if (got <= 0) {
      drained.last = got;
      // The end and a failure are told again to a caller that asks again.
      EXPECT_EQ(readSize == 0 ? source.lend(lent) : source.read(piece, readSize), got);
      return drained;
    }
    drained.bytes.append(readSize == 0 ? lent : piece, static_cast<std::size_t>(got));
  }
}

struct Case {
  std::size_t size, good, chunk, buffer, readSize;
  int threads;  // threads the starter gives
  std::size_t standDownAfter = kNever;
};

const Case kCases[] = {
    {0, 0, 7, 5, 0, 1},
    {1, 1, 7, 5, 0, 1},
    {10'000, 10'000, 7, 5, 0, 1},
    {10'000, 10'000, 4099, 256, 0, 1},
    {10'000, 10'000, 13, 1, 3, 1},
    {10'000, 10'000, 100, 64, 64, 1},
    {10'000, 4'321, 97, 50, 0, 1},
    {10'000, 4'321, 97, 50, 17, 1},
    {10'000, 0, 97, 50, 0, 1},
    {10'000, 10'000, 7, 5, 0, 0},
    {10'000, 4'321, 97, 50, 0, 0},
    {10'000, 4'321, 97, 50, 17, 0},
    // The thread stands down at once, part way with buffers full or a read in progress, and
    // once the failure or the end has been read ahead.
    {10'000, 10'000, 7, 5, 0, 1, 0},
    {10'000, 10'000, 7, 5, 0, 1, 3},
    {10'000, 10'000, 13, 1, 3, 1, 700},
    {10'000, 4'321, 97, 50, 17, 1, 100},
    {10'000, 4'321, 97, 50, 0, 1, 86},
    {10'000, 4'321, 97, 50, 0, 1, 88},
    {1'000, 1'000, 97, 50, 0, 1, 21},
    {10'000, 4'321, 97, 50, 0, 0, 5},
};

class ReadAheadCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReadAheadCases, GivesTheSourceBytesThenItsEndOrFailure) {
  const Case& c = GetParam();
  const std::string text = someText(c.size);
  const bool fails = c.good < c.size;
  support::LimitedThreads threads(c.threads);
  {
    support::FailingSource failing(text, c.good, c.chunk);
    MemorySource whole(text, c.chunk);
    ReadAheadSource ahead(fails ? static_cast<ByteSource&>(failing) : whole, c.buffer, threads);
    EXPECT_TRUE(ahead.lends());
    Drained drained = drain(ahead, c.readSize, c.standDownAfter);
    EXPECT_EQ(drained.bytes, text.substr(0, c.good));
    EXPECT_EQ(drained.last, fails ? -1 : 0);
    EXPECT_EQ(ahead.error(), fails ? EIO : 0);
  }
  EXPECT_EQ(threads.running(), 0) << "the reading thread outlived its source";
}

INSTANTIATE_TEST_SUITE_P(Table, ReadAheadCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A scan that stops early (its report could not be written) drops the source part way, with
// buffers full and the thread waiting for room, or still reading.
TEST(ReadAhead, StoppedPartWayLeavesNoThread) {
  const std::string text = someText(100'000);
  for (std::size_t taken : {0, 1, 2, 5, 50}) {
    support::LimitedThreads threads;
    {
      MemorySource source(text, 10);
      ReadAheadSource ahead(source, 10, threads);
      for (std::size_t i = 0; i < taken; ++i) {
        const char* lent = nullptr;
        ASSERT_EQ(ahead.lend(lent), 10);
        EXPECT_EQ(std::string(lent, 10), text.substr(i * 10, 10));
      }
    }
    EXPECT_EQ(threads.running(), 0) << "after " << taken << " lends";
  }
}

}  // namespace
}  // namespace keydist
