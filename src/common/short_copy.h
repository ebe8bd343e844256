// Copies of a few bytes, the usual size of a row's series. A copy of up to kCopySlack bytes moves
// one whole block of kCopySlack bytes instead of calling out for an exact length, so both sides
// must own kCopySlack bytes past the bytes copied; the bytes past the count are left undefined.
#pragma once

#include <cstddef>
#include <cstring>

namespace keydist {

inline constexpr std::size_t kCopySlack = 32;

inline void copyShort(char* to, const char* from, std::size_t n) {
  if (n <= kCopySlack) {
    std::memcpy(to, from, kCopySlack);
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace keydist
