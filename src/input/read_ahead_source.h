// Another source read on a thread of its own, into a small ring of fixed slots, so the scan never
// waits for a read (or a decompression) it could have overlapped. The thread makes exactly the
// reads the scan would have made (one of at most the slot size into each slot), so the bytes
// handed out before an end or a failure are the same as without it. Slots are lent in place.
// Without a thread (none could be started) the same reads are made on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/byte_io.h"
#include "common/threads.h"

namespace keydist {

class ReadAheadSource final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultSlots = 4;
  // The reader's own buffer size, so that one thread and two make the same reads.
  static constexpr std::size_t kDefaultSlotSize = 256 * 1024;

  ReadAheadSource(ByteSource& source, std::size_t slots = kDefaultSlots,
                  std::size_t slotSize = kDefaultSlotSize,
                  ThreadStarter& threads = systemThreads());
  // Stops the reading thread and waits for it; a read it is inside of is finished first.
  ~ReadAheadSource() override;
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  bool lends() const override { return true; }
  // The next slot's bytes in place, valid until the next call; 0 at the end and -1 after a
  // failure, from then on.
  std::ptrdiff_t lend(const char*& bytes) override;
  // The same bytes, copied: the rest of the lent slot first.
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  // Only once a read or lend has answered -1: the reading has stopped by then.
  int error() const override { return source_.error(); }
  std::string failure() const override { return source_.failure(); }

  bool threaded() const { return reader_.joinable(); }

 private:
  void readAhead();
  std::ptrdiff_t fillSlot(std::size_t slot);

  ByteSource& source_;
  const std::size_t slotSize_;
  std::vector<std::vector<char>> slots_;
  std::vector<std::ptrdiff_t> filled_;  // what the read into each slot answered

  std::mutex mutex_;
  std::condition_variable slotFilled_;  // the reader has filled a slot
  std::condition_variable slotFreed_;   // the scan has given a slot back, or stop_ is set
  // Slots are taken in turn: produced_ filled so far, consumed_ handed out, and each of those,
  // but the one lent last, given back. invariant: consumed_ <= produced_ <= consumed_ + slots
  std::atomic<std::uint64_t> produced_ = 0;  // also read unlocked, while the scan spins
  std::uint64_t consumed_ = 0;
  bool lent_ = false;  // the slot handed out last is still in the caller's hands
  bool stop_ = false;
  std::ptrdiff_t last_ = 1;  // 0 or -1 once the end or a failure has been handed out

  // What is left of the lent slot for read().
  const char* rest_ = nullptr;
  std::size_t restSize_ = 0;

  std::thread reader_;  // last: it starts once everything above is in place
};

}  // namespace keydist
