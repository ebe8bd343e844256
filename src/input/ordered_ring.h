// A fixed ring of slots that threads fill in file order and one consumer hands out in that same
// order. A slot's input is read under the ring's lock, one slot after another, so what each holds
// depends on the file alone; it is decoded outside the lock on whichever thread took it: a worker,
// or the consumer itself, which fills the next free slot rather than wait for its own. A slot is
// filled again only once the consumer has released it; after standDown() the slots are its alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threads.h"

namespace keydist {

template <typename Slot>
class OrderedRing {
 public:
  // Reads the input of slot number `index` into `slot`, with the ring's lock held: the reading
  // side's state may live beside the ring, guarded by it. False when nothing is to be read after
  // this slot (the file ended or failed, or another reader takes over from here).
  using Fill = std::function<bool(Slot& slot, std::uint64_t index)>;
  static constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

  // `size` slots, at least one. Slots are numbered from `first`; none is filled from `end` on.
  OrderedRing(std::size_t size, Fill fill, std::uint64_t first = 0, std::uint64_t end = kNoEnd)
      : slots_(std::max<std::size_t>(size, 1)),
        ready_(slots_.size(), false),
        fill_(std::move(fill)),
        next_(first),
        head_(first),
        end_(end) {}
  ~OrderedRing() { standDown(); }
  OrderedRing(const OrderedRing&) = delete;
  OrderedRing& operator=(const OrderedRing&) = delete;

  std::size_t size() const { return slots_.size(); }
  Slot& at(std::uint64_t index) { return slots_[index % slots_.size()]; }
  // The consumer's side, on its thread alone: the slot it hands out next, or waits for.
  std::uint64_t head() const { return head_; }
  Slot& headSlot() { return at(head_); }
  // The number after the last slot filled, for the consumer once the ring has stood down.
  std::uint64_t filledEnd() const { return next_; }

  // Starts up to `workers` threads through `starter`, the i-th running `work(i)`, which serves the
  // ring with that thread's own decoding; fewer when no more can be started.
  template <typename Work>
  void start(ThreadStarter& starter, unsigned workers, Work work) {
    startWorkers(starter, workers, threads_, work, [this] { standDown(); });
    started_ = threads_.size();
  }
  // The threads that were started, whether or not they have stood down since.
  std::size_t workerCount() const { return started_; }

  // A worker's loop: fills the next free slot and decodes it with `decode(slot)`, until reading
  // is over or the ring stands down.
  template <typename Decode>
  void serve(Decode decode) {
    std::unique_lock lock(mutex_);
    for (;;) {
      slotFreed_.wait(lock, [this] { return stopping_ || next_ >= end_ || hasFreeSlot(); });
      if (!produce(lock, decode)) return;
    }
  }

  // The head slot, filled and decoded. While it is not, the consumer fills and decodes the next
  // free slot itself with `decode`, as a worker would: no core idles while there is work.
  template <typename Decode>
  Slot& await(Decode decode) {
    // A slot is marked ready only while it holds a number from head_ to head_ + size() - 1, so
    // the head's place being ready means the head is.
    const std::size_t place = head_ % slots_.size();
    std::unique_lock lock(mutex_);
    while (!ready_[place]) {
      if (!produce(lock, decode)) slotReady_.wait(lock);
    }
    return slots_[place];
  }

  // The head slot has been handed out: it may be filled again, and the next is the head.
  void release() {
    {
      std::lock_guard lock(mutex_);
      ready_[head_ % slots_.size()] = false;
      ++head_;
    }
    slotFreed_.notify_all();
  }

  // Each worker finishes the slot in hand and leaves; all are joined before this returns. From
  // then on no slot is filled, and only the consumer's thread touches them.
  void standDown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    slotFreed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  // For a long decoding that may give up once its slot will not be wanted.
  bool standingDown() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  bool hasFreeSlot() const { return next_ < head_ + slots_.size(); }

  // Called with `lock` held: fills the next slot and decodes it, letting the lock go meanwhile.
  // False when there is none to take: the ring is full, reading is over, or the ring stands down.
  template <typename Decode>
  bool produce(std::unique_lock<std::mutex>& lock, Decode& decode) {
    if (stopping_ || next_ >= end_ || !hasFreeSlot()) return false;
    const std::uint64_t index = next_++;
    Slot& slot = at(index);
    if (!fill_(slot, index)) {
      end_ = next_;
      slotFreed_.notify_all();  // the workers waiting for a free slot have nothing left to read
    }
    lock.unlock();
    decode(slot);
    lock.lock();
    ready_[index % slots_.size()] = true;
    slotReady_.notify_all();
    return true;
  }

  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::size_t started_ = 0;

  // Guarded by mutex_ (stopping_ is also read without it, by standingDown()).
  std::mutex mutex_;
  std::condition_variable slotFreed_;  // workers wait here for a free slot (or to stop)
  std::condition_variable slotReady_;  // the consumer waits here for the head slot
  std::vector<char> ready_;            // per place: filled and decoded, not yet released
  Fill fill_;
  std::uint64_t next_;  // the slot the next filling takes
  std::uint64_t head_;  // the slot the consumer hands out or waits for
  std::uint64_t end_;   // no slot from here on is filled
  std::atomic<bool> stopping_ = false;
};

}  // namespace keydist
