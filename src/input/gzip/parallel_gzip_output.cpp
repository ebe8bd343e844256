// The bytes of an ordinary gzip file inflated in chunks, as they go out: placeholders replaced
// from the real window, the member's CRC-32 and size checked at its end, members after the first
// and every fault handed to a GzipSource (which skips, and checks, what went out already), and
// the pieces lent or copied to the reader.
#include "input/gzip/parallel_gzip_source.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>

namespace keydist {
namespace {

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace

// Replaces the placeholders among the first `narrowedFrom` of `units` from the window into
// decoded_, which holds the bytes after them, makes the `size` bytes the next piece and keeps
// their last ones as the window. False (and the file handed to the fallback) when a placeholder
// stands for a byte before the member: a back-reference reaching before the data.
bool ParallelGzipSource::emit(const std::uint16_t* units, std::size_t narrowedFrom,
                              std::size_t size) {
  const std::size_t firstKnown = kDeflateWindow - static_cast<std::size_t>(std::min<std::uint64_t>(
                                                      memberBytes_, kDeflateWindow));
  std::uint8_t* bytes = decoded_.data();  // not through the vector: see decodeFrom()
  // Placeholders are rare past a chunk's first stretch: most runs of units are bytes alone.
  constexpr std::size_t kRun = 4096;
  // A placeholder for a byte before the member: a back-reference reaching before the data.
  constexpr std::uint16_t kBeforeMember = 0xffff;
  bool resolvingReady = false;
  for (std::size_t from = 0; from < narrowedFrom; from += kRun) {
    const std::size_t to = std::min(narrowedFrom, from + kRun);
    std::uint16_t any = 0;
    for (std::size_t i = from; i < to; ++i) any |= units[i];
    if (any < kPlaceholder) {
      for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<std::uint8_t>(units[i]);
      continue;
    }
    // A run with placeholders: every unit through the table of what it stands for, without a
    // branch (placeholders come scattered among bytes).
    if (!resolvingReady) {
      resolving_.resize(kPlaceholder + kDeflateWindow);
      for (std::uint16_t i = 0; i < kPlaceholder; ++i) resolving_[i] = i;
      for (std::size_t at = 0; at < kDeflateWindow; ++at) {
        resolving_[kPlaceholder + at] = at >= firstKnown ? window_[at] : kBeforeMember;
      }
      resolvingReady = true;
    }
    const std::uint16_t* table = resolving_.data();
    std::uint16_t before = 0;
    for (std::size_t i = from; i < to; ++i) {
      const std::uint16_t unit = table[units[i]];
      before |= unit;
      bytes[i] = static_cast<std::uint8_t>(unit);
    }
    if (before >= kPlaceholder) {
      fallBack();
      return false;
    }
  }
  crc_ = crc32_gzip_refl(crc_, bytes, size);
  memberBytes_ += size;
  // The window slides over the new bytes.
  if (size >= kDeflateWindow) {
    std::copy(bytes + size - kDeflateWindow, bytes + size, window_.begin());
  } else {
    std::copy(window_.begin() + static_cast<std::ptrdiff_t>(size), window_.end(), window_.begin());
    std::copy(bytes, bytes + size, window_.end() - static_cast<std::ptrdiff_t>(size));
  }
  piece_.set(decoded_.data(), size);
  return true;
}

// The trailer must hold the member's CRC-32 and length; what follows is a GzipSource's to read.
void ParallelGzipSource::finishMember() {
  std::uint64_t offset = (memberEndBit_ + 7) / 8;
  ByteBuffer trailer;
  if (!readAt(trailer, offset, 8) || trailer.size() - kDeflateInputPadding < 8 ||
      littleEndian32(trailer.data()) != crc_ ||
      littleEndian32(trailer.data() + 4) != static_cast<std::uint32_t>(memberBytes_)) {
    return fallBack();
  }
  stopWorkers();
  offset += 8;
  if (offset == fileSize_) {
    mode_ = Mode::ended;
    return;
  }
  tail_ = std::make_unique<PositionedRange>(positioned_, offset);
  gzip_ = std::make_unique<GzipSource>(*tail_, inputSize_, GzipStart{1, offset});
  mode_ = Mode::gzip;
}

// From the file's first byte, a GzipSource inflates what already went out again, checks it is
// the same, and gives the rest: the bytes, the end and every message are those of one thread.
void ParallelGzipSource::fallBack() {
  stopWorkers();
  mode_ = Mode::gzip;
  piece_.clear();
  gzip_ = std::make_unique<GzipSource>(file_, inputSize_);
  gzipOut_.resize(inputSize_);
  std::uint32_t crc = 0;
  for (std::uint64_t left = memberBytes_; left > 0;) {
    const std::ptrdiff_t got =
        gzip_->read(reinterpret_cast<char*>(gzipOut_.data()),
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, gzipOut_.size())));
    if (got < 0) {
      mode_ = Mode::failed;
      return;
    }
    if (got == 0) break;
    crc = crc32_gzip_refl(crc, gzipOut_.data(), static_cast<std::uint64_t>(got));
    left -= static_cast<std::uint64_t>(got);
    if (left == 0) break;
  }
  if (crc != crc_) {
    mismatch_ =
        "gzip data inflated on several threads differs from the same data inflated on "
        "one, after " +
        std::to_string(memberBytes_) + " bytes (a fault of keydist)";
    mode_ = Mode::failed;
  }
}

std::ptrdiff_t ParallelGzipSource::nextPiece() {
  piece_.clear();
  for (;;) {
    switch (mode_) {
      case Mode::ended:
        return 0;
      case Mode::failed:
        return -1;
      case Mode::gzip: {
        gzipOut_.resize(inputSize_);
        const std::ptrdiff_t got =
            gzip_->read(reinterpret_cast<char*>(gzipOut_.data()), gzipOut_.size());
        if (got <= 0) {
          mode_ = got == 0 ? Mode::ended : Mode::failed;
          return got;
        }
        piece_.set(gzipOut_.data(), static_cast<std::size_t>(got));
        return got;
      }
      case Mode::parallel:
        if (!begun_) {
          begin();
        } else {
          step();
        }
        if (piece_.size() > 0) return static_cast<std::ptrdiff_t>(piece_.size());
    }
  }
}

// Fills the buffer from as many pieces as it takes (the real decoding makes small ones where it
// stops at a chunk); an end or a failure after some bytes is told by the next call.
std::ptrdiff_t ParallelGzipSource::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return mode_ == Mode::failed ? -1 : 0;
  std::size_t filled = 0;
  while (filled < capacity) {
    if (piece_.spent()) {
      const std::ptrdiff_t got = nextPiece();
      if (got <= 0) return filled > 0 ? static_cast<std::ptrdiff_t>(filled) : got;
    }
    filled += piece_.copyTo(buffer + filled, capacity - filled);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

std::ptrdiff_t ParallelGzipSource::lend(const char*& bytes) {
  if (piece_.spent()) {
    const std::ptrdiff_t got = nextPiece();
    if (got <= 0) return got;
  }
  return static_cast<std::ptrdiff_t>(piece_.lend(bytes));
}

int ParallelGzipSource::error() const {
  if (!mismatch_.empty()) return EIO;
  return gzip_ ? gzip_->error() : 0;
}

std::string ParallelGzipSource::failure() const {
  if (!mismatch_.empty()) return mismatch_;
  return gzip_ ? gzip_->failure() : std::string();
}

}  // namespace keydist
