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

#include <algorithm>

namespace keydist {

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
      // A chunk for each worker and one more, taken while the reading thread hands out the
      // last: a further one only waits, holding a chunk's output in memory.
      chunks_(
          std::size_t{workers} + 1,
          [](Chunk& chunk, std::uint64_t index) {
            chunk.index = index;
            return true;
          },
          1, chunkCount_),
      window_(kDeflateWindow) {
  chunks_.start(threads, workers,
                [this](unsigned) { chunks_.serve([this](Chunk& chunk) { decodeChunk(chunk); }); });
}

ParallelGzipSource::~ParallelGzipSource() {
  chunks_.standDown();
}

// The member's header is read here; the real decoding starts after it. A header with its own
// CRC, or anything else unusual, is left to the GzipSource, which checks it.
void ParallelGzipSource::begin() {
  begun_ = true;
  if (chunks_.workerCount() == 0) return fallBack();
  Bytes head;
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
  if (chunks_.head() < chunkCount_) {
    const std::uint64_t region = chunks_.head() * chunking_.chunkSize;
    if (spine.inputByte() < region) {
      until = 8 * region;
    } else {
      // Rather than wait for the chunk, this thread decodes the next free one itself.
      Chunk& chunk = chunks_.await([this](Chunk& free) { decodeChunk(free); });
      if (!chunk.found || chunk.startBit < spine.bit()) return chunks_.release();
      if (chunk.startBit == spine.bit()) {
        if (spine.atBlockStart()) return adopt(chunk);
        return chunks_.release();
      }
      until = chunk.startBit;
      checkBlock = true;
    }
  }
  decoded_.reserve(outputRoom());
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
      return chunks_.release();  // the guessed start is no block start of the real decoding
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
  if (stop != DeflateDecoder::Stop::streamEnd && stop != DeflateDecoder::Stop::needInput &&
      nearFileEnd(carried.bit())) {
    return fallBack();
  }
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
  chunks_.release();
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

}  // namespace keydist
