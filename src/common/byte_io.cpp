// Descriptor-backed sources and sinks. Only raw read(2), pread(2) and write(2) are used, so line
// ends pass through untranslated and nothing is buffered behind the caller's back.
#include "common/byte_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace keydist {

std::string ByteSource::failure() const {
  return std::strerror(error());
}

std::ptrdiff_t FdSource::read(char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, capacity);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (error_ == 0) error_ = errno;
    return -1;
  }
}

std::string PositionedFile::failure() const {
  return std::strerror(error());
}

FdPositionedFile::FdPositionedFile(int fd) : fd_(fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    error_ = errno;
  } else if (info.st_size > 0) {
    size_ = static_cast<std::uint64_t>(info.st_size);
  }
}

std::ptrdiff_t FdPositionedFile::readAt(char* buffer, std::size_t capacity, std::uint64_t offset) {
  if (error_ != 0) return -1;
  // No file reaches past pread's signed off_t. A call hands out at most about 2 GiB, hence the
  // loop.
  constexpr std::uint64_t kLargestOffset = std::numeric_limits<off_t>::max();
  if (offset >= kLargestOffset) return 0;
  capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, kLargestOffset - offset));
  std::size_t done = 0;
  while (done < capacity) {
    ssize_t got = ::pread(fd_, buffer + done, capacity - done, static_cast<off_t>(offset + done));
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = errno;
      return -1;
    }
    done += static_cast<std::size_t>(got);
  }
  bytesRead_->fetch_add(done, std::memory_order_relaxed);
  return static_cast<std::ptrdiff_t>(done);
}

std::unique_ptr<PositionedFile> FdPositionedFile::anotherReader() {
  if (error_ != 0) return nullptr;  // a file that could not be looked at is read as before
  return std::unique_ptr<PositionedFile>(new FdPositionedFile(fd_, size_, *bytesRead_));
}

bool FdSink::write(std::string_view bytes) {
  if (error_ != 0) return false;
  while (!bytes.empty()) {
    ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing would otherwise be retried for ever.
      error_ = put < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::ptrdiff_t MemorySource::read(char* buffer, std::size_t capacity) {
  std::size_t n = std::min({capacity, chunk_, bytes_.size() - offset_});
  std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t MemoryPositionedFile::readAt(char* buffer, std::size_t capacity,
                                            std::uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(capacity, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, n);
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace keydist
