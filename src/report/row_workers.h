// Dense runs of rows formatted on worker threads, in a fixed pool of segment buffers that reach
// the sink strictly in report order. The writer always fills one segment of the pool. A job opens
// in it after the writer's bytes: pieces of rows to format (a copy of their offsets and bases in
// the segment's tail) and of the writer's own bytes in between, copied the same way. Once no
// piece more fits, the segment is sealed and put in line behind the others. A job is formatted
// into an output block of the thread that takes it, so each thread keeps writing the same memory
// and segments are written by the writer's thread alone. Only the writer's thread writes to the
// sink, and only the segment at the head of the line, once it is whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/byte_io.h"
#include "common/threads.h"
#include "report/row_format.h"

namespace keydist {

// Rows in bulk, as ReportWriter::writeRows takes them.
struct RowRun {
  const char* bases;  // bases[i] is position basesStart + i, followed by kCopySlack readable bytes
  std::int64_t basesStart;
  std::int64_t open;             // where the open row starts, within the run
  const std::uint32_t* offsets;  // ascending, each past open - basesStart
  std::size_t count;
};

class RowWorkers {
 public:
  // Every segment and output block together, whatever the number of cores: the worker count is
  // capped by it.
  static constexpr std::size_t kPoolBytes = 4 << 20;
  // The largest segment: a job of this many bytes takes a worker some 25 microseconds. Small
  // enough that the segments a core writes stay in its own cache (larger ones made every row
  // dearer on a worker than on the writer's thread), many enough that the writer's thread can
  // run ahead and lend a hand without leaving a worker without a job.
  static constexpr std::size_t kMostSegmentBytes = 256 << 10;
  // Segments for each worker, and as many more for the writer's thread.
  static constexpr std::size_t kSegmentsPerWorker = 4;
  // Pieces in one job; a job with this many is sealed.
  static constexpr std::size_t kMostPieces = 256;

  // The segment size for `workers` workers: the pool shared by kSegmentsPerWorker segments per
  // worker and as many for the writer's thread, each with an output block of its size.
  static std::size_t segmentSizeFor(unsigned workers);

  // Starts up to `workers` threads through `starter`: fewer when the pool cannot give each
  // kSegmentsPerWorker segments of `segmentSize` bytes, or when a thread cannot be started. With
  // none started, the writer is better off without the pool.
  RowWorkers(ByteSink& sink, std::int32_t recordLength, unsigned workers, ThreadStarter& starter,
             std::size_t segmentSize);
  // Stops and joins every worker; jobs not yet formatted are dropped with their bytes.
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  std::size_t workers() const { return threads_.size(); }
  std::size_t segmentSize() const { return segmentSize_; }
  // The segment the writer fills; its room is segmentSize() bytes.
  char* current() { return segments_[current_].bytes.get(); }
  bool jobOpen() const { return !segments_[current_].pieces.empty(); }

  // Puts the current segment in line with its first `used` bytes (and its job, if one is open;
  // `used` is then the bytes before the job); returns the next one to fill.
  char* seal(std::size_t used);
  // How many of the run's first rows fit in the current segment's job after `literal` bytes of
  // the writer's; without a job open, one would start after the segment's first `used` bytes.
  std::size_t rowsThatFit(std::size_t used, std::size_t literal, const RowRun& run) const;
  // Adds the `literal` bytes and the run's first `rows` rows (1 <= rows <= rowsThatFit(used,
  // literal size, run)) to the current segment's job, opening it after `used` bytes if needed.
  void addRows(std::size_t used, std::string_view literal, const RowRun& run, std::size_t rows);
  // Writes every segment in line to the sink, formatting jobs here or waiting for them as needed.
  void drain();
  // A write to the sink has failed: every byte from then on is dropped.
  bool failed() const { return failed_; }

 private:
  enum class State : std::uint8_t { free, queued, whole };
  // Rows (their offsets from `open`, then the bases from `open` on, at inAt) or `count` bytes of
  // the writer's, at inAt.
  struct Piece {
    std::size_t inAt;
    std::size_t count;
    std::int64_t open;  // -1 for the writer's bytes
  };
  static constexpr std::size_t kNoBlock = ~std::size_t{0};
  struct Segment {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;       // the writer's bytes, which the sink gets before the job's
    std::vector<Piece> pieces;  // the job
    std::size_t output = 0;     // the most bytes the job writes
    std::size_t inputAt = 0;    // where the job's input starts; it runs to the segment's end
    // Set by the thread that takes the job: the output block it formats into, the block's
    // owner (0 the writer's thread, i the i-th worker) and the bytes it wrote there.
    std::size_t block = kNoBlock;
    std::size_t owner = 0;
    std::size_t formatted = 0;
    // Stored `whole` with release by whoever formatted the segment, read with acquire by the
    // writer's thread, so the bytes and the fields above written before are seen.
    std::atomic<State> state = State::free;
  };

  void putInLine(std::size_t used);
  char* takeFree();
  void writeWholeHead();
  bool formatHeadHere();
  bool formatNewestHere();
  void waitForHead();
  void giveBlock(Segment& segment, std::size_t owner);
  void format(Segment& segment) const;
  void work(std::size_t owner);

  ByteSink& sink_;
  const RowLayout layout_;  // read by every worker, written by none
  const std::size_t segmentSize_;
  std::vector<Segment> segments_;

  // The writer's thread only.
  std::vector<std::size_t> free_;
  std::vector<std::size_t> line_;  // a ring of sealed segments in report order
  std::size_t lineHead_ = 0;
  std::size_t lineCount_ = 0;
  std::size_t current_ = 0;
  bool failed_ = false;

  std::mutex mutex_;
  std::condition_variable jobQueued_;  // workers wait for a job or the stop
  std::condition_variable jobDone_;    // the writer's thread waits for the head to be whole
  std::vector<std::size_t> jobs_;      // under mutex_: a ring of queued segments, oldest first
  std::size_t jobsHead_ = 0;
  std::atomic<std::size_t> jobCount_ = 0;  // changed under mutex_; read without it to spin on
  std::size_t sleepers_ = 0;               // under mutex_: workers waiting on jobQueued_
  bool writerWaiting_ = false;             // under mutex_: the writer waits on jobDone_
  std::atomic<bool> stopping_ = false;     // changed under mutex_
  // As many output blocks as segments, so a thread taking a job always finds one free; under
  // mutex_, the free ones by the thread that used them last, which takes its own first.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::vector<std::size_t>> freeBlocks_;

  std::vector<std::thread> threads_;  // last member: started once all else is in place
};

}  // namespace keydist
