// The slots' line. A slot's bytes belong to the caller's thread while it is free, filling or
// done, and to the one thread that took its job while it is queued; the job queue and the waits
// are under one mutex. The caller's thread never idles while a block waits to be compressed: it
// takes the oldest queued one itself, so a run with busy or missing workers still moves on.
#include "report/block_compressor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keydist {
namespace {

// Slots for each thread compressing (one in work, one waiting) and for the caller's thread (the
// one it fills, and one written behind it).
constexpr std::size_t kSlotsPerThread = 2;

}  // namespace

BlockCompressor::BlockCompressor(ByteSink& sink, const BlockCodec& codec, unsigned workers,
                                 ThreadStarter& starter)
    : sink_(sink), codec_(codec), blockSize_(codec.blockSize()) {
  slots_ = std::vector<Slot>(kSlotsPerThread * (std::size_t{workers} + 1));
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    slots_[i].input = std::make_unique_for_overwrite<char[]>(blockSize_);
    slots_[i].output = std::make_unique_for_overwrite<char[]>(codec.outputBound());
    if (i > 0) free_.push_back(i);
  }
  slots_[0].state.store(State::filling, std::memory_order_relaxed);
  line_.resize(slots_.size());
  jobs_.resize(slots_.size());
  ownEncoder_ = codec.encoder();
  for (unsigned i = 0; i < workers; ++i) encoders_.push_back(codec.encoder());
  startWorkers(
      starter, workers, threads_, [this](unsigned i) { work(i); }, [this] { stop(); });
}

BlockCompressor::~BlockCompressor() {
  stop();
}

void BlockCompressor::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobQueued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

bool BlockCompressor::write(std::string_view bytes) {
  while (!bytes.empty() && !failed_) {
    Slot& slot = slots_[current_];
    const std::size_t n = std::min(bytes.size(), blockSize_ - slot.used);
    std::memcpy(slot.input.get() + slot.used, bytes.data(), n);
    slot.used += n;
    wroteAny_ = true;
    bytes.remove_prefix(n);
    if (slot.used == blockSize_) seal();
  }
  return !failed_;
}

bool BlockCompressor::finish() {
  if (!failed_ && (slots_[current_].used > 0 || (!wroteAny_ && codec_.blockWhenEmpty()))) {
    seal();
  }
  // The last blocks, in order; the caller's thread takes any still queued.
  for (writeDoneHead(); lineCount_ > 0; writeDoneHead()) {
    if (!encodeQueuedHere()) waitForHead();
  }
  if (!failed_ && !codec_.trailer().empty()) failed_ = !sink_.write(codec_.trailer());
  return !failed_;
}

// The slot being filled joins the line, as a job for the workers (or compressed here without
// any), and the next free slot becomes the one filled.
void BlockCompressor::seal() {
  Slot& slot = slots_[current_];
  line_[(lineHead_ + lineCount_++) % line_.size()] = current_;
  if (threads_.empty()) {
    encode(slot, *ownEncoder_);
  } else {
    slot.state.store(State::queued, std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex_);
      jobs_[(jobsHead_ + jobCount_) % jobs_.size()] = current_;
      ++jobCount_;
    }
    jobQueued_.notify_one();
  }
  writeDoneHead();
  while (free_.empty()) {
    if (!encodeQueuedHere()) waitForHead();
    writeDoneHead();
  }
  current_ = free_.back();
  free_.pop_back();
  slots_[current_].state.store(State::filling, std::memory_order_relaxed);
}

void BlockCompressor::encode(Slot& slot, BlockEncoder& encoder) {
  slot.compressed = encoder.encode(slot.input.get(), slot.used, slot.output.get());
  slot.state.store(State::done, std::memory_order_release);
}

void BlockCompressor::writeDoneHead() {
  while (lineCount_ > 0) {
    const std::size_t index = line_[lineHead_];
    Slot& slot = slots_[index];
    if (slot.state.load(std::memory_order_acquire) != State::done) return;
    lineHead_ = (lineHead_ + 1) % line_.size();
    --lineCount_;
    if (!failed_ && slot.compressed == 0) {
      failed_ = encodeFailed_ = true;
    } else if (!failed_) {
      failed_ = !sink_.write({slot.output.get(), slot.compressed});
    }
    slot.used = 0;
    slot.compressed = 0;
    slot.state.store(State::free, std::memory_order_relaxed);
    free_.push_back(index);
  }
}

// Compresses the oldest queued block on the caller's thread; false when none is queued.
bool BlockCompressor::encodeQueuedHere() {
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    if (jobCount_ == 0) return false;
    index = jobs_[jobsHead_];
    jobsHead_ = (jobsHead_ + 1) % jobs_.size();
    --jobCount_;
  }
  encode(slots_[index], *ownEncoder_);
  return true;
}

void BlockCompressor::waitForHead() {
  Slot& head = slots_[line_[lineHead_]];
  std::unique_lock lock(mutex_);
  jobDone_.wait(lock, [&] { return head.state.load(std::memory_order_acquire) == State::done; });
}

void BlockCompressor::work(std::size_t worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    jobQueued_.wait(lock, [&] { return stopping_ || jobCount_ > 0; });
    if (stopping_) return;
    const std::size_t index = jobs_[jobsHead_];
    jobsHead_ = (jobsHead_ + 1) % jobs_.size();
    --jobCount_;
    lock.unlock();
    encode(slots_[index], *encoders_[worker]);
    lock.lock();
    // Under the lock, so that the caller's thread about to wait either sees it done or is woken.
    jobDone_.notify_one();
  }
}

}  // namespace keydist
