// Where bzip2 blocks begin. A block begins with a 48-bit magic number at any bit position and
// ends where the next block's magic, or the stream's end marker, begins; between them it carries
// its own CRC. Decoding a block whole (Bzip2BlockDecoder) is what tells a real block end from
// the magic's bit pattern met inside a block's data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keydist {

inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359;
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090;

// The first bit position from `from` on at which either magic begins, in the first `bits` bits
// of `bytes`; `bits` when there is none there.
std::uint64_t findBzip2Magic(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t bits);

// The block CRC in the 32 bits after the magic at bit `offset`.
std::uint32_t bzip2BlockCrc(const std::uint8_t* bytes, std::uint64_t offset);

}  // namespace keydist
