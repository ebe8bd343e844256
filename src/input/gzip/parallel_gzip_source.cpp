// The reading thread owns the real decoding (the spine): ISA-L, carried from chunk to chunk. It
// decodes up to the start of the next chunk's bytes, then to that chunk's guessed start, where it
// takes the chunk when it stands at a block start exactly there. Chunks sit in a ring of
// workers + 2 slots; a decoder, the reading thread included while it waits, takes the next chunk
// whose slot is free. A chunk that went on in ISA-L hands its inflater over, so the real decoding
// carries on from where the chunk's stopped; else ISA-L starts afresh at the block end where the
// chunk's decoding ended. Placeholders are replaced before a byte goes out; one that reaches
// before the member's first byte is damage, and like every other fault it hands the file to the
// one-thread GzipSource.
#include "input/gzip/parallel_gzip_source.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cerrno>

namespace keydist {
namespace {

// The file read on from `offset`, for the GzipSource that takes the members after the first.
class PositionedReader final : public ByteSource {
 public:
  PositionedReader(PositionedFile& file, std::uint64_t offset) : file_(file), offset_(offset) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    std::ptrdiff_t got = file_.readAt(buffer, capacity, offset_);
    if (got > 0) offset_ += static_cast<std::uint64_t>(got);
    return got;
  }
  int error() const override { return file_.error(); }
  std::string failure() const override { return file_.failure(); }

 private:
  PositionedFile& file_;
  std::uint64_t offset_;
};

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace

bool ParallelGzipSource::worthChunking(std::uint64_t size, unsigned workers,
                                       const GzipChunking& chunking) {
  return workers >= std::max(chunking.minimumWorkers, 1u) &&
         size >=
             std::uint64_t{chunking.chunkSize} * std::max<std::size_t>(chunking.minimumChunks, 2);
}

ParallelGzipSource::ParallelGzipSource(ByteSource& file, PositionedFile& positioned,
                                       unsigned workers, ThreadStarter& threads,
                                       GzipChunking chunking, std::size_t inputSize)
    : file_(file),
      positioned_(positioned),
      chunking_{std::max<std::size_t>(chunking.chunkSize, 1),
                std::max<std::size_t>(chunking.chunkOutput, 1024),
                chunking.minimumChunks,
                chunking.minimumWorkers,
                std::max<std::size_t>(chunking.spineInput, 4096),
                chunking.findingLimit,
                std::clamp<std::size_t>(chunking.isalWindow, 1, kDeflateWindow),
                std::clamp<std::size_t>(chunking.guessOutput, 1024,
                                        std::max<std::size_t>(chunking.chunkOutput, 1024))},
      inputSize_(inputSize),
      fileSize_(positioned.size()),
      chunkCount_((fileSize_ + chunking_.chunkSize - 1) / chunking_.chunkSize),
      chunks_(std::size_t{workers} + 2),
      window_(kDeflateWindow) {
  startWorkers(
      threads, workers, threads_, [this](unsigned) { work(); }, [this] { stopWorkers(); });
}

ParallelGzipSource::~ParallelGzipSource() {
  stopWorkers();
}

void ParallelGzipSource::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  chunkFreed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

// The member's header is read here; the real decoding starts after it. A header with its own
// CRC, or anything else unusual, is left to the GzipSource, which checks it.
void ParallelGzipSource::begin() {
  begun_ = true;
  if (threads_.empty()) return fallBack();
  std::vector<std::uint8_t> head;
  if (!readAt(head, 0, 65536)) return fallBack();
  const std::size_t length = gzipHeaderLength(head.data(), head.size() - kDeflateInputPadding);
  constexpr std::uint8_t kDeflate = 8, kHeaderCrcOrReserved = 0xe2;
  if (length == 0 || head[2] != kDeflate || (head[3] & kHeaderCrcOrReserved)) return fallBack();
  spine_ = std::make_unique<IsalBlockInflater>();
  restartSpine(8 * std::uint64_t{length});
}

// ISA-L afresh at the block start at `bit`, the window what went out last.
bool ParallelGzipSource::restartSpine(std::uint64_t bit) {
  const std::uint64_t offset = bit / 8;
  if (offset >= fileSize_ || !readAt(spineInput_, offset, chunking_.spineInput)) {
    fallBack();
    return false;
  }
  const std::size_t got = spineInput_.size() - kDeflateInputPadding;
  spine_->start({spineInput_.data(), got, 8 * offset, offset + got == fileSize_}, bit,
                window_.data() + kDeflateWindow,
                static_cast<std::size_t>(std::min<std::uint64_t>(memberBytes_, kDeflateWindow)));
  return true;
}

bool ParallelGzipSource::refillSpine() {
  const std::uint64_t offset = spine_->inputByte();
  if (offset >= fileSize_ || !readAt(spineInput_, offset, chunking_.spineInput)) {
    fallBack();
    return false;
  }
  const std::size_t got = spineInput_.size() - kDeflateInputPadding;
  spine_->setInput({spineInput_.data(), got, 8 * offset, offset + got == fileSize_});
  return true;
}

// One step of the real decoding: a chunk taken whole when the decoding stands where it began,
// else on to the next chunk's bytes, or to its guessed start (or a full output), whose bytes go
// out.
void ParallelGzipSource::step() {
  if (carrying_) return stepCarried();
  IsalBlockInflater& spine = *spine_;
  if (spine.ended() && !memberDecoded_) {
    memberDecoded_ = true;
    memberEndBit_ = spine.bit();
  }
  if (memberDecoded_) return finishMember();  // once the member's last bytes went out
  std::uint64_t until = 8 * fileSize_ + 8;
  bool checkBlock = false;
  if (consumerChunk_ < chunkCount_) {
    const std::uint64_t region = consumerChunk_ * chunking_.chunkSize;
    if (spine.inputByte() < region) {
      until = 8 * region;
    } else {
      Chunk& chunk = awaitChunk();
      if (!chunk.found || chunk.startBit < spine.bit()) return releaseChunk();
      if (chunk.startBit == spine.bit()) {
        if (spine.atBlockStart()) return adopt(chunk);
        return releaseChunk();
      }
      until = chunk.startBit;
      checkBlock = true;
    }
  }
  decoded_.resize(chunking_.chunkOutput);
  std::size_t produced = 0;
  const IsalBlockInflater::Stop stop =
      spine.decode(decoded_.data(), decoded_.size(), produced, until, checkBlock);
  // The bytes are not out yet: the fallback gives them.
  if (stop == IsalBlockInflater::Stop::bad) return fallBack();
  const bool needInput = stop == IsalBlockInflater::Stop::needInput;
  if (needInput && chunksTaken_ == 0 && spine.inputByte() > chunking_.findingLimit) {
    return fallBack();
  }
  if (produced > 0) emit(nullptr, 0, produced);
  switch (stop) {
    case IsalBlockInflater::Stop::needInput:
      refillSpine();
      return;
    case IsalBlockInflater::Stop::passed:
      return releaseChunk();  // the guessed start is no block start of the real decoding
    default:
      return;  // at the guessed start (taken next step), a full output, or the stream's end
  }
}

// A chunk taken ended in the middle of a block: keydist's decoder, carried over with the window
// now known, decodes to the block's end, from where ISA-L goes on.
void ParallelGzipSource::stepCarried() {
  DeflateDecoder& carried = *carried_;
  const DeflateDecoder::Stop stop = carried.decode();
  if (stop == DeflateDecoder::Stop::bad) return fallBack();
  if (stop == DeflateDecoder::Stop::needInput) {
    const std::uint64_t offset = carried.bit() / 8;
    if (offset >= fileSize_ || !readAt(spineInput_, offset, chunking_.spineInput))
      return fallBack();
    const std::size_t got = spineInput_.size() - kDeflateInputPadding;
    carried.setInput({spineInput_.data(), got, 8 * offset, offset + got == fileSize_});
    return;
  }
  decoded_.resize(carried.outputSize());
  if (!emit(carried.output(), carried.outputSize(), carried.outputSize())) return;
  if (stop == DeflateDecoder::Stop::outputFull) return restartCarried();
  carrying_ = false;
  if (stop == DeflateDecoder::Stop::streamEnd) {
    memberDecoded_ = true;
    memberEndBit_ = carried.bit();
    return;
  }
  restartSpine(carried.bit());
}

void ParallelGzipSource::restartCarried() {
  carried_->restart(window_.data(), static_cast<std::size_t>(
                                        std::min<std::uint64_t>(memberBytes_, kDeflateWindow)));
}

void ParallelGzipSource::adopt(Chunk& chunk) {
  std::swap(decoded_, chunk.bytes);
  const bool emitted = emit(chunk.decoder->output(), chunk.bytesFrom, chunk.size);
  const Chunk::End end = chunk.end;
  const std::uint64_t endBit = chunk.endBit;
  const bool ended = chunk.decoder->ended();
  if (emitted && end == Chunk::End::inIsal) std::swap(spine_, chunk.inflater);
  if (emitted && end == Chunk::End::inBlock) std::swap(carried_, chunk.decoder);
  if (emitted && end != Chunk::End::atBlockEnd) std::swap(spineInput_, chunk.input);
  releaseChunk();
  if (!emitted) return;
  ++chunksTaken_;
  if (end == Chunk::End::inBlock) {
    carrying_ = true;
    restartCarried();
  } else if (end == Chunk::End::atBlockEnd && ended) {
    memberDecoded_ = true;
    memberEndBit_ = endBit;
  } else if (end == Chunk::End::atBlockEnd) {
    restartSpine(endBit);
  }
}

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
  piece_ = decoded_.data();
  pieceSize_ = size;
  pieceTaken_ = 0;
  return true;
}

// The trailer must hold the member's CRC-32 and length; what follows is a GzipSource's to read.
void ParallelGzipSource::finishMember() {
  std::uint64_t offset = (memberEndBit_ + 7) / 8;
  std::vector<std::uint8_t> trailer;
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
  tail_ = std::make_unique<PositionedReader>(positioned_, offset);
  gzip_ = std::make_unique<GzipSource>(*tail_, inputSize_, GzipStart{1, offset});
  mode_ = Mode::gzip;
}

// From the file's first byte, a GzipSource inflates what already went out again, checks it is
// the same, and gives the rest: the bytes, the end and every message are those of one thread.
void ParallelGzipSource::fallBack() {
  stopWorkers();
  mode_ = Mode::gzip;
  pieceSize_ = pieceTaken_ = 0;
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
  pieceSize_ = pieceTaken_ = 0;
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
        piece_ = gzipOut_.data();
        pieceSize_ = static_cast<std::size_t>(got);
        return got;
      }
      case Mode::parallel:
        if (!begun_) {
          begin();
        } else {
          step();
        }
        if (pieceSize_ > 0) return static_cast<std::ptrdiff_t>(pieceSize_);
    }
  }
}

// Fills the buffer from as many pieces as it takes (the real decoding makes small ones where it
// stops at a chunk); an end or a failure after some bytes is told by the next call.
std::ptrdiff_t ParallelGzipSource::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return mode_ == Mode::failed ? -1 : 0;
  std::size_t filled = 0;
  while (filled < capacity) {
    if (pieceTaken_ == pieceSize_) {
      const std::ptrdiff_t got = nextPiece();
      if (got <= 0) return filled > 0 ? static_cast<std::ptrdiff_t>(filled) : got;
    }
    const std::size_t n = std::min(capacity - filled, pieceSize_ - pieceTaken_);
    std::copy(piece_ + pieceTaken_, piece_ + pieceTaken_ + n, buffer + filled);
    pieceTaken_ += n;
    filled += n;
  }
  return static_cast<std::ptrdiff_t>(filled);
}

std::ptrdiff_t ParallelGzipSource::lend(const char*& bytes) {
  if (pieceTaken_ == pieceSize_) {
    const std::ptrdiff_t got = nextPiece();
    if (got <= 0) return got;
  }
  bytes = reinterpret_cast<const char*>(piece_) + pieceTaken_;
  const std::size_t n = pieceSize_ - pieceTaken_;
  pieceTaken_ = pieceSize_;
  return static_cast<std::ptrdiff_t>(n);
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
