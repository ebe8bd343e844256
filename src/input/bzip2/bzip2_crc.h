// bzip2's CRC-32: the polynomial 0x04c11db7 taken most significant bit first, over each block's
// bytes as they were before compression. Eight bytes are folded in per step through eight
// tables (slicing by eight), as the decoder checks every byte it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace keydist {

using Bzip2CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Bzip2CrcTables makeBzip2CrcTables() {
  Bzip2CrcTables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = previous << 8 ^ tables[0][previous >> 24];
    }
  }
  return tables;
}

inline constexpr Bzip2CrcTables kBzip2CrcTables = makeBzip2CrcTables();

// The running CRC `crc` (not yet inverted) carried over `size` more bytes.
inline std::uint32_t bzip2Crc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  const auto& t = kBzip2CrcTables;
  for (; size >= 8; size -= 8, bytes += 8) {
    const std::uint32_t high =
        crc ^ (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
               std::uint32_t{bytes[2]} << 8 | bytes[3]);
    crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xff] ^ t[5][(high >> 8) & 0xff] ^
          t[4][high & 0xff] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; size > 0; --size, ++bytes) crc = crc << 8 ^ t[0][(crc >> 24) ^ *bytes];
  return crc;
}

}  // namespace keydist
