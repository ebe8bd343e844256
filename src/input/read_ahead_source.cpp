// The thread fills the buffers in turn, at most kBuffers - 1 ahead of the caller, who keeps the
// buffer lent last until the next lend. A read's result is published under the mutex with its
// buffer, so everything the read wrote (its bytes, the source's error) is seen with it.
#include "input/read_ahead_source.h"

#include <algorithm>
#include <cstring>

namespace keydist {

ReadAheadSource::ReadAheadSource(ByteSource& source, std::size_t bufferSize, ThreadStarter& starter)
    : source_(source), buffers_(kBuffers) {
  for (Buffer& each : buffers_) each.bytes.resize(std::max<std::size_t>(bufferSize, 1));
  thread_ = starter.start([this] { readAll(); });
}

ReadAheadSource::~ReadAheadSource() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAheadSource::readAll() {
  for (std::uint64_t next = 0;; ++next) {
    {
      spinFor([&] { return next < taken_.load(std::memory_order_relaxed) + kBuffers - 1; }, kSpin);
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || next < taken_ + kBuffers - 1; });
      if (stopping_) return;
    }
    Buffer& into = buffer(next);
    into.got = source_.read(into.bytes.data(), into.bytes.size());
    {
      std::lock_guard lock(mutex_);
      filled_ = next + 1;
    }
    changed_.notify_all();
    if (into.got <= 0) return;  // the end or a failure: every later lend tells it again
  }
}

void ReadAheadSource::standDown() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Without the thread: the buffers it filled and the caller has not taken, then a read of the
// caller's own into the next buffer in turn (not the one lent last, which the caller may still
// hold). An end or a failure stays where it is, to be told again.
std::ptrdiff_t ReadAheadSource::lendInline(const char*& bytes) {
  if (filled_ == taken_) {
    Buffer& into = buffer(filled_);
    into.got = source_.read(into.bytes.data(), into.bytes.size());
    ++filled_;
  }
  Buffer& next = buffer(taken_);
  if (next.got <= 0) return next.got;
  ++taken_;
  bytes = next.bytes.data();
  return next.got;
}

std::ptrdiff_t ReadAheadSource::lend(const char*& bytes) {
  if (!thread_.joinable()) return lendInline(bytes);
  spinFor(
      [&] {
        return filled_.load(std::memory_order_relaxed) > taken_.load(std::memory_order_relaxed);
      },
      kSpin);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return filled_ > taken_; });
  Buffer& next = buffer(taken_);
  if (next.got <= 0) return next.got;
  ++taken_;  // frees the buffer lent before this one
  lock.unlock();
  changed_.notify_all();
  bytes = next.bytes.data();
  return next.got;
}

std::ptrdiff_t ReadAheadSource::read(char* buffer, std::size_t capacity) {
  if (restSize_ == 0) {
    std::ptrdiff_t got = lend(rest_);
    if (got <= 0) return got;
    restSize_ = static_cast<std::size_t>(got);
  }
  std::size_t take = std::min(capacity, restSize_);
  std::memcpy(buffer, rest_, take);
  rest_ += take;
  restSize_ -= take;
  return static_cast<std::ptrdiff_t>(take);
}

}  // namespace keydist
