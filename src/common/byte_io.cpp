// Descriptor-backed sources and sinks. Only raw read(2) and write(2) are used, so line ends pass
// through untranslated and nothing is buffered behind the caller's back.
#include "common/byte_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace keydist
