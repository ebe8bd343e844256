// The pool's line of segments. A segment's bytes belong to the writer's thread while it is free
// or whole, and to the one thread that took its job while it is queued, as does the job's output
// block until the segment is written; the job queue, the free blocks and the waits are under one
// mutex. A job's input and output are bounded before each piece is added, so the input stays
// within the segment and the output within its block.
#include "report/row_workers.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "report/field_format.h"
#include "report/row_format.h"

namespace keydist {
namespace {

// A row's bytes but for its bases: line feed, position, distance, two spaces and "...". A run's
// distances are below 2^32, so each fits ten columns; a position does too below 10^10.
std::uint64_t rowFixedBytes(std::int64_t lastPosition) {
  return 1 + (lastPosition < kTenDigits ? 10 : 20) + 10 + 2 + 3;
}

// A worker or the writer's thread waits this long for the other before it blocks.
constexpr auto kSpin = std::chrono::microseconds(20);

}  // namespace

std::size_t RowWorkers::segmentSizeFor(unsigned workers) {
  std::size_t share = kPoolBytes / (2 * kSegmentsPerWorker * (std::size_t{workers} + 1));
  return std::clamp<std::size_t>(share / 4096 * 4096, 32 * 1024, kMostSegmentBytes);
}

RowWorkers::RowWorkers(ByteSink& sink, std::int32_t recordLength, unsigned workers,
                       ThreadStarter& starter, std::size_t segmentSize)
    : sink_(sink), layout_(recordLength), segmentSize_(segmentSize) {
  // Segments for each worker (one in work, the others waiting) and for the writer's thread (the
  // one it fills, the one it writes and room to run ahead); at least one worker's worth.
  const std::size_t most = std::max(kPoolBytes / (2 * segmentSize_), 2 * kSegmentsPerWorker);
  const std::size_t wanted = std::min<std::size_t>(workers, most / kSegmentsPerWorker - 1);
  segments_ = std::vector<Segment>(kSegmentsPerWorker * (wanted + 1));
  blocks_.resize(segments_.size());
  freeBlocks_.resize(wanted + 1);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    segments_[i].bytes = std::make_unique<char[]>(segmentSize_);
    segments_[i].pieces.reserve(kMostPieces);
    segments_[i].inputAt = segmentSize_;
    if (i > 0) free_.push_back(i);
    blocks_[i] = std::make_unique<char[]>(segmentSize_);
    freeBlocks_[i % freeBlocks_.size()].push_back(i);
  }
  current_ = 0;
  line_.resize(segments_.size());
  jobs_.resize(segments_.size());
  for (std::size_t i = 0; i < wanted; ++i) {
    std::thread thread = starter.start([this, i] { work(i + 1); });
    if (!thread.joinable()) break;  // the system is out of threads: the rest would fail too
    threads_.push_back(std::move(thread));
  }
}

RowWorkers::~RowWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobQueued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

char* RowWorkers::seal(std::size_t used) {
  putInLine(used);
  return takeFree();
}

std::size_t RowWorkers::rowsThatFit(std::size_t used, std::size_t literal,
                                    const RowRun& run) const {
  const Segment& segment = segments_[current_];
  const bool open = !segment.pieces.empty();
  if (run.count == 0 || segment.pieces.size() + 2 > kMostPieces) return 0;
  // In the output block: the job's output so far, the literal bytes and stores up to kCopySlack
  // past the end.
  const std::uint64_t outputEnd = (open ? segment.output : 0) + literal + kCopySlack;
  // In the segment: the writer's bytes, then room, then the job's input down from inputAt.
  const std::size_t writerBytes = open ? segment.used : used;
  const std::size_t inputAt = open ? segment.inputAt : segmentSize_;
  if (inputAt < writerBytes + literal) return 0;
  const std::uint64_t literalAt = inputAt - literal;
  // Whether the first n rows fit: their input (offsets, and the bases with copy slack) above the
  // writer's bytes, and their output, at most rowFixedBytes() a row and the bases shown (no more
  // than the bases between them, no more than R a row), within the block.
  auto fit = [&](std::size_t n) {
    const std::int64_t last = run.basesStart + run.offsets[n - 1];
    const auto span = static_cast<std::uint64_t>(last - run.open);
    const std::uint64_t input = n * sizeof(std::uint32_t) + span + kCopySlack;
    if (input > literalAt) return false;
    const std::uint64_t rowsAt =
        (literalAt - input) / sizeof(std::uint32_t) * sizeof(std::uint32_t);
    const std::uint64_t output =
        n * rowFixedBytes(last) +
        std::min<std::uint64_t>(span, std::uint64_t{n} * layout_.recordLength());
    return rowsAt >= writerBytes && outputEnd + output <= segmentSize_;
  };
  if (fit(run.count)) return run.count;
  std::size_t low = 0;           // fits (no row always does)
  std::size_t high = run.count;  // does not fit
  while (high - low > 1) {
    std::size_t middle = low + (high - low) / 2;
    (fit(middle) ? low : high) = middle;
  }
  return low;
}

void RowWorkers::addRows(std::size_t used, std::string_view literal, const RowRun& run,
                         std::size_t rows) {
  Segment& segment = segments_[current_];
  char* bytes = segment.bytes.get();
  if (segment.pieces.empty()) segment.used = used;
  if (!literal.empty()) {
    segment.inputAt -= literal.size();
    std::memcpy(bytes + segment.inputAt, literal.data(), literal.size());
    segment.pieces.push_back({segment.inputAt, literal.size(), -1});
    segment.output += literal.size();
  }
  // Offsets counted from the open row's start, so the bases copied begin there.
  const std::int64_t last = run.basesStart + run.offsets[rows - 1];
  const auto shift = static_cast<std::uint32_t>(run.open - run.basesStart);
  const auto span = static_cast<std::size_t>(last - run.open);
  const std::size_t input = rows * sizeof(std::uint32_t) + span + kCopySlack;
  segment.inputAt = (segment.inputAt - input) / sizeof(std::uint32_t) * sizeof(std::uint32_t);
  auto* offsets = reinterpret_cast<std::uint32_t*>(bytes + segment.inputAt);
  for (std::size_t i = 0; i < rows; ++i) offsets[i] = run.offsets[i] - shift;
  std::memcpy(offsets + rows, run.bases + shift, span + kCopySlack);
  segment.pieces.push_back({segment.inputAt, rows, run.open});
  segment.output += rows * rowFixedBytes(last) +
                    std::min<std::uint64_t>(span, std::uint64_t{rows} * layout_.recordLength());
}

void RowWorkers::drain() {
  for (writeWholeHead(); lineCount_ > 0; writeWholeHead()) {
    if (!formatHeadHere() && !formatNewestHere()) waitForHead();
  }
}

void RowWorkers::putInLine(std::size_t used) {
  Segment& segment = segments_[current_];
  line_[(lineHead_ + lineCount_++) % line_.size()] = current_;
  if (segment.pieces.empty()) {
    segment.used = used;
    segment.state.store(State::whole, std::memory_order_relaxed);
  } else {
    segment.state.store(State::queued, std::memory_order_relaxed);
    bool wake;
    {
      std::lock_guard lock(mutex_);
      jobs_[(jobsHead_ + jobCount_) % jobs_.size()] = current_;
      ++jobCount_;
      wake = sleepers_ > 0;
    }
    if (wake) jobQueued_.notify_one();
  }
  writeWholeHead();
}

char* RowWorkers::takeFree() {
  // With no segment free, the writer's thread formats a job itself rather than wait: the head's,
  // when no worker has taken it (they are all busy, or not running on a loaded machine), else the
  // newest of two or more, leaving the older ones to the workers. Else it waits for the head.
  while (free_.empty()) {
    if (!formatHeadHere() && !formatNewestHere()) waitForHead();
    writeWholeHead();
  }
  current_ = free_.back();
  free_.pop_back();
  return segments_[current_].bytes.get();
}

void RowWorkers::writeWholeHead() {
  while (lineCount_ > 0) {
    std::size_t index = line_[lineHead_];
    Segment& segment = segments_[index];
    if (segment.state.load(std::memory_order_acquire) != State::whole) return;
    lineHead_ = (lineHead_ + 1) % line_.size();
    --lineCount_;
    if (segment.used > 0 && !failed_) {
      failed_ = !sink_.write(std::string_view(segment.bytes.get(), segment.used));
    }
    if (segment.block != kNoBlock) {
      if (segment.formatted > 0 && !failed_) {
        failed_ = !sink_.write(std::string_view(blocks_[segment.block].get(), segment.formatted));
      }
      std::lock_guard lock(mutex_);
      freeBlocks_[segment.owner].push_back(segment.block);
      segment.block = kNoBlock;
    }
    segment.pieces.clear();
    segment.output = 0;
    segment.inputAt = segmentSize_;
    segment.state.store(State::free, std::memory_order_relaxed);
    free_.push_back(index);
  }
}

bool RowWorkers::formatHeadHere() {
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    if (jobCount_ == 0 || jobs_[jobsHead_] != line_[lineHead_]) return false;
    index = jobs_[jobsHead_];
    jobsHead_ = (jobsHead_ + 1) % jobs_.size();
    --jobCount_;
    giveBlock(segments_[index], 0);
  }
  format(segments_[index]);
  segments_[index].state.store(State::whole, std::memory_order_relaxed);
  return true;
}

bool RowWorkers::formatNewestHere() {
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    if (jobCount_ < (threads_.empty() ? 1 : 2)) return false;
    --jobCount_;
    index = jobs_[(jobsHead_ + jobCount_) % jobs_.size()];
    giveBlock(segments_[index], 0);
  }
  format(segments_[index]);
  segments_[index].state.store(State::whole, std::memory_order_relaxed);
  return true;
}

void RowWorkers::waitForHead() {
  Segment& head = segments_[line_[lineHead_]];
  auto whole = [&] { return head.state.load(std::memory_order_acquire) == State::whole; };
  if (spinFor(whole, kSpin)) return;
  std::unique_lock lock(mutex_);
  writerWaiting_ = true;
  jobDone_.wait(lock, whole);
  writerWaiting_ = false;
}

// Under mutex_: an output block for the job of `segment`, taken by `owner`: one it used last, so
// that its stores go to memory already in its own cache, else one of the thread with most free.
// There is always one: blocks are as many as segments, and this segment holds none.
void RowWorkers::giveBlock(Segment& segment, std::size_t owner) {
  std::vector<std::size_t>* from = &freeBlocks_[owner];
  if (from->empty()) {
    from = &*std::max_element(freeBlocks_.begin(), freeBlocks_.end(),
                              [](const auto& a, const auto& b) { return a.size() < b.size(); });
  }
  segment.block = from->back();
  from->pop_back();
  segment.owner = owner;
}

void RowWorkers::format(Segment& segment) const {
  const char* bytes = segment.bytes.get();
  char* const start = blocks_[segment.block].get();
  char* out = start;
  // A fresh column: it writes any sequence of positions right, whatever the writer's holds.
  PositionColumn column;
  for (const Piece& piece : segment.pieces) {
    if (piece.open < 0) {
      std::memcpy(out, bytes + piece.inAt, piece.count);
      out += piece.count;
      continue;
    }
    const auto* offsets = reinterpret_cast<const std::uint32_t*>(bytes + piece.inAt);
    const char* bases = reinterpret_cast<const char*>(offsets + piece.count);
    out = formatRows(out, bases, piece.open, piece.open, offsets, piece.count, layout_, column);
  }
  segment.formatted = static_cast<std::size_t>(out - start);
}

void RowWorkers::work(std::size_t owner) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobCount_ == 0 && !stopping_) {
      lock.unlock();
      spinFor(
          [&] {
            return jobCount_.load(std::memory_order_relaxed) > 0 ||
                   stopping_.load(std::memory_order_relaxed);
          },
          kSpin);
      lock.lock();
    }
    ++sleepers_;
    jobQueued_.wait(lock, [&] { return stopping_ || jobCount_ > 0; });
    --sleepers_;
    if (stopping_) return;
    // The oldest job: the head of the line is the one the writer may be waiting for.
    std::size_t index = jobs_[jobsHead_];
    jobsHead_ = (jobsHead_ + 1) % jobs_.size();
    --jobCount_;
    giveBlock(segments_[index], owner);
    lock.unlock();
    format(segments_[index]);
    lock.lock();
    // Under the lock, so that a writer about to wait either sees it whole or is woken.
    segments_[index].state.store(State::whole, std::memory_order_release);
    if (writerWaiting_) jobDone_.notify_one();
  }
}

}  // namespace keydist
