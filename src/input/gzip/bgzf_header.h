// What the header of a bgzip (BGZF) block holds, and how a block is told from other gzip data
// by its first bytes alone: gzip with FLG.FEXTRA only, and an extra field that is just the BC
// subfield holding the block's size. Blocks laid out otherwise are read as plain gzip.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace keydist {

// 1f 8b, deflate, FLG.FEXTRA; MTIME, XFL and OS, which may be anything (the dots of the mask);
// XLEN 6; the subfield 'B' 'C' of length 2; BSIZE, the block's size less one.
inline constexpr std::size_t kBgzfHeaderSize = 18;
inline constexpr std::string_view kBgzfHeader("\x1f\x8b\x08\x04......\x06\0BC\x02\0..",
                                              kBgzfHeaderSize);
inline constexpr std::string_view kBgzfFixedBytes("xxxx......xxxxxx..", kBgzfHeaderSize);
// The header, an empty deflate block (two bytes) and the CRC-32 and length.
inline constexpr std::size_t kMinBgzfBlockSize = kBgzfHeaderSize + 2 + 8;

// The whole block's size, from a whole header.
inline std::size_t bgzfBlockSize(const char* header) {
  return (static_cast<unsigned char>(header[16]) |
          std::size_t{static_cast<unsigned char>(header[17])} << 8) +
         1;
}

enum class BgzfHeader { bgzf, partial, other };

// What the first `size` bytes of a block say it is: partial while they agree with a BGZF header
// but do not yet hold all of it.
inline BgzfHeader lookAtBgzfHeader(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < std::min(size, kBgzfHeaderSize); ++i) {
    if (kBgzfFixedBytes[i] == 'x' && bytes[i] != kBgzfHeader[i]) return BgzfHeader::other;
  }
  if (size < kBgzfHeaderSize) return BgzfHeader::partial;
  return bgzfBlockSize(bytes) >= kMinBgzfBlockSize ? BgzfHeader::bgzf : BgzfHeader::other;
}

inline bool startsWithBgzfHeader(const char* bytes, std::size_t size) {
  return lookAtBgzfHeader(bytes, size) == BgzfHeader::bgzf;
}

}  // namespace keydist
