// Sniffing costs one short read at the start; after it, a plain file goes to the caller's buffer
// with the same large reads as without it, and a compressed one through the inflater.
#include "scan/genome_source.h"

#include <algorithm>
#include <cstring>

namespace keydist {

GenomeSource::GenomeSource(ByteSource& file, std::size_t compressedBufferSize)
    : replay_(file), compressedBufferSize_(compressedBufferSize) {}

// Reads until two bytes are known, the file has ended or reading failed: a source may hand
// over one byte at a time, and the magic must not be missed for that.
void GenomeSource::sniff() {
  while (replay_.headSize_ < sizeof replay_.head_) {
    std::ptrdiff_t got = replay_.file_.read(replay_.head_ + replay_.headSize_,
                                            sizeof replay_.head_ - replay_.headSize_);
    if (got <= 0) {
      replay_.failed_ = got < 0;
      break;
    }
    replay_.headSize_ += static_cast<std::size_t>(got);
  }
  bytes_ = &replay_;
  if (startsWithGzipMagic(replay_.head_, replay_.headSize_)) {
    gzip_ = std::make_unique<GzipSource>(replay_, compressedBufferSize_);
    bytes_ = gzip_.get();
  }
}

std::ptrdiff_t GenomeSource::read(char* buffer, std::size_t capacity) {
  if (bytes_ == nullptr) sniff();
  return bytes_->read(buffer, capacity);
}

int GenomeSource::error() const {
  return bytes_ ? bytes_->error() : 0;
}

std::string GenomeSource::failure() const {
  return bytes_ ? bytes_->failure() : std::string();
}

// The head goes out with as much of the file as fits behind it, so later reads keep their
// full size. A failure behind the head is told on the next call, after the head's bytes.
std::ptrdiff_t GenomeSource::Replay::read(char* buffer, std::size_t capacity) {
  if (headSize_ == 0) return failed_ ? -1 : file_.read(buffer, capacity);
  std::size_t given = std::min(headSize_, capacity);
  std::memcpy(buffer, head_, given);
  std::memmove(head_, head_ + given, headSize_ - given);
  headSize_ -= given;
  if (headSize_ == 0 && !failed_ && capacity > given) {
    std::ptrdiff_t got = file_.read(buffer + given, capacity - given);
    if (got < 0) failed_ = true;
    if (got > 0) given += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(given);
}

}  // namespace keydist
