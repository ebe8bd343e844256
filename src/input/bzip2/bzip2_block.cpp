// The magic search looks at whole bytes: for a magic to begin at bit s of byte i, byte i + 1
// must hold one of sixteen values (eight shifts, two magics), so only those bytes are looked at
// closely, and the compressed stream is searched at several hundred megabytes a second.
#include "input/bzip2/bzip2_block.h"

#include <algorithm>
#include <array>

namespace keydist {
namespace {

constexpr std::uint64_t kMask48 = (std::uint64_t{1} << 48) - 1;

// For each value of the byte after the one a magic begins in: the shifts it may begin at.
constexpr std::array<std::uint8_t, 256> secondBytes() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint64_t magic : {kBzip2BlockMagic, kBzip2EndMagic}) {
    for (int s = 0; s < 8; ++s) table[(magic >> (32 + s)) & 0xff] |= std::uint8_t(1u << s);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kSecondBytes = secondBytes();

std::uint64_t bigEndian64(const std::uint8_t* bytes, std::size_t available) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | (i < available ? bytes[i] : 0);
  return value;
}

}  // namespace

std::uint64_t findBzip2Magic(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t bits) {
  if (bits < 48) return bits;
  const std::uint64_t last = bits - 48;  // the last bit a whole magic can begin at
  const std::size_t size = (bits + 7) / 8;
  for (std::uint64_t i = from / 8; i * 8 <= last; ++i) {
    if (i + 1 >= size) break;
    std::uint8_t shifts = kSecondBytes[bytes[i + 1]];
    if (shifts == 0) continue;
    const std::uint64_t window = bigEndian64(bytes + i, size - i);
    for (int s = 0; s < 8; ++s) {
      const std::uint64_t at = i * 8 + s;
      if (!((shifts >> s) & 1) || at < from || at > last) continue;
      const std::uint64_t value = (window >> (16 - s)) & kMask48;
      if (value == kBzip2BlockMagic || value == kBzip2EndMagic) return at;
    }
  }
  return bits;
}

std::uint32_t bzip2BlockCrc(const std::uint8_t* bytes, std::uint64_t offset) {
  std::uint32_t crc = 0;
  for (std::uint64_t bit = offset + 48; bit < offset + 80; ++bit) {
    crc = crc << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return crc;
}

}  // namespace keydist
