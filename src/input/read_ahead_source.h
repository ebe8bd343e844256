// Another source's bytes, read ahead on a thread of its own: while the scan works through one
// buffer, the system copies the next bytes into another, so a text genome costs about the longer
// of the two rather than their sum. The bytes, the end and a failure come in the source's order;
// a failure is told only once every byte read before it has been taken. When no thread can be
// started the reads are made on the caller's thread, with the same results.
#pragma once

#include <atomic>
#include <chrono>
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
  // The genome reader's own read size: reads of it hand out, before a failure, the bytes the
  // reader would have read alone.
  static constexpr std::size_t kDefaultBufferSize = 256 * 1024;

  // Reads of `bufferSize` bytes; the source is read from no other thread while this lives.
  ReadAheadSource(ByteSource& source, std::size_t bufferSize, ThreadStarter& starter);
  ~ReadAheadSource() override;  // stops the reads and joins the thread
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  // From now on the reads are made on the caller's thread, after the bytes already read ahead:
  // for a run whose other threads have turned out to need every core. Joins the thread, which
  // finishes the read it is making first. Only from the thread that lends.
  void standDown();

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  bool lends() const override { return true; }
  std::ptrdiff_t lend(const char*& bytes) override;
  // Asked only after a read or lend returned -1, when the thread has stopped reading.
  int error() const override { return source_.error(); }
  std::string failure() const override { return source_.failure(); }

  // Enough to keep one buffer being filled while the scan holds another, with one spare for
  // reads that come unevenly.
  static constexpr std::size_t kBuffers = 3;
  // How long either side looks for the other's progress before it blocks (the wait under the
  // mutex still decides; the look only spares the sleep): longer than a buffer's copy from
  // memory, so that neither sleeps between buffers while both are busy. On a virtual machine a
  // sleeping thread takes tens of microseconds to wake, the waker pays for it, and the reading
  // thread's copies took about a fifth more time for it. Reads that wait on a disk waste at most
  // this much of a core a buffer.
  static constexpr std::chrono::microseconds kSpin{100};

 private:
  struct Buffer {
    std::vector<char> bytes;
    std::ptrdiff_t got = 0;  // the read's result: a count, 0 at the end or -1 on a failure
  };

  void readAll();  // the thread's work
  std::ptrdiff_t lendInline(const char*& bytes);
  Buffer& buffer(std::uint64_t index) { return buffers_[index % kBuffers]; }

  ByteSource& source_;
  std::vector<Buffer> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Buffers are used in turn: [taken_, filled_) hold reads not yet lent. The buffer lent last
  // (index taken_ - 1) stays the caller's until the next lend; filled_ - taken_ < kBuffers.
  // Changed under mutex_; read without it only to choose when to take it.
  std::atomic<std::uint64_t> filled_ = 0;
  std::atomic<std::uint64_t> taken_ = 0;
  bool stopping_ = false;       // guarded by mutex_
  const char* rest_ = nullptr;  // read(): lent bytes not yet copied out, the caller's own
  std::size_t restSize_ = 0;
  // Not joinable when none could be started, or once it has stood down: reads are made inline
  // then, into the buffers in the same turn, after those it filled.
  std::thread thread_;
};

}  // namespace keydist
