// The seams through which bytes enter and leave the program: a source to read from, a file read
// at any offset and a sink to write to, each backed by a file descriptor in the tool and by memory
// in the tests. A failure is sticky: once a call has failed, error() keeps the system's reason.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace keydist {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`. Returns the number read, 0 at the end of the
  // input, or -1 on a read error (then error() and failure() tell why).
  virtual std::ptrdiff_t read(char* buffer, std::size_t capacity) = 0;
  virtual int error() const { return 0; }
  // The reason for the failed read, as one line for the user: the system's words by default.
  virtual std::string failure() const;

  // A source that holds its bytes in buffers of its own can lend them in place instead of
  // copying them out. lends() is fixed for the source's life. lend() sets `bytes` to the next
  // bytes in the source's memory and returns how many (at least one), valid until the next call
  // to lend() or read(); 0 at the end, -1 on a failure, as read() does. Mixing the two is allowed.
  virtual bool lends() const { return false; }
  virtual std::ptrdiff_t lend(const char*& bytes) {
    (void)bytes;
    return -1;
  }
};

// A file of known size read at any offset, for formats that point from one part of the file to
// another (a 2bit genome's index to its records).
class PositionedFile {
 public:
  virtual ~PositionedFile() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `capacity` bytes from `offset`: the number read (short only at the end of the
  // file), 0 at or past the end, -1 on a read error (then error() and failure() tell why).
  virtual std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) = 0;
  virtual int error() const { return 0; }
  // The reason for the failed read, as one line for the user: the system's words by default.
  virtual std::string failure() const;
  // A reader of the same bytes for another thread, with a failure state of its own, so that two
  // threads can read at once and each be told only its own failures; it lives no longer than
  // this one. Null when the file cannot be read that way: it is then read from one thread.
  virtual std::unique_ptr<PositionedFile> anotherReader() { return nullptr; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`; false when any of them could not be written (then error() tells why).
  virtual bool write(std::string_view bytes) = 0;
  virtual int error() const { return 0; }
};

// Reads a descriptor it does not own; interrupted reads are retried.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;  // errno of the first failed read, 0 while none failed
};

// Reads a descriptor it does not own with pread(2), so the descriptor's own offset is left alone.
// The size is taken once, by fstat(2), when it is made; if that fails every read fails with it.
// Short and interrupted reads are carried on, so a read is short only at the end of the file.
class FdPositionedFile final : public PositionedFile {
 public:
  explicit FdPositionedFile(int fd);
  FdPositionedFile(const FdPositionedFile&) = delete;
  FdPositionedFile& operator=(const FdPositionedFile&) = delete;
  std::uint64_t size() const override { return size_; }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override;
  int error() const override { return error_; }
  // The same descriptor and size; its reads count in this one's bytesRead().
  std::unique_ptr<PositionedFile> anotherReader() override;
  // Bytes read so far, here and by the other readers, wherever they lay: how far a scan has got,
  // give or take re-reads. May be asked from another thread than the ones reading.
  std::uint64_t bytesRead() const { return bytesRead_->load(std::memory_order_relaxed); }

 private:
  FdPositionedFile(int fd, std::uint64_t size, std::atomic<std::uint64_t>& bytesRead)
      : fd_(fd), size_(size), bytesRead_(&bytesRead) {}

  int fd_;
  std::uint64_t size_ = 0;
  std::atomic<std::uint64_t> ownBytesRead_ = 0;
  std::atomic<std::uint64_t>* bytesRead_ = &ownBytesRead_;  // the first reader's tally
  int error_ = 0;  // errno of the first failure (fstat or a read); later reads are not attempted
};

// A positioned file read on from `offset` as a stream, for a reader that takes over part way.
class PositionedRange final : public ByteSource {
 public:
  PositionedRange(PositionedFile& file, std::uint64_t offset) : file_(file), offset_(offset) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    const std::ptrdiff_t got = file_.readAt(buffer, capacity, offset_);
    if (got > 0) offset_ += static_cast<std::uint64_t>(got);
    return got;
  }
  int error() const override { return file_.error(); }
  std::string failure() const override { return file_.failure(); }

 private:
  PositionedFile& file_;
  std::uint64_t offset_;
};

// The first `limit` bytes of another source.
class LimitedSource final : public ByteSource {
 public:
  LimitedSource(ByteSource& source, std::uint64_t limit) : source_(source), left_(limit) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    if (left_ == 0) return 0;
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
    const std::ptrdiff_t got = source_.read(buffer, capacity);
    if (got > 0) left_ -= static_cast<std::uint64_t>(got);
    return got;
  }
  int error() const override { return source_.error(); }
  std::string failure() const override { return source_.failure(); }

 private:
  ByteSource& source_;
  std::uint64_t left_;
};

// Writes to a descriptor it does not own; short and interrupted writes are carried on.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override;
  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;  // errno of the first failed write; later writes are not attempted
};

// Another source, with a tally of the bytes taken from it: how far into the genome file a scan
// has got, in the file's own bytes (compressed ones for a compressed file).
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(ByteSource& source) : source_(source) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    std::ptrdiff_t got = source_.read(buffer, capacity);
    if (got > 0) count_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    return got;
  }
  int error() const override { return source_.error(); }
  std::string failure() const override { return source_.failure(); }
  // May be asked from another thread than the one reading: a progress line's.
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  ByteSource& source_;
  std::atomic<std::uint64_t> count_ = 0;
};

// Another sink, with a tally of the bytes that reached it.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& sink) : sink_(sink) {}
  bool write(std::string_view bytes) override {
    bool written = sink_.write(bytes);
    if (written) count_ += bytes.size();
    return written;
  }
  int error() const override { return sink_.error(); }
  std::uint64_t count() const { return count_; }

 private:
  ByteSink& sink_;
  std::uint64_t count_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  // `chunk` bounds each read, so tests can hand input over in small pieces.
  explicit MemorySource(std::string bytes, std::size_t chunk = 1 << 16)
      : bytes_(std::move(bytes)), chunk_(chunk ? chunk : 1) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t offset_ = 0;  // invariant: offset_ <= bytes_.size()
};

class MemoryPositionedFile final : public PositionedFile {
 public:
  explicit MemoryPositionedFile(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::ptrdiff_t readAt(char* buffer, std::size_t capacity, std::uint64_t offset) override;
  std::unique_ptr<PositionedFile> anotherReader() override {
    return std::make_unique<MemoryPositionedFile>(bytes_);
  }

 private:
  std::string bytes_;
};

class MemorySink final : public ByteSink {
 public:
  bool write(std::string_view bytes) override {
    bytes_.append(bytes);
    return true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace keydist
