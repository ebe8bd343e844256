// Packed 2bit bytes to letters: each byte holds four bases, the first in its two high bits, coded
// 0 T, 1 C, 2 A, 3 G. A portable kernel, simple enough to trust, and SSSE3 and AVX2 ones chosen
// at run time where the CPU has them; each writes exactly 4 * count letters and reads exactly
// count bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keydist::twobit {

using Unpack = void (*)(const std::uint8_t* packed, std::size_t count, char* out);

void unpackPortable(const std::uint8_t* packed, std::size_t count, char* out);
#if defined(__x86_64__)
void unpackSsse3(const std::uint8_t* packed, std::size_t count, char* out);
void unpackAvx2(const std::uint8_t* packed, std::size_t count, char* out);  // SSSE3 too
#endif

// Every kernel this CPU runs, the portable one first; the last is the fastest.
std::vector<Unpack> availableUnpacks();
inline Unpack bestUnpack() {
  return availableUnpacks().back();
}

}  // namespace keydist::twobit
