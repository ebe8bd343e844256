// Codes are read through single-level tables as long as the longest code, and bits are peeked
// eight bytes at a time, so a symbol with its extra bits and distance is one peek. Every read is
// checked against the input's end: past it, a decoder waits for more input, or, at the end of
// the file, gives up. Codes must be complete, as zlib wants them, except a distance code of one
// or no code; anything unusual is refused, since refusing only sends the bytes to ISA-L.
#include "input/gzip/deflate_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace keydist {
namespace {

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kMaxCodeLength = 15;
// A dynamic header is at most this many bits (3 + 14 + 19 * 3 + 316 * 7 and their extra bits).
constexpr std::uint64_t kMaxHeaderBits = 3 + 14 + 57 + 316 * 14;

std::uint64_t peekAt(const DeflateInput& input, std::uint64_t at) {
  std::uint64_t word;
  std::memcpy(&word, input.bytes + (at - input.firstBit) / 8, sizeof word);
  return word >> (at % 8);
}

std::uint32_t reversed(std::uint32_t code, unsigned length) {
  std::uint32_t result = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) result = result << 1 | (code & 1);
  return result;
}

enum class CodeShape { complete, sparse, invalid };

CodeShape shapeOf(const std::uint8_t* lengths, unsigned count, unsigned* longest = nullptr) {
  std::array<unsigned, kMaxCodeLength + 1> counts{};
  for (unsigned i = 0; i < count; ++i) ++counts[lengths[i]];
  int left = 1;
  unsigned codes = 0, maxLength = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    left = left * 2 - static_cast<int>(counts[length]);
    if (left < 0) return CodeShape::invalid;
    codes += counts[length];
    if (counts[length]) maxLength = length;
  }
  if (longest) *longest = maxLength;
  if (left == 0) return CodeShape::complete;
  return codes == 0 || (codes == 1 && maxLength == 1) ? CodeShape::sparse : CodeShape::invalid;
}

// Reads bits from `at` on within the input; `shortOf` is set once a read would pass its end.
struct BitCursor {
  const DeflateInput& input;
  std::uint64_t at;
  bool shortOf = false;

  std::uint32_t take(unsigned count) {
    if (at + count > input.firstBit + 8 * std::uint64_t{input.size}) {
      shortOf = true;
      return 0;
    }
    const auto value = static_cast<std::uint32_t>(peekAt(input, at) & ((1u << count) - 1));
    at += count;
    return value;
  }
  // A symbol of `table`, or -1 for no code (shortOf tells an input too short).
  int symbol(const HuffmanTable& table) {
    if (at > input.firstBit + 8 * std::uint64_t{input.size}) {
      shortOf = true;
      return -1;
    }
    const std::uint16_t entry = table.entries[peekAt(input, at) & ((1u << table.bits) - 1)];
    if ((entry & 15) == 0) return -1;
    take(entry & 15);
    return shortOf ? -1 : entry >> 4;
  }
};

enum class Parse { ok, shortOf, bad };

// The code lengths of a dynamic block's header, from after its three first bits.
Parse parseDynamic(BitCursor& cursor, std::array<std::uint8_t, 320>& lengths, unsigned& literals,
                   unsigned& distances) {
  literals = 257 + cursor.take(5);
  distances = 1 + cursor.take(5);
  const unsigned codeLengthCodes = 4 + cursor.take(4);
  if (cursor.shortOf) return Parse::shortOf;
  if (literals > 286 || distances > 30) return Parse::bad;
  std::array<std::uint8_t, 19> codeLengths{};
  for (unsigned i = 0; i < codeLengthCodes; ++i) {
    codeLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(cursor.take(3));
  }
  if (cursor.shortOf) return Parse::shortOf;
  if (shapeOf(codeLengths.data(), 19) != CodeShape::complete) return Parse::bad;
  HuffmanTable codeLengthTable;
  codeLengthTable.build(codeLengths.data(), 19, false, false);
  for (unsigned i = 0; i < literals + distances;) {
    const int symbol = cursor.symbol(codeLengthTable);
    if (symbol < 0) return cursor.shortOf ? Parse::shortOf : Parse::bad;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (i == 0) return Parse::bad;
      value = lengths[i - 1];
      repeat = 3 + cursor.take(2);
    } else {
      repeat = symbol == 17 ? 3 + cursor.take(3) : 11 + cursor.take(7);
    }
    if (cursor.shortOf) return Parse::shortOf;
    if (i + repeat > literals + distances) return Parse::bad;
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (lengths[256] == 0) return Parse::bad;
  if (shapeOf(lengths.data(), literals) != CodeShape::complete) return Parse::bad;
  if (shapeOf(lengths.data() + literals, distances) == CodeShape::invalid) return Parse::bad;
  return Parse::ok;
}

const HuffmanTable& fixedTable(bool distance) {
  static const auto tables = [] {
    std::array<HuffmanTable, 2> result;
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    result[0].build(lengths.data(), 288, false);
    lengths.fill(5);  // 30 and 31 complete the code; decoding refuses them
    result[1].build(lengths.data(), 32, false);
    return result;
  }();
  return tables[distance ? 1 : 0];
}

}  // namespace

bool HuffmanTable::build(const std::uint8_t* lengths, unsigned count, bool maySparse,
                         bool withFast) {
  unsigned longest = 0;
  const CodeShape shape = shapeOf(lengths, count, &longest);
  if (shape == CodeShape::invalid || (shape == CodeShape::sparse && !maySparse)) return false;
  bits = longest;
  entries.assign(std::size_t{1} << bits, 0);
  std::array<std::uint32_t, kMaxCodeLength + 2> next{};
  std::array<unsigned, kMaxCodeLength + 1> counts{};
  for (unsigned i = 0; i < count; ++i) ++counts[lengths[i]];
  counts[0] = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    next[length + 1] = (next[length] + counts[length]) << 1;
  }
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
    for (std::size_t i = reversed(next[length]++, length); i < entries.size(); i += 1u << length) {
      entries[i] = entry;
    }
  }
  if (!withFast) return true;
  fast.resize(std::size_t{1} << kFastBits);
  for (std::size_t i = 0; i < fast.size(); ++i) {
    const std::uint16_t entry = entries[i & (entries.size() - 1)];
    fast[i] = (entry & 15) <= kFastBits ? entry : 0;
  }
  return true;
}

namespace {

// The Kraft sums (of 2^(7 - length), 0 for no code) of four 3-bit code lengths at a time.
const std::array<std::uint16_t, 4096> kKraftOfFour = [] {
  std::array<std::uint16_t, 4096> sums{};
  for (unsigned four = 0; four < 4096; ++four) {
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned length = four >> (3 * i) & 7;
      sums[four] = static_cast<std::uint16_t>(sums[four] + (length ? 128u >> length : 0));
    }
  }
  return sums;
}();

// Most bits fail on a dynamic header's counts or its code-length code, read here from two
// peeks; true when the input is too short to tell.
bool codeLengthCodeMayBeComplete(const DeflateInput& input, std::uint64_t bit) {
  if (bit + 17 + 57 > input.firstBit + 8 * std::uint64_t{input.size}) return true;
  const std::uint64_t counts = peekAt(input, bit + 3);
  if ((counts & 31) > 29 || (counts >> 5 & 31) > 29) return false;
  const unsigned codeLengthCodes = 4 + (counts >> 10 & 15);
  const std::uint64_t lengths =
      peekAt(input, bit + 17) & ((std::uint64_t{1} << (3 * codeLengthCodes)) - 1);
  const unsigned kraft = kKraftOfFour[lengths & 4095] + kKraftOfFour[lengths >> 12 & 4095] +
                         kKraftOfFour[lengths >> 24 & 4095] + kKraftOfFour[lengths >> 36 & 4095] +
                         kKraftOfFour[lengths >> 48 & 4095];
  return kraft == 128;
}

// `whenShort`: the answer when the input ends before the header does.
bool plausibleHeader(const DeflateInput& input, std::uint64_t bit, bool whenShort) {
  BitCursor cursor{input, bit};
  const std::uint32_t head = cursor.take(3);
  if (cursor.shortOf) return whenShort;
  if (head >> 1 == 0) {
    cursor.at = (cursor.at + 7) / 8 * 8;
    const std::uint32_t size = cursor.take(16), complement = cursor.take(16);
    return cursor.shortOf ? whenShort : size == (~complement & 0xffff);
  }
  if (head >> 1 != 2) return false;
  if (!codeLengthCodeMayBeComplete(input, bit)) return false;
  std::array<std::uint8_t, 320> lengths{};
  unsigned literals, distances;
  const Parse parse = parseDynamic(cursor, lengths, literals, distances);
  return parse == Parse::ok || (parse == Parse::shortOf && whenShort);
}

}  // namespace

bool mayStartBlock(const DeflateInput& input, std::uint64_t bit) {
  // The block type first, from one peek: half the bits fail there.
  if (bit + 3 <= input.firstBit + 8 * std::uint64_t{input.size} && (peekAt(input, bit) & 6) != 4 &&
      (peekAt(input, bit) & 6) != 0) {
    return false;
  }
  return plausibleHeader(input, bit, false);
}

bool mayFollowBlock(const DeflateInput& input, std::uint64_t bit) {
  return plausibleHeader(input, bit, true);
}

DeflateDecoder::DeflateDecoder(std::size_t outputCapacity)
    : out_(kDeflateWindow + outputCapacity + 258 + 8), limit_(kDeflateWindow + outputCapacity) {}

void DeflateDecoder::start(std::uint64_t bit) {
  for (std::size_t i = 0; i < kDeflateWindow; ++i) {
    out_[i] = static_cast<std::uint16_t>(kPlaceholder + i);
  }
  end_ = kDeflateWindow;
  bit_ = bit;
  inBlock_ = final_ = ended_ = false;
}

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
  const Stop shortOf = input_.last ? Stop::bad : Stop::needInput;
  BitCursor cursor{input_, bit_};
  const std::uint32_t head = cursor.take(3);
  if (cursor.shortOf) return shortOf;
  final_ = head & 1;
  switch (head >> 1) {
    case 0: {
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
      if (!input_.last && endBit() - bit_ < kMaxHeaderBits) return Stop::needInput;
      std::array<std::uint8_t, 320> lengths{};
      unsigned literals, distances;
      const Parse parse = parseDynamic(cursor, lengths, literals, distances);
      if (parse != Parse::ok) return parse == Parse::shortOf ? shortOf : Stop::bad;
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
    if (bit > safeEnd) {
      if (!input_.last) {
        stop = Stop::needInput;
        break;
      }
      if (bit > endBit) {
        stop = Stop::bad;
        break;
      }
    }
    std::uint64_t bits = peekAt(input_, bit);
    std::uint16_t entry = literal(bits);
    unsigned length = entry & 15;
    // Up to three literals from one peek (15 bits each at most, of 57).
    if (entry >> 4 < 256 && length != 0) {
      out[end++] = static_cast<std::uint16_t>(entry >> 4);
      bits >>= length;
      unsigned used = length;
      entry = literal(bits);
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
    if (symbol > 285) {
      stop = Stop::bad;
      break;
    }
    bits >>= length;
    unsigned used = length;
    const unsigned lengthExtra = kLengthExtra[symbol - 257];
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
