// Tables are single-level, as long as the longest code, with a small first-level one beside for
// the short codes; the block finder's first tests read a header's counts and code-length code
// from two peeks before anything is decoded.
#include "input/gzip/deflate_header.h"

#include <algorithm>

namespace keydist {
namespace {

constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kMaxCodeLength = 15;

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

}  // namespace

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

// Whether the code-length code whose HCLEN field is in `count`'s low four bits and whose 3-bit
// lengths start at `lengths`' low bit is complete: the test most bits fail.
bool codeLengthCodeComplete(std::uint64_t count, std::uint64_t lengths) {
  const unsigned codeLengthCodes = 4 + (count & 15);
  lengths &= (std::uint64_t{1} << (3 * codeLengthCodes)) - 1;
  const unsigned kraft = kKraftOfFour[lengths & 4095] + kKraftOfFour[lengths >> 12 & 4095] +
                         kKraftOfFour[lengths >> 24 & 4095] + kKraftOfFour[lengths >> 36 & 4095] +
                         kKraftOfFour[lengths >> 48 & 4095];
  return kraft == 128;
}

// Most bits fail on a dynamic header's counts or its code-length code, read here from two
// peeks; true when the input is too short to tell.
bool codeLengthCodeMayBeComplete(const DeflateInput& input, std::uint64_t bit) {
  if (bit + 17 + 57 > input.firstBit + 8 * std::uint64_t{input.size}) return true;
  const std::uint64_t counts = peekAt(input, bit + 3);
  if ((counts & 31) > 29 || (counts >> 5 & 31) > 29) return false;
  return codeLengthCodeComplete(counts >> 10, peekAt(input, bit + 17));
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

namespace {

std::uint64_t load64(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Bytes a window of 64 bits reads from its first on.
constexpr std::size_t kWindowReach = 24;

// Of the 64 bits from `bytes`' first on, those where a block may start: bit i of the result
// for the bit i after bytes[0]'s lowest. Each test is one a header mayStartBlock accepts passes,
// on bits it reads, so no bit it accepts is dropped: BTYPE 10 with HLIT and HDIST at most 29 and
// a complete code-length code, or BTYPE 00 before a length its complement follows. Bits 1 to 12
// after each are tested for all 64 at once, as shifted words; about one in five is left for the
// code-length code, tested one by one, and one in 4000 for the stored length.
std::uint64_t blockCandidates(const std::uint8_t* bytes) {
  const std::uint64_t low = load64(bytes), high = load64(bytes + 8);
  const auto after = [low, high](unsigned shift) { return low >> shift | high << (64 - shift); };
  const std::uint64_t typeLow = after(1), typeHigh = after(2);
  const std::uint64_t literalsOver29 = after(4) & after(5) & after(6) & after(7);
  const std::uint64_t distancesOver29 = after(9) & after(10) & after(11) & after(12);
  std::uint64_t dynamic = ~typeLow & typeHigh & ~literalsOver29 & ~distancesOver29;
  std::uint64_t found = 0;
  for (; dynamic != 0; dynamic &= dynamic - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(dynamic));
    const std::uint64_t count = load64(bytes + (i + 13) / 8) >> ((i + 13) % 8);
    const std::uint64_t lengths = load64(bytes + (i + 17) / 8) >> ((i + 17) % 8);
    if (codeLengthCodeComplete(count, lengths)) found |= std::uint64_t{1} << i;
  }
  // A stored block's length starts at the byte boundary after its three first bits: byte k
  // (1 to 9) serves the bits 8k - 10 to 8k - 3.
  std::uint64_t aligned = 0;
  for (unsigned k = 1; k <= 9; ++k) {
    const unsigned size = bytes[k] | unsigned{bytes[k + 1]} << 8;
    const unsigned complement = bytes[k + 2] | unsigned{bytes[k + 3]} << 8;
    const std::uint64_t served = k == 1 ? 0x3f : std::uint64_t{0xff} << (8 * k - 10);
    aligned |= size == (~complement & 0xffff) ? served : 0;
  }
  return found | (aligned & ~typeLow & ~typeHigh);
}

}  // namespace

std::uint64_t nextBlockCandidate(const DeflateInput& input, std::uint64_t from, std::uint64_t to) {
  // Windows start at byte boundaries and read kWindowReach bytes: past the last such, every
  // bit is left to mayStartBlock, which reads no further than the input.
  const std::size_t readable = input.size + kDeflateInputPadding;
  while (from < to) {
    const std::uint64_t window = from & ~std::uint64_t{7};
    const std::size_t offset = static_cast<std::size_t>((window - input.firstBit) / 8);
    if (offset + kWindowReach > readable) return from;
    const std::uint64_t found =
        blockCandidates(input.bytes + offset) & (~std::uint64_t{0} << (from - window));
    if (found != 0) return std::min(to, window + static_cast<unsigned>(__builtin_ctzll(found)));
    from = window + 64;
  }
  return to;
}

}  // namespace keydist
