// Packed 2bit bytes to letters: each byte holds four bases, the first in its two high bits, coded
// 0 T, 1 C, 2 A, 3 G. A portable kernel, simple enough to trust, and an SSSE3 one chosen at run
// time where the CPU has it; both write exactly 4 * count letters and read exactly count bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keydist::twobit {

using Unpack = void (*)(const std::uint8_t* packed, std::size_t count, char* out);

void unpackPortable(const std::uint8_t* packed, std::size_t count, char* out);
#if defined(__x86_64__)
void unpackSsse3(const std::uint8_t* packed, std::size_t count, char* out);
#endif

// Every kernel this CPU runs, the portable one first; the last is the fastest.
std::vector<Unpack> availableUnpacks();
inline Unpack bestUnpack() {
  return availableUnpacks().back();
}

}  // namespace keydist::twobit
