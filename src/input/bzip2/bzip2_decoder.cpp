// Reading a block: the bits go through a 64-bit buffer refilled eight bytes at a time, and each
// Huffman symbol is found with one look at a 1024-entry table (codes up to 10 bits), longer
// codes by comparing the next 32 bits with each length's last code. Codes are read as libbz2
// reads them, shortest first: bits that are no code of an incomplete table are damage (some
// encoders fill the tables no selector uses with lengths that make no code), and the codes of an
// oversubscribed one that overflow their length are never met. The symbols' bytes go straight
// into the low bytes of the BWT array.
#include "input/bzip2/bzip2_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace keydist {
namespace {

// The bit buffer's loads and the MTF front's word moves take bytes in little-endian order.
static_assert(std::endian::native == std::endian::little);

constexpr unsigned kMaxGroups = 6;
constexpr unsigned kMaxAlphabet = 258;
constexpr unsigned kMaxCodeLength = 20;
constexpr unsigned kMaxSelectors = 18002;  // more are read and checked, but never used
constexpr unsigned kGroupSize = 50;
constexpr unsigned kFastBits = 10;

struct Huffman {
  std::array<std::uint16_t, 1u << kFastBits> fast;      // symbol << 5 | length; 0: longer
  std::array<std::uint64_t, kMaxCodeLength + 1> limit;  // past each length's codes, in 32 bits
  std::array<std::uint32_t, kMaxCodeLength + 1> first, index;
  std::array<std::uint16_t, kMaxAlphabet> symbols;  // by length, then by symbol

  // The canonical code of `lengths`.
  void build(const std::uint8_t* lengths, unsigned count);
};

void Huffman::build(const std::uint8_t* lengths, unsigned count) {
  std::array<std::uint32_t, kMaxCodeLength + 2> perLength{};
  for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
  std::uint32_t code = 0, at = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    first[length] = code;
    index[length] = at;
    code += perLength[length];
    at += perLength[length];
    limit[length] = std::uint64_t{code} << (32 - length);
    code <<= 1;
  }
  std::array<std::uint32_t, kMaxCodeLength + 1> next = index;
  fast.fill(0);
  for (unsigned s = 0; s < count; ++s) {
    const unsigned length = lengths[s];
    const std::uint32_t rank = next[length]++;
    symbols[rank] = static_cast<std::uint16_t>(s);
    if (length > kFastBits) continue;
    const std::uint32_t mine = first[length] + (rank - index[length]);
    if (mine >> length != 0) continue;  // past the last code of its length
    const unsigned spread = kFastBits - length;
    const auto entry = static_cast<std::uint16_t>(s << 5 | length);
    std::fill_n(fast.begin() + (mine << spread), std::size_t{1} << spread, entry);
  }
}

}  // namespace

struct Bzip2BlockDecoder::Tables {
  std::array<std::uint8_t, 256> alphabet;  // the bytes in use, in order
  unsigned used = 0, groups = 0, selectorCount = 0;
  std::array<std::uint8_t, kMaxSelectors> selectors;
  std::array<std::array<std::uint8_t, kMaxAlphabet>, kMaxGroups> lengths;
  std::array<Huffman, kMaxGroups> codes;
};

class Bzip2BlockDecoder::BitReader {
 public:
  BitReader(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset)
      : at_(bytes + std::min<std::uint64_t>(offset / 8, size)), end_(bytes + size) {
    refill();
    const auto skip = static_cast<unsigned>(offset % 8);
    buffer_ <<= skip;
    count_ -= skip;
  }
  // Bits taken since the block's first.
  std::uint64_t position() const { return position_; }
  // At least 56 bits in the buffer; zeros past the end of the bytes.
  void refill() {
    if (end_ - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at_, 8);
      buffer_ |= __builtin_bswap64(word) >> count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    for (; count_ <= 56; count_ += 8) {
      if (at_ < end_) buffer_ |= std::uint64_t{*at_++} << (56 - count_);
    }
  }
  void need(unsigned n) {
    if (count_ < n) refill();
  }
  std::uint64_t peek() const { return buffer_; }
  void skip(unsigned n) {
    buffer_ <<= n;
    count_ -= n;
    position_ += n;
  }
  std::uint32_t take(unsigned n) {  // 1 to 32 bits
    need(n);
    const auto value = static_cast<std::uint32_t>(buffer_ >> (64 - n));
    skip(n);
    return value;
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;  // the next bits, from the top
  unsigned count_ = 0;
  std::uint64_t position_ = 0;
};

Bzip2BlockDecoder::Bzip2BlockDecoder() : tables_(std::make_unique<Tables>()) {}
Bzip2BlockDecoder::~Bzip2BlockDecoder() = default;

// The block header and the tables before the symbols; false at the first field that is wrong.
bool Bzip2BlockDecoder::readTables(BitReader& in) {
  Tables& t = *tables_;
  const std::uint64_t magic = std::uint64_t{in.take(24)} << 24 | in.take(24);
  if (magic != 0x314159265359) return false;
  storedCrc_ = in.take(32);
  randomised_ = in.take(1) != 0;
  origPtr_ = in.take(24);
  if (origPtr_ > blockSize_ + 10) return false;
  const std::uint32_t ranges = in.take(16);
  t.used = 0;
  for (unsigned range = 0; range < 16; ++range) {
    if (!((ranges >> (15 - range)) & 1)) continue;
    const std::uint32_t map = in.take(16);
    for (unsigned b = 0; b < 16; ++b) {
      if ((map >> (15 - b)) & 1) t.alphabet[t.used++] = static_cast<std::uint8_t>(range * 16 + b);
    }
  }
  if (t.used == 0) return false;
  t.groups = in.take(3);
  if (t.groups < 2 || t.groups > kMaxGroups) return false;
  const std::uint32_t selectors = in.take(15);
  if (selectors == 0) return false;
  std::array<std::uint8_t, kMaxGroups> order{0, 1, 2, 3, 4, 5};
  for (std::uint32_t i = 0; i < selectors; ++i) {
    unsigned j = 0;
    while (in.take(1) != 0) {
      if (++j >= t.groups) return false;
    }
    if (i >= kMaxSelectors) continue;
    const std::uint8_t group = order[j];
    std::memmove(order.data() + 1, order.data(), j);
    order[0] = group;
    t.selectors[i] = group;
  }
  t.selectorCount = std::min(selectors, kMaxSelectors);
  const unsigned alphabet = t.used + 2;
  for (unsigned g = 0; g < t.groups; ++g) {
    int length = static_cast<int>(in.take(5));
    for (unsigned s = 0; s < alphabet; ++s) {
      for (;;) {
        if (length < 1 || length > static_cast<int>(kMaxCodeLength)) return false;
        if (in.take(1) == 0) break;
        length += in.take(1) == 0 ? 1 : -1;
      }
      t.lengths[g][s] = static_cast<std::uint8_t>(length);
    }
  }
  for (unsigned g = 0; g < t.groups; ++g) {
    t.codes[g].build(t.lengths[g].data(), alphabet);
  }
  return true;
}

// The Huffman-coded symbols up to the end of block: runs of the front byte (RUNA, RUNB as
// digits 1 and 2 of a base-2 number), other symbols moving a byte to the front. Each byte
// goes into the low bits of next_; false on damage, with length_ the block's bytes otherwise.
bool Bzip2BlockDecoder::readSymbols(BitReader& in) {
  const Tables& t = *tables_;
  std::array<std::uint8_t, 256> front = t.alphabet;
  const unsigned end = t.used + 1;
  std::uint32_t* const tt = next_.get();
  const std::uint32_t most = blockSize_;
  std::uint32_t n = 0, run = 0, weight = 1;
  counts_.fill(0);
  for (unsigned group = 0;; ++group) {
    if (group >= t.selectorCount) return false;
    const Huffman& code = t.codes[t.selectors[group]];
    for (unsigned k = 0; k < kGroupSize; ++k) {
      in.need(kMaxCodeLength);
      const std::uint64_t bits = in.peek();
      unsigned symbol = code.fast[bits >> (64 - kFastBits)];
      unsigned length = symbol & 31;
      if (length != 0) {
        symbol >>= 5;
      } else {
        const auto window = static_cast<std::uint32_t>(bits >> 32);
        length = kFastBits + 1;
        while (window >= code.limit[length] && length < kMaxCodeLength) ++length;
        if (window >= code.limit[length]) {  // no code of an incomplete table: bzip2 fails it
          in.skip(kMaxCodeLength);           // once it has read the longest a code may be
          return false;
        }
        symbol = code.symbols[code.index[length] + (window >> (32 - length)) - code.first[length]];
      }
      in.skip(length);
      if (symbol <= 1) {
        if (weight >= (1u << 21)) return false;
        run += weight << symbol;
        weight <<= 1;
        continue;
      }
      if (weight > 1) {
        if (run > most - n) return false;
        const std::uint8_t byte = front[0];
        counts_[byte] += run;
        std::fill_n(tt + n, run, byte);
        n += run;
        run = 0;
        weight = 1;
      }
      if (symbol == end) {
        length_ = n;
        return true;
      }
      if (n >= most) return false;
      const unsigned place = symbol - 1;
      const std::uint8_t byte = front[place];
      if (place < 8) {
        // The first eight bytes move in one word: those before `place` up one, `byte` first.
        std::uint64_t word;
        std::memcpy(&word, front.data(), 8);
        const std::uint64_t moved = ~std::uint64_t{0} >> (56 - 8 * place);
        word = (word & ~moved) | ((word << 8) & moved) | byte;
        std::memcpy(front.data(), &word, 8);
      } else {
        std::memmove(front.data() + 1, front.data(), place);
        front[0] = byte;
      }
      tt[n++] = byte;
      ++counts_[byte];
    }
  }
}

bool Bzip2BlockDecoder::start(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset,
                              std::uint64_t bits, char level, bool closed) {
  state_ = Step::failed;
  blockSize_ = static_cast<std::uint32_t>(level - '0') * 100000;
  if (allocated_ < blockSize_) {
    allocated_ = 0;
    next_.reset(new (std::nothrow) std::uint32_t[blockSize_]);
    back_.reset(new (std::nothrow) std::uint32_t[blockSize_]);
    text_.reset(new (std::nothrow) std::uint8_t[blockSize_]);
    if (!next_ || !back_ || !text_) return false;
    allocated_ = blockSize_;
  }
  // libbz2 read a block that runs to the end of the file re-wrapped after a 32-bit stream
  // header, its last byte filled up with zeros (those past the file).
  if (!closed) bits += (8 - bits % 8) % 8;
  BitReader in(bytes, size, offset);
  const bool read = readTables(in) && readSymbols(in) && origPtr_ < length_;
  // Past the block's bits, bzip2 would have waited for more: the block is cut short there.
  const Step beyond = closed ? Step::failed : Step::cutShort;
  if (in.position() > bits) {
    state_ = beyond;
    return true;
  }
  if (!read) return true;
  if (closed) {
    after_ = in.position() == bits ? Step::done : Step::failed;
  } else {
    after_ = trailer(in, bits);
  }
  unsort();
  at_ = 0;
  crc_ = 0xffffffffu;
  last_ = -1;
  same_ = 0;
  repeat_ = 0;
  randomIndex_ = 0;
  randomLeft_ = 0;
  state_ = Step::more;
  return true;
}

// What libbz2 makes of the bits after a block that runs to the end of the file: the next
// marker's bytes, each compared as it is whole. A marker is never whole there (the search
// would have cut the segment at it), so this is failed at a wrong byte, else cut short.
Bzip2BlockDecoder::Step Bzip2BlockDecoder::trailer(BitReader& in, std::uint64_t bits) {
  std::uint64_t marker = 0;
  for (std::uint64_t i = 0; i < 6 && in.position() + 8 <= bits; ++i) {
    const std::uint32_t byte = in.take(8);
    if (i == 0) marker = byte == 0x31 ? 0x314159265359 : byte == 0x17 ? 0x177245385090 : 0;
    if (marker == 0 || byte != ((marker >> (40 - 8 * i)) & 0xff)) return Step::failed;
  }
  return Step::cutShort;
}

}  // namespace keydist
