// Reading ahead on a thread must hand out exactly the reads the source gives to a reader with the
// slot size as its buffer: the same bytes in the same pieces, then the same end or failure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "input/read_ahead_source.h"
#include "support/drain.h"
#include "support/failing_source.h"
#include "support/limited_threads.h"

namespace keydist {
namespace {

// Every answer a source gives to reads of `size`, until and including its 0 or -1.
std::vector<std::string> readsOf(ByteSource& source, std::size_t size) {
  std::vector<std::string> reads;
  std::string buffer(size, '\0');
  for (;;) {
    std::ptrdiff_t got = source.read(buffer.data(), size);
    reads.push_back(got < 0 ? "<failed: " + source.failure() + ">" : buffer.substr(0, got));
    if (got <= 0) return reads;
  }
}

std::vector<std::string> lendsOf(ByteSource& source) {
  std::vector<std::string> lends;
  for (;;) {
    const char* bytes = nullptr;
    std::ptrdiff_t got = source.lend(bytes);
    lends.push_back(got < 0 ? "<failed: " + source.failure() + ">"
                            : std::string(bytes, got > 0 ? got : 0));
    if (got <= 0) return lends;
  }
}

struct Shape {
  std::size_t slots, slotSize, sourceChunk;
  int threads;  // threads the starter allows: 0 reads on the caller's thread
};

class ReadAhead : public ::testing::TestWithParam<Shape> {};

TEST_P(ReadAhead, LendsTheSourcesReadsInTurnThenItsEndOrFailure) {
  const Shape shape = GetParam();
  const std::string text = support::genomeText(5000, 7);
  for (std::size_t good :
       {std::string::npos, std::size_t{0}, std::size_t{1}, std::size_t{999}, text.size() - 1}) {
    const bool fails = good <= text.size();
    support::FailingSource plainFailing(text, good, shape.sourceChunk);
    MemorySource plainWhole(text, shape.sourceChunk);
    const std::vector<std::string> expected =
        readsOf(fails ? static_cast<ByteSource&>(plainFailing) : plainWhole, shape.slotSize);

    support::FailingSource failing(text, good, shape.sourceChunk);
    MemorySource whole(text, shape.sourceChunk);
    ByteSource& source = fails ? static_cast<ByteSource&>(failing) : whole;
    support::LimitedThreads threads(shape.threads);
    ReadAheadSource ahead(source, shape.slots, shape.slotSize, threads);
    EXPECT_EQ(ahead.threaded(), shape.threads > 0);
    EXPECT_EQ(lendsOf(ahead), expected) << "good " << good;
    // Asked again, the end or the failure is said again, without reading on.
    const char* bytes = nullptr;
    EXPECT_EQ(ahead.lend(bytes), fails ? -1 : 0);
  }
}

TEST_P(ReadAhead, ReadsCopyTheSameBytesWhateverTheirSize) {
  const Shape shape = GetParam();
  const std::string text = support::genomeText(3000, 11);
  for (std::size_t capacity : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    MemorySource source(text, shape.sourceChunk);
    support::LimitedThreads threads(shape.threads);
    ReadAheadSource ahead(source, shape.slots, shape.slotSize, threads);
    EXPECT_EQ(support::drain(ahead, capacity).bytes, text) << "capacity " << capacity;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReadAhead,
                         ::testing::Values(Shape{2, 1, 1, 1}, Shape{2, 7, 3, 1},
                                           Shape{3, 64, 100, 1}, Shape{4, 4096, 1 << 16, 1},
                                           Shape{2, 7, 3, 0}, Shape{4, 4096, 1 << 16, 0}),
                         [](const auto& info) {
                           const Shape& s = info.param;
                           return std::to_string(s.slots) + "Slots" + std::to_string(s.slotSize) +
                                  "BytesChunk" + std::to_string(s.sourceChunk) +
                                  (s.threads ? "Threaded" : "OnTheCallersThread");
                         });

// A source that gives a byte now and then, slowly, forever: stopping must not wait for its end.
class EndlessSource final : public ByteSource {
 public:
  std::ptrdiff_t read(char* buffer, std::size_t) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    buffer[0] = 'A';
    return 1;
  }
};

TEST(ReadAhead, AScanThatStopsEarlyStopsTheThread) {
  EndlessSource source;
  for (int taken = 0; taken < 20; ++taken) {
    ReadAheadSource ahead(source, 2, 1);
    const char* bytes = nullptr;
    for (int i = 0; i < taken; ++i) ASSERT_EQ(ahead.lend(bytes), 1);
  }  // each destructor joins its thread; a hang would time the test out
}

}  // namespace
}  // namespace keydist
