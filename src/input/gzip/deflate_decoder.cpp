// Bits are peeked eight bytes at a time, so a symbol with its extra bits and distance is one
// peek, up to three literals another. Every read is checked against the input's end: past it, a
// decoder waits for more input, or, at the end of the file, gives up.
#include "input/gzip/deflate_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace keydist {
namespace {

// Index is the length symbol less 257. Entry 28, symbol 285, stands for 258 with no extra bits,
// the longest match there is, which is what the slack in `out_` is sized for.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// With the extra bits below, the largest distance is 24577 + 8191 = 32768, exactly
// `kDeflateWindow`, so the history kept in front of the output is always long enough.
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

DeflateDecoder::DeflateDecoder(std::size_t outputCapacity)
    : limit_(kDeflateWindow + outputCapacity) {
  // The last symbol may begin at `limit_ - 1`, so up to 257 units of a match land at or past
  // `limit_`; the 8 more take the overshoot of the eight-unit copies.
  out_.resize(kDeflateWindow + outputCapacity + 258 + 8);
}

// The history is filled with distinct values, 256 to 33023, so a unit copied from it still tells
// which window byte it stands for.
void DeflateDecoder::start(std::uint64_t bit) {
  for (std::size_t i = 0; i < kDeflateWindow; ++i) {
    out_[i] = static_cast<std::uint16_t>(kPlaceholder + i);
  }
  end_ = kDeflateWindow;
  bit_ = bit;
  inBlock_ = final_ = ended_ = false;
}

// Only the output and its history change. `bit_` and the block state stay, so the next decode()
// goes on in the middle of a block if it stopped there. With `known` 1000, the first 31768 units
// become `kPlaceholder`; `known` must not exceed `kDeflateWindow`.
void DeflateDecoder::restart(const std::uint8_t* window, std::size_t known) {
  const std::size_t firstKnown = kDeflateWindow - known;
  std::fill(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(firstKnown), kPlaceholder);
  std::copy(window + firstKnown, window + kDeflateWindow,
            out_.begin() + static_cast<std::ptrdiff_t>(firstKnown));
  end_ = kDeflateWindow;
}

std::uint64_t DeflateDecoder::peek(std::uint64_t at) const {
  return peekAt(input_, at);
}

DeflateDecoder::Stop DeflateDecoder::decode() {
  if (ended_) return Stop::streamEnd;
  // After outputFull or needInput inside a block `inBlock_` is still set, so decoding resumes
  // there without reading a header.
  if (!inBlock_) {
    const Stop header = readHeader();
    if (header != Stop::blockEnd) return header;
  }
  const Stop stop = stored_ ? copyStored() : decodeSymbols();
  if (stop != Stop::blockEnd) return stop;
  inBlock_ = false;
  if (!final_) return Stop::blockEnd;
  ended_ = true;
  return Stop::streamEnd;
}

// Reads the header at bit_; blockEnd here means the block has begun.
DeflateDecoder::Stop DeflateDecoder::readHeader() {
  // Running short is final only when no more input can come. `bit_` is left alone until the header
  // is complete, so after needInput the whole header is read again from its first bit.
  const Stop shortOf = input_.last ? Stop::bad : Stop::needInput;
  BitCursor cursor{input_, bit_};
  const std::uint32_t head = cursor.take(3);
  if (cursor.shortOf) return shortOf;
  final_ = head & 1;
  switch (head >> 1) {
    case 0: {
      // A stored block's size starts on a byte boundary: with the header at bit 14 the cursor
      // stands at 17 and moves to 24.
      cursor.at = (cursor.at + 7) / 8 * 8;
      const std::uint32_t size = cursor.take(16), complement = cursor.take(16);
      if (cursor.shortOf) return shortOf;
      if (size != (~complement & 0xffff)) return Stop::bad;
      stored_ = true;
      storedLeft_ = size;
      break;
    }
    case 1:
      stored_ = false;
      literals_ = fixedTable(false);
      distances_ = fixedTable(true);
      break;
    case 2: {
      // Before the last input, parsing waits until even the longest header would fit; at the
      // file's end fewer bits may be left, and the parser itself tells whether they suffice.
      if (!input_.last && endBit() - bit_ < kMaxHeaderBits) return Stop::needInput;
      std::array<std::uint8_t, 320> lengths{};
      unsigned literals, distances;
      const Parse parse = parseDynamic(cursor, lengths, literals, distances);
      if (parse != Parse::ok) return parse == Parse::shortOf ? shortOf : Stop::bad;
      // One run of lengths serves both tables: the literal codes' lengths come first, the distance
      // codes' right after them.
      literals_.build(lengths.data(), literals, false);
      distances_.build(lengths.data() + literals, distances, true);
      stored_ = false;
      break;
    }
    default:
      return Stop::bad;
  }
  bit_ = cursor.at;
  inBlock_ = true;
  return Stop::blockEnd;
}

DeflateDecoder::Stop DeflateDecoder::copyStored() {
  while (storedLeft_ > 0) {
    if (end_ >= limit_) return Stop::outputFull;
    const std::uint64_t bytesLeft = (endBit() - bit_) / 8;
    if (bytesLeft == 0) return input_.last ? Stop::bad : Stop::needInput;
    // Copies as much as the block, the input and the output all allow. `storedLeft_` keeps the
    // remainder, so a block may span several inputs or outputs.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>({storedLeft_, bytesLeft, limit_ - end_}));
    const std::uint8_t* from = input_.bytes + (bit_ - input_.firstBit) / 8;
    std::copy(from, from + count, out_.begin() + static_cast<std::ptrdiff_t>(end_));
    end_ += count;
    bit_ += 8 * std::uint64_t{count};
    storedLeft_ -= static_cast<std::uint32_t>(count);
  }
  return Stop::blockEnd;
}

// Position and output end live in locals while the loop runs, so each stop leaves by `break` to
// have them written back below.
DeflateDecoder::Stop DeflateDecoder::decodeSymbols() {
  const std::uint64_t endBit = this->endBit();
  // Below this a symbol is read whole without checks; past it, one at a time with them.
  const std::uint64_t safeEnd = endBit >= 64 ? endBit - 64 : 0;
  const std::uint64_t literalMask = (std::uint64_t{1} << literals_.bits) - 1;
  const std::uint64_t distanceMask = (std::uint64_t{1} << distances_.bits) - 1;
  const std::uint16_t* literalEntries = literals_.entries.data();
  const std::uint16_t* distanceEntries = distances_.entries.data();
  const std::uint16_t* literalFast = literals_.fast.data();
  const std::uint16_t* distanceFast = distances_.fast.data();
  constexpr std::uint64_t kFastMask = (1u << HuffmanTable::kFastBits) - 1;
  // A code from the small table, else from the whole one (0 there: no such code).
  auto literal = [&](std::uint64_t bits) {
    const std::uint16_t entry = literalFast[bits & kFastMask];
    return entry ? entry : literalEntries[bits & literalMask];
  };
  std::uint16_t* out = out_.data();
  std::uint64_t bit = bit_;
  std::size_t end = end_;
  Stop stop;
  for (;;) {
    if (end >= limit_) {
      stop = Stop::outputFull;
      break;
    }
    // A match takes at most 15 + 5 + 15 + 13 = 48 bits and three literals 45, so 64 bits before
    // the end cover either.
    if (bit > safeEnd) {
      if (!input_.last) {
        stop = Stop::needInput;
        break;
      }
      // On the last input a symbol may have used bits beyond the end; that shows here on the next
      // pass.
      if (bit > endBit) {
        stop = Stop::bad;
        break;
      }
    }
    std::uint64_t bits = peekAt(input_, bit);
    std::uint16_t entry = literal(bits);
    // An entry is the symbol times 16 plus its code length: 1048 is symbol 65 with an 8-bit code.
    // Length 0 means no such code.
    unsigned length = entry & 15;
    // Up to three literals from one peek (15 bits each at most, of 57).
    if (entry >> 4 < 256 && length != 0) {
      out[end++] = static_cast<std::uint16_t>(entry >> 4);
      bits >>= length;
      unsigned used = length;
      entry = literal(bits);
      // Anything but a literal is left unconsumed: `bit` moves only by `used`, and the next pass
      // peeks it afresh, with enough bits for a whole match.
      if (entry >> 4 < 256 && (entry & 15) != 0) {
        out[end++] = static_cast<std::uint16_t>(entry >> 4);
        used += entry & 15;
        bits >>= entry & 15;
        entry = literal(bits);
        if (entry >> 4 < 256 && (entry & 15) != 0) {
          out[end++] = static_cast<std::uint16_t>(entry >> 4);
          used += entry & 15;
        }
      }
      bit += used;
      continue;
    }
    length = entry & 15;
    if (length == 0) {
      stop = Stop::bad;
      break;
    }
    const unsigned symbol = entry >> 4;
    if (symbol == 256) {
      bit += length;
      stop = bit > endBit ? Stop::bad : Stop::blockEnd;
      break;
    }
    // Symbols 286 and 287 can be coded but have no entry in the length tables.
    if (symbol > 285) {
      stop = Stop::bad;
      break;
    }
    bits >>= length;
    unsigned used = length;
    const unsigned lengthExtra = kLengthExtra[symbol - 257];
    // Symbol 270 has base 23 and two extra bits; if those hold 3, the match is 26 units long.
    const unsigned count =
        kLengthBase[symbol - 257] + static_cast<unsigned>(bits & ((1u << lengthExtra) - 1));
    bits >>= lengthExtra;
    used += lengthExtra;
    std::uint16_t distanceEntry = distanceFast[bits & kFastMask];
    if (distanceEntry == 0) distanceEntry = distanceEntries[bits & distanceMask];
    const unsigned distanceLength = distanceEntry & 15;
    const unsigned distanceSymbol = distanceEntry >> 4;
    if (distanceLength == 0 || distanceSymbol >= 30) {
      stop = Stop::bad;
      break;
    }
    bits >>= distanceLength;
    used += distanceLength;
    const unsigned distanceExtra = kDistanceExtra[distanceSymbol];
    const std::size_t distance =
        kDistanceBase[distanceSymbol] + (bits & ((1u << distanceExtra) - 1));
    bit += used + distanceExtra;
    // The history holds kDeflateWindow units, so every distance reaches into it or the output.
    // Copies go eight units at a time and may write up to seven past the match (into slack).
    std::uint16_t* to = out + end;
    const std::uint16_t* from = to - distance;
    // From a distance of 8 on, the eight units read never overlap the eight written. Nearer, each
    // unit must be written before it is read again: distance 1 repeats the last unit `count`
    // times.
    if (distance >= 8) {
      for (unsigned i = 0; i < count; i += 8) std::memcpy(to + i, from + i, 16);
    } else {
      for (unsigned i = 0; i < count; ++i) to[i] = from[i];
    }
    end += count;
  }
  bit_ = bit;
  end_ = end;
  return stop;
}

}  // namespace keydist
