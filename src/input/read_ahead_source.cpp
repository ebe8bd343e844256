// The reading thread fills slots in turn and stops after the read that answers 0 or -1; the scan
// takes them in the same turn. One mutex guards the turn counters; the slots' bytes are touched
// by one side at a time, handed over under it.
#include "input/read_ahead_source.h"

#include <algorithm>
#include <cstring>

namespace keydist {
namespace {

// About 50 microseconds of waiting awake for the next slot.
constexpr int kSpins = 2000;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

ReadAheadSource::ReadAheadSource(ByteSource& source, std::size_t slots, std::size_t slotSize,
                                 ThreadStarter& threads)
    : source_(source),
      slotSize_(std::max<std::size_t>(slotSize, 1)),
      slots_(std::max<std::size_t>(slots, 2), std::vector<char>(slotSize_)),
      filled_(slots_.size(), 0) {
  reader_ = threads.start([this] { readAhead(); });
}

ReadAheadSource::~ReadAheadSource() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  slotFreed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

std::ptrdiff_t ReadAheadSource::fillSlot(std::size_t slot) {
  return source_.read(slots_[slot].data(), slotSize_);
}

void ReadAheadSource::readAhead() {
  std::unique_lock lock(mutex_);
  for (;;) {
    slotFreed_.wait(lock, [&] {
      const std::uint64_t givenBack = consumed_ - (lent_ ? 1 : 0);
      return stop_ || produced_ - givenBack < slots_.size();
    });
    if (stop_) return;
    const std::size_t slot = produced_ % slots_.size();
    lock.unlock();
    const std::ptrdiff_t got = fillSlot(slot);
    lock.lock();
    filled_[slot] = got;
    ++produced_;
    slotFilled_.notify_one();
    if (got <= 0) return;
  }
}

std::ptrdiff_t ReadAheadSource::lend(const char*& bytes) {
  rest_ = nullptr;
  restSize_ = 0;
  if (last_ <= 0) return last_;
  std::size_t slot = consumed_ % slots_.size();
  if (!threaded()) {
    // Without the thread the one slot is read here, as the thread would have read it.
    slot = 0;
    filled_[slot] = fillSlot(slot);
  } else {
    std::unique_lock lock(mutex_);
    lent_ = false;
    slotFreed_.notify_one();
    if (produced_.load() == consumed_) {
      // A slot fills in tens of microseconds: waiting that long awake costs less than being
      // put to sleep and woken.
      lock.unlock();
      for (int spin = 0; spin < kSpins && produced_.load(std::memory_order_acquire) == consumed_;
           ++spin) {
        pause();
      }
      lock.lock();
    }
    slotFilled_.wait(lock, [&] { return produced_.load() > consumed_; });
  }
  const std::ptrdiff_t got = filled_[slot];
  if (got <= 0) {
    last_ = got;
    return got;
  }
  {
    std::lock_guard lock(mutex_);
    ++consumed_;
    lent_ = true;
  }
  bytes = slots_[slot].data();
  return got;
}

std::ptrdiff_t ReadAheadSource::read(char* buffer, std::size_t capacity) {
  if (restSize_ == 0) {
    const char* bytes = nullptr;
    std::ptrdiff_t got = lend(bytes);
    if (got <= 0) return got;
    rest_ = bytes;
    restSize_ = static_cast<std::size_t>(got);
  }
  const std::size_t n = std::min(capacity, restSize_);
  std::memcpy(buffer, rest_, n);
  rest_ += n;
  restSize_ -= n;
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace keydist
