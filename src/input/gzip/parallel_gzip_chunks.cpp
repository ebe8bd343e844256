// The chunks' side of ParallelGzipSource: workers (and the reading thread while it waits) take
// the next chunk whose slot in the ring is free, read its compressed bytes with positioned
// reads, find the first bit from which blocks decode cleanly past the chunk's end, and keep that
// decoding, its bytes after the last placeholder already narrowed. A chunk's contents belong to
// whoever took it until the ring marks it ready.
#include "input/gzip/parallel_gzip_source.h"

#include <algorithm>

namespace keydist {

// Reads `size` bytes from `offset` (fewer at the end of the file) into `into`, with the padding
// the decoder reads past them. False on a read error or a file that got shorter.
bool ParallelGzipSource::readAt(Bytes& into, std::uint64_t offset, std::size_t size) {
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
  return true;
}

namespace {

// The end of the last placeholder among units[from, to), or `none` when there is none: backwards
// a run at a time (a run without a placeholder is one test), then unit by unit.
std::size_t lastPlaceholderEnd(const std::uint16_t* units, std::size_t from, std::size_t to,
                               std::size_t none) {
  constexpr std::size_t kRun = 64;
  while (to - from >= kRun) {
    std::uint16_t any = 0;
    for (std::size_t i = to - kRun; i < to; ++i) any |= units[i];
    if (any >= kPlaceholder) break;
    to -= kRun;
  }
  while (to > from && units[to - 1] < kPlaceholder) --to;
  return to > from ? to : none;
}

}  // namespace

// Finds the first bit of the chunk from which blocks decode cleanly to the first block end past
// the chunk (or to the stream's end, a full output, the end of the bytes read), and keeps that
// decoding. Decoding errors only mean the guess was wrong: the next bit is tried.
void ParallelGzipSource::decodeChunk(Chunk& chunk) {
  chunk.found = false;
  if (!chunk.decoder) chunk.decoder = std::make_unique<DeflateDecoder>(chunking_.guessOutput);
  if (!chunk.inflater) chunk.inflater = std::make_unique<IsalBlockInflater>();
  const std::uint64_t begin = chunk.index * chunking_.chunkSize;
  const std::size_t size = chunking_.chunkSize + chunking_.chunkSize / 4 + 4096;
  if (!readAt(chunk.input, begin, size)) return;
  const std::size_t got = chunk.input.size() - kDeflateInputPadding;
  const DeflateInput input{chunk.input.data(), got, 8 * begin, begin + got == fileSize_};
  const std::uint64_t regionEnd = 8 * std::min(begin + chunking_.chunkSize, fileSize_);
  for (std::uint64_t bit = nextBlockCandidate(input, 8 * begin, regionEnd);
       bit < regionEnd && !chunks_.standingDown();
       bit = nextBlockCandidate(input, bit + 1, regionEnd)) {
    if (mayStartBlock(input, bit) && decodeFrom(chunk, input, bit, regionEnd)) {
      chunk.found = true;
      chunk.startBit = bit;
      return;
    }
  }
}

// Decodes from a guessed start at `bit` in keydist's decoder, block by block, until the last
// isalWindow units hold no placeholder (then on in ISA-L) or the first block end past the chunk,
// a full output or the end of the bytes read. False when the guess is wrong.
bool ParallelGzipSource::decodeFrom(Chunk& chunk, const DeflateInput& input, std::uint64_t bit,
                                    std::uint64_t regionEnd) {
  DeflateDecoder& decoder = *chunk.decoder;
  decoder.start(bit);
  decoder.setInput(input);
  DeflateDecoder::Stop stop = decoder.decode();
  // Noise decodes for a while under complete codes; an encoder's next block header rarely.
  if (stop == DeflateDecoder::Stop::blockEnd && !mayFollowBlock(input, decoder.bit())) return false;
  std::size_t placeholdersEnd = 0, scanned = 0;
  chunk.end = Chunk::End::atBlockEnd;
  while (stop == DeflateDecoder::Stop::blockEnd || stop == DeflateDecoder::Stop::streamEnd) {
    chunk.units = decoder.outputSize();
    chunk.endBit = decoder.bit();
    if (stop == DeflateDecoder::Stop::streamEnd || decoder.bit() >= regionEnd) break;
    placeholdersEnd = lastPlaceholderEnd(decoder.output(), std::max(scanned, placeholdersEnd),
                                         chunk.units, placeholdersEnd);
    scanned = chunk.units;
    if (chunk.units - placeholdersEnd >= chunking_.isalWindow) break;
    stop = decoder.decode();
  }
  if (stop == DeflateDecoder::Stop::bad) return false;
  if (stop == DeflateDecoder::Stop::streamEnd && !mayEndMember(input, decoder.bit())) return false;
  if (stop != DeflateDecoder::Stop::streamEnd && nearFileEnd(decoder.bit())) return false;
  if (stop == DeflateDecoder::Stop::outputFull || stop == DeflateDecoder::Stop::needInput) {
    chunk.end = Chunk::End::inBlock;
    chunk.units = decoder.outputSize();
  }
  // The units after the last placeholder become bytes here; the reading thread only resolves
  // the stretch before.
  const std::uint16_t* units = decoder.output();
  chunk.bytesFrom =
      lastPlaceholderEnd(units, std::max(scanned, placeholdersEnd), chunk.units, placeholdersEnd);
  chunk.bytes.resize(outputRoom());
  // Through plain pointers: a byte store through the vector could alias its own fields, which
  // keeps the compiler from vectorising.
  std::uint8_t* bytes = chunk.bytes.data();
  for (std::size_t i = chunk.bytesFrom; i < chunk.units; ++i) {
    bytes[i] = static_cast<std::uint8_t>(units[i]);
  }
  chunk.size = chunk.units;
  if (stop == DeflateDecoder::Stop::blockEnd && chunk.endBit < regionEnd) {
    goOnInIsal(chunk, input, regionEnd);
  }
  return true;
}

// Whether a stream may end at `bit`: its trailer must end the file or come before the next
// member's magic. Noise decodes to a final block's end now and then, and such a false start
// would cost the whole chunk. True when the input ends too soon to tell.
bool ParallelGzipSource::mayEndMember(const DeflateInput& input, std::uint64_t bit) const {
  const std::uint64_t next = (bit + 7) / 8 + 8;
  if (next >= fileSize_) return next == fileSize_;
  const std::uint64_t inputEnd = input.firstBit / 8 + input.size;
  if (next + 2 > inputEnd) return true;
  const std::uint8_t* magic = input.bytes + (next - input.firstBit / 8);
  return magic[0] == 0x1f && magic[1] == 0x8b;
}

// The chunk's decoding goes on in ISA-L from its last block end, the window the bytes before
// it, up to the chunk's end. A fault there ends the decoding where ISA-L took over: whether the
// guess was wrong or a back-reference reached past a short window, the real decoding decides.
void ParallelGzipSource::goOnInIsal(Chunk& chunk, const DeflateInput& input,
                                    std::uint64_t regionEnd) {
  IsalBlockInflater& inflater = *chunk.inflater;
  inflater.start(input, chunk.endBit, chunk.bytes.data() + chunk.units,
                 std::min(chunk.units - chunk.bytesFrom, kDeflateWindow));
  std::size_t produced = chunk.units;
  const IsalBlockInflater::Stop stop =
      inflater.decode(chunk.bytes.data(), chunk.bytes.size(), produced, regionEnd, false);
  if (stop == IsalBlockInflater::Stop::bad || stop == IsalBlockInflater::Stop::needInput) return;
  chunk.end = Chunk::End::inIsal;
  chunk.size = produced;
}

}  // namespace keydist
