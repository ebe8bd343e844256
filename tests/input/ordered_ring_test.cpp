// The ordered ring hands slots out in the order they were filled, whatever the number of workers
// and slots and however long each decoding takes; filling stops where the fill says or where the
// ring was told it ends; and a ring stood down part way leaves no worker behind and the slots
// after its head filled, in order, for another reader to take over from.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "input/ordered_ring.h"
#include "support/limited_threads.h"

namespace keydist {
namespace {

struct Slot {
  std::uint64_t index = 0;   // set by the fill, under the ring's lock
  std::uint64_t square = 0;  // set by the decoding, outside it
};

// Uneven decodings, so that workers finish out of order.
void decode(Slot& slot) {
  if (slot.index % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  slot.square = slot.index * slot.index;
}

struct Shape {
  unsigned workers;
  std::size_t slots;
};

class OrderedRingShapes : public testing::TestWithParam<Shape> {};

TEST_P(OrderedRingShapes, HandsOutEverySlotInOrderUpToTheLastFilled) {
  const Shape shape = GetParam();
  constexpr std::uint64_t kLast = 300;
  std::vector<std::uint64_t> fills;  // in the order the fills ran
  OrderedRing<Slot> ring(shape.slots, [&fills](Slot& slot, std::uint64_t index) {
    fills.push_back(index);
    slot.index = index;
    return index < kLast;
  });
  support::LimitedThreads threads;
  ring.start(threads, shape.workers, [&ring](unsigned) { ring.serve(decode); });
  EXPECT_EQ(ring.workerCount(), shape.workers);
  for (std::uint64_t expected = 0; expected <= kLast; ++expected) {
    ASSERT_EQ(ring.head(), expected);
    const Slot& slot = ring.await(decode);
    ASSERT_EQ(slot.index, expected);
    ASSERT_EQ(slot.square, expected * expected);
    ring.release();
  }
  ring.standDown();
  EXPECT_EQ(threads.running(), 0);
  EXPECT_EQ(ring.filledEnd(), kLast + 1) << "nothing is filled after the fill said it was last";
  for (std::uint64_t i = 0; i < fills.size(); ++i) ASSERT_EQ(fills[i], i);
}

INSTANTIATE_TEST_SUITE_P(OrderedRing, OrderedRingShapes,
                         testing::Values(Shape{0, 1}, Shape{1, 1}, Shape{1, 3}, Shape{3, 2},
                                         Shape{3, 5}),
                         [](const testing::TestParamInfo<Shape>& info) {
                           return std::to_string(info.param.workers) + "Workers" +
                                  std::to_string(info.param.slots) + "Slots";
                         });

TEST(OrderedRing, NumbersFromItsFirstAndStopsAtAKnownEnd) {
  OrderedRing<Slot> ring(
      2,
      [](Slot& slot, std::uint64_t index) {
        slot.index = index;
        return true;
      },
      1, 6);
  support::LimitedThreads threads;
  ring.start(threads, 2, [&ring](unsigned) { ring.serve(decode); });
  for (std::uint64_t expected = 1; expected < 6; ++expected) {
    EXPECT_EQ(ring.await(decode).index, expected);
    ring.release();
  }
  ring.standDown();
  EXPECT_EQ(ring.filledEnd(), 6u);
  EXPECT_EQ(threads.running(), 0);
}

TEST(OrderedRing, StoodDownPartWayLeavesTheSlotsAfterItsHeadFilledInOrder) {
  for (unsigned workers : {0u, 1u, 4u}) {
    OrderedRing<Slot> ring(4, [](Slot& slot, std::uint64_t index) {
      slot.index = index;
      return true;  // a file without end: only standing down stops the workers
    });
    support::LimitedThreads threads;
    ring.start(threads, workers, [&ring](unsigned) { ring.serve(decode); });
    for (int i = 0; i < 10; ++i) {
      ring.await(decode);
      ring.release();
    }
    ring.await(decode);  // the head is held, as a reader that hands over holds it
    ring.standDown();
    EXPECT_EQ(threads.running(), 0) << workers << " workers";
    EXPECT_TRUE(ring.standingDown());
    ASSERT_GT(ring.filledEnd(), ring.head());
    ASSERT_LE(ring.filledEnd(), ring.head() + ring.size());
    for (std::uint64_t index = ring.head(); index < ring.filledEnd(); ++index) {
      EXPECT_EQ(ring.at(index).index, index) << workers << " workers";
      EXPECT_EQ(ring.at(index).square, index * index) << workers << " workers";
    }
  }
}

}  // namespace
}  // namespace keydist
