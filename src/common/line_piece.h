// One read of the genome file: up to 255 bytes ending at a line feed, then a zero byte, and
// spaces in every byte after it. A contig block prints the whole 256-byte buffer, so the padding
// is part of the report's layout, not an accident of storage.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace keydist {

struct LinePiece {
  static constexpr int kSize = 256;
  static constexpr int kMaxStored = kSize - 1;

  // Invariant: bytes[0, length) are the stored bytes, bytes[length] is 0, the rest are spaces.
  std::array<unsigned char, kSize> bytes;
  int length = 0;

  LinePiece() { clear(); }

  void clear() {
    bytes.fill(' ');
    bytes[0] = 0;
    length = 0;
  }

  // Stores `text` (at most kMaxStored bytes are kept) as one read would have.
  void assign(std::string_view text) {
    bytes.fill(' ');
    std::size_t kept = std::min<std::size_t>(text.size(), kMaxStored);
    if (kept > 0) std::memcpy(bytes.data(), text.data(), kept);
    bytes[kept] = 0;
    length = static_cast<int>(kept);
  }

  std::string_view stored() const {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length)};
  }
};

}  // namespace keydist
