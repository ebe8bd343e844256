// What deflate blocks begin with, read at any bit of a stream: the input the readers share,
// Huffman tables, dynamic headers and the block finder's tests of whether a block can start at a
// bit. Codes must be complete, as zlib wants them, except a distance code of one or no code; a
// header that is anything else is refused, since refusing only sends the bytes to ISA-L.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace keydist {

// Bytes that must be readable after an input's last byte (their values do not matter).
constexpr std::size_t kDeflateInputPadding = 8;

// Compressed bytes, placed in the file: bytes[0] is the file's byte firstBit / 8.
struct DeflateInput {
  const std::uint8_t* bytes = nullptr;  // followed by kDeflateInputPadding readable bytes
  std::size_t size = 0;
  std::uint64_t firstBit = 0;  // a multiple of 8
  bool last = false;           // the file ends with these bytes
};

struct HuffmanTable {
  static constexpr unsigned kFastBits = 10;
  std::vector<std::uint16_t> entries;  // symbol << 4 | code length, 0 for no code
  unsigned bits = 0;                   // the longest code's length: entries has 1 << bits
  // The codes of up to kFastBits bits, 0 for a longer one (then `entries` has it): small
  // enough to stay in the first-level cache, where most symbols are found.
  std::vector<std::uint16_t> fast;
  // From code lengths; false when the code is over-subscribed, or incomplete where that is not
  // allowed (a distance code may have one code or none).
  // `withFast`: also the small table (the code-length code, read a few hundred times, has none).
  bool build(const std::uint8_t* lengths, unsigned count, bool maySparse, bool withFast = true);
};

inline std::uint64_t peekAt(const DeflateInput& input, std::uint64_t at) {
  std::uint64_t word;
  std::memcpy(&word, input.bytes + (at - input.firstBit) / 8, sizeof word);
  return word >> (at % 8);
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

// A dynamic header is at most this many bits (3 + 14 + 19 * 3 + 316 * 7 and their extra bits).
constexpr std::uint64_t kMaxHeaderBits = 3 + 14 + 57 + 316 * 14;

// The code lengths of a dynamic block's header, from after its three first bits.
Parse parseDynamic(BitCursor& cursor, std::array<std::uint8_t, 320>& lengths, unsigned& literals,
                   unsigned& distances);

// The fixed code's literal/length table, or its distance table.
const HuffmanTable& fixedTable(bool distance);

// Whether a block that decodes cleanly could start at file bit `bit` of `input`: a stored block
// whose length and its complement agree, or a dynamic block whose header makes complete codes.
// A cheap first look for the block finder; decoding decides.
bool mayStartBlock(const DeflateInput& input, std::uint64_t bit);
// Whether the block after a guessed start's first block looks like one an encoder would write:
// not fixed-Huffman (which noise always is), else as mayStartBlock says. True when the input
// ends too soon to tell.
bool mayFollowBlock(const DeflateInput& input, std::uint64_t bit);
// The first bit in [from, to) where mayStartBlock may be true, else `to`: every bit it accepts
// is found, and most others are passed over 64 at a time. `from` is in the input.
std::uint64_t nextBlockCandidate(const DeflateInput& input, std::uint64_t from, std::uint64_t to);

}  // namespace keydist
