// A sink that compresses what it is given, in blocks, on worker threads beside the caller, and
// hands the compressed blocks to the sink under it strictly in order. Each block is complete in
// itself (a BGZF block, a zstd frame), so finish() after any write ends a stream that decodes to
// exactly the bytes written so far. Only the caller's thread writes to the sink under it. Memory
// is a fixed pool of slots, each a block's input and its compressed output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/byte_io.h"
#include "common/threads.h"

namespace keydist {

// Compresses one block; each thread has one of its own.
class BlockEncoder {
 public:
  virtual ~BlockEncoder() = default;
  // `size` bytes (at most the codec's blockSize()) into `out` (outputBound() bytes of room) as a
  // block that decodes on its own; returns its size, 0 when it cannot be made (no memory).
  virtual std::size_t encode(const char* in, std::size_t size, char* out) = 0;
};

// A compressed format made of independent blocks.
class BlockCodec {
 public:
  virtual ~BlockCodec() = default;
  virtual std::size_t blockSize() const = 0;
  virtual std::size_t outputBound() const = 0;
  virtual std::unique_ptr<BlockEncoder> encoder() const = 0;
  // The bytes that end a stream, after its last block (may be none).
  virtual std::string_view trailer() const = 0;
  // Whether a stream holding no byte still needs one (empty) block to be a stream at all.
  virtual bool blockWhenEmpty() const = 0;
};

class BlockCompressor final : public ByteSink {
 public:
  // Up to `workers` threads started through `starter`; with none (or none to be had) every block
  // is compressed on the caller's thread. The bytes are the same whatever the number.
  BlockCompressor(ByteSink& sink, const BlockCodec& codec, unsigned workers,
                  ThreadStarter& starter);
  ~BlockCompressor() override;
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  bool write(std::string_view bytes) override;
  // ENOMEM when a block could not be compressed, else the sink's reason.
  int error() const override { return encodeFailed_ ? ENOMEM : sink_.error(); }

  // Compresses what is left and ends the stream. True when every byte written reached the sink.
  // Nothing may be written after it.
  bool finish();

  std::size_t workers() const { return threads_.size(); }

 private:
  enum class State { free, filling, queued, done };
  struct Slot {
    std::unique_ptr<char[]> input;
    std::unique_ptr<char[]> output;
    std::size_t used = 0;        // input bytes
    std::size_t compressed = 0;  // output bytes, once done; 0 when encoding failed
    // Stored `done` with release by whoever compressed it, read with acquire by the caller's
    // thread, so the output written before is seen.
    std::atomic<State> state = State::free;
  };

  void seal();
  void encode(Slot& slot, BlockEncoder& encoder);
  void writeDoneHead();
  bool encodeQueuedHere();
  void waitForHead();
  void work(std::size_t worker);
  void stop();

  ByteSink& sink_;
  const BlockCodec& codec_;
  const std::size_t blockSize_;
  std::vector<Slot> slots_;

  // The caller's thread only.
  std::unique_ptr<BlockEncoder> ownEncoder_;
  std::vector<std::size_t> free_;
  std::vector<std::size_t> line_;  // a ring of sealed slots in stream order
  std::size_t lineHead_ = 0;
  std::size_t lineCount_ = 0;
  std::size_t current_ = 0;  // the slot being filled
  bool wroteAny_ = false;
  bool failed_ = false;
  bool encodeFailed_ = false;

  std::mutex mutex_;
  std::condition_variable jobQueued_;  // workers wait for a block or the stop
  std::condition_variable jobDone_;    // the caller's thread waits for the head to be done
  std::vector<std::size_t> jobs_;      // under mutex_: a ring of queued slots, oldest first
  std::size_t jobsHead_ = 0;
  std::size_t jobCount_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<BlockEncoder>> encoders_;  // one a worker
  std::vector<std::thread> threads_;  // last member: started once all else is in place
};

}  // namespace keydist
