// The chunks' side of ParallelGzipSource: workers (and the reading thread while it waits) take
// the next chunk whose slot in the ring is free, read its compressed bytes with positioned
// reads, find the first bit from which blocks decode cleanly past the chunk's end, and keep that
// decoding, its bytes after the last placeholder already narrowed. The slots' states change
// only under the mutex; a chunk's contents belong to whoever took it until it is marked ready.
#include "input/gzip/parallel_gzip_source.h"

#include <algorithm>

namespace keydist {

void ParallelGzipSource::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    chunkFreed_.wait(lock, [this] {
      return stopping_ || nextChunk_ >= chunkCount_ || nextChunk_ < consumerChunk_ + chunks_.size();
    });
    if (!takeChunk(lock)) return;
  }
}

// Called with `lock` on mutex_ held: decodes the next chunk, letting the lock go meanwhile.
// False when there is none to take: the ring is full, the file is done, or decoding stops.
bool ParallelGzipSource::takeChunk(std::unique_lock<std::mutex>& lock) {
  if (stopping_ || nextChunk_ >= chunkCount_ || nextChunk_ >= consumerChunk_ + chunks_.size()) {
    return false;
  }
  Chunk& chunk = chunks_[nextChunk_ % chunks_.size()];
  chunk.index = nextChunk_++;
  chunk.ready = false;
  lock.unlock();
  decodeChunk(chunk);
  lock.lock();
  chunk.ready = true;
  chunkReady_.notify_all();
  return true;
}

// Reads `size` bytes from `offset` (fewer at the end of the file) into `into`, with the padding
// the decoder reads past them. False on a read error or a file that got shorter.
bool ParallelGzipSource::readAt(std::vector<std::uint8_t>& into, std::uint64_t offset,
                                std::size_t size) {
  size = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, fileSize_ - std::min(offset, fileSize_)));
  into.resize(size + kDeflateInputPadding);
  std::fill(into.end() - kDeflateInputPadding, into.end(), 0);
  for (std::size_t done = 0; done < size;) {
    std::ptrdiff_t got =
        positioned_.readAt(reinterpret_cast<char*>(into.data()) + done, size - done, offset + done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  into.resize(size + kDeflateInputPadding);
  return true;
}

// Finds the first bit of the chunk from which blocks decode cleanly to the first block end past
// the chunk (or to the stream's end, a full output, the end of the bytes read), and keeps that
// decoding. Decoding errors only mean the guess was wrong: the next bit is tried.
void ParallelGzipSource::decodeChunk(Chunk& chunk) {
  chunk.found = false;
  if (!chunk.decoder) chunk.decoder = std::make_unique<DeflateDecoder>(chunking_.chunkOutput);
  const std::uint64_t begin = chunk.index * chunking_.chunkSize;
  const std::size_t size = chunking_.chunkSize + chunking_.chunkSize / 4 + 4096;
  if (!readAt(chunk.input, begin, size)) return;
  const std::size_t got = chunk.input.size() - kDeflateInputPadding;
  const DeflateInput input{chunk.input.data(), got, 8 * begin, begin + got == fileSize_};
  const std::uint64_t regionEnd = 8 * std::min(begin + chunking_.chunkSize, fileSize_);
  DeflateDecoder& decoder = *chunk.decoder;
  for (std::uint64_t bit = 8 * begin; bit < regionEnd && !stopping_; ++bit) {
    if (!mayStartBlock(input, bit)) continue;
    decoder.start(bit);
    decoder.setInput(input);
    DeflateDecoder::Stop stop = decoder.decode();
    // Noise decodes for a while under complete codes; an encoder's next block header rarely.
    if (stop == DeflateDecoder::Stop::blockEnd && !mayFollowBlock(input, decoder.bit())) continue;
    while (stop == DeflateDecoder::Stop::blockEnd && decoder.bit() < regionEnd) {
      stop = decoder.decode();
    }
    if (stop != DeflateDecoder::Stop::bad) {
      chunk.found = true;
      chunk.startBit = bit;
      narrowTail(chunk);
      return;
    }
  }
}

// Turns the chunk's units after its last placeholder into bytes, so the reading thread only
// resolves the stretch before.
void ParallelGzipSource::narrowTail(Chunk& chunk) {
  const DeflateDecoder& decoder = *chunk.decoder;
  const std::uint16_t* units = decoder.output();
  // Backwards a run at a time (a run without a placeholder is one test), then unit by unit.
  constexpr std::size_t kRun = 64;
  std::size_t from = decoder.outputSize();
  while (from >= kRun) {
    std::uint16_t any = 0;
    for (std::size_t i = from - kRun; i < from; ++i) any |= units[i];
    if (any >= kPlaceholder) break;
    from -= kRun;
  }
  while (from > 0 && units[from - 1] < kPlaceholder) --from;
  chunk.bytes.resize(decoder.outputSize());
  // Through plain pointers: a byte store through the vector could alias its own fields, which
  // keeps the compiler from vectorising.
  std::uint8_t* bytes = chunk.bytes.data();
  const std::size_t size = chunk.bytes.size();
  for (std::size_t i = from; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(units[i]);
  chunk.bytesFrom = from;
}

// The chunk the real decoding may reach next, decoded. Rather than wait for it, the reading
// thread decodes the next free chunk itself, as a worker would.
ParallelGzipSource::Chunk& ParallelGzipSource::awaitChunk() {
  Chunk& chunk = chunks_[consumerChunk_ % chunks_.size()];
  std::unique_lock lock(mutex_);
  while (!(chunk.ready && chunk.index == consumerChunk_)) {
    if (!takeChunk(lock)) chunkReady_.wait(lock);
  }
  return chunk;
}

void ParallelGzipSource::releaseChunk() {
  {
    std::lock_guard lock(mutex_);
    chunks_[consumerChunk_ % chunks_.size()].ready = false;
    ++consumerChunk_;
  }
  chunkFreed_.notify_all();
}

}  // namespace keydist
