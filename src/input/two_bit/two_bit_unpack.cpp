// The portable kernel looks each byte's four letters up as one word; the SSSE3 one looks up each
// half-byte's two letters with byte shuffles, sixteen bytes (64 letters) a step, the last step
// ending at the last byte, so no load strays past the bytes it was given; fewer than a step's
// bytes go to the portable one. The AVX2 one takes 32 bytes a step the same way, and leaves
// fewer than that to the SSSE3 one.
#include "input/two_bit/two_bit_unpack.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace keydist::twobit {
namespace {

constexpr char kBase[] = {'T', 'C', 'A', 'G'};

// The four letters of each packed byte, as the word whose bytes in memory are those letters.
constexpr std::array<std::uint32_t, 256> makeLetters() {
  std::array<std::uint32_t, 256> letters{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int i = 0; i < 4; ++i) {
      const int shift = std::endian::native == std::endian::little ? 8 * i : 24 - 8 * i;
      letters[byte] |= std::uint32_t(kBase[(byte >> (6 - 2 * i)) & 3]) << shift;
    }
  }
  return letters;
}
constexpr auto kLetters = makeLetters();

}  // namespace

void unpackPortable(const std::uint8_t* packed, std::size_t count, char* out) {
  // Eight letters a store: the stores, not the look-ups, bound this loop.
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const std::uint64_t first = kLetters[packed[i]], second = kLetters[packed[i + 1]];
    const std::uint64_t letters =
        std::endian::native == std::endian::little ? first | second << 32 : first << 32 | second;
    std::memcpy(out + 4 * i, &letters, 8);
  }
  if (i < count) std::memcpy(out + 4 * i, &kLetters[packed[i]], 4);
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) void unpackSsse3(const std::uint8_t* packed, std::size_t count,
                                                  char* out) {
  // A half-byte holds two bases: its first letter is kBase[n >> 2], its second kBase[n & 3].
  const __m128i first =
      _mm_setr_epi8('T', 'T', 'T', 'T', 'C', 'C', 'C', 'C', 'A', 'A', 'A', 'A', 'G', 'G', 'G', 'G');
  const __m128i second =
      _mm_setr_epi8('T', 'C', 'A', 'G', 'T', 'C', 'A', 'G', 'T', 'C', 'A', 'G', 'T', 'C', 'A', 'G');
  const __m128i nibble = _mm_set1_epi8(0x0F);
  std::size_t i = 0;
  while (i + 16 <= count) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    const __m128i low = _mm_and_si128(bytes, nibble);
    // Byte j's letters are base1[j], base2[j], base3[j], base4[j]: interleaved by pairs, then by
    // pairs of pairs, four bytes' letters to a store.
    const __m128i base1 = _mm_shuffle_epi8(first, high), base2 = _mm_shuffle_epi8(second, high);
    const __m128i base3 = _mm_shuffle_epi8(first, low), base4 = _mm_shuffle_epi8(second, low);
    const __m128i pairs12Low = _mm_unpacklo_epi8(base1, base2);
    const __m128i pairs12High = _mm_unpackhi_epi8(base1, base2);
    const __m128i pairs34Low = _mm_unpacklo_epi8(base3, base4);
    const __m128i pairs34High = _mm_unpackhi_epi8(base3, base4);
    auto* to = reinterpret_cast<__m128i*>(out + 4 * i);
    _mm_storeu_si128(to, _mm_unpacklo_epi16(pairs12Low, pairs34Low));
    _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(pairs12Low, pairs34Low));
    _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(pairs12High, pairs34High));
    _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(pairs12High, pairs34High));
    i += 16;
    // Fewer bytes than a step left: one more step ends at the last byte, writing the letters of
    // the bytes before them again.
    if (i < count && i + 16 > count) i = count - 16;
  }
  if (i < count) unpackPortable(packed + i, count - i, out + 4 * i);
}

__attribute__((target("avx2"))) void unpackAvx2(const std::uint8_t* packed, std::size_t count,
                                                char* out) {
  // The SSSE3 step on each 128-bit lane at once: lane 0 holds bytes 0-15, lane 1 bytes 16-31.
  const __m256i first = _mm256_setr_epi8('T', 'T', 'T', 'T', 'C', 'C', 'C', 'C', 'A', 'A', 'A', 'A',
                                         'G', 'G', 'G', 'G', 'T', 'T', 'T', 'T', 'C', 'C', 'C', 'C',
                                         'A', 'A', 'A', 'A', 'G', 'G', 'G', 'G');
  const __m256i second = _mm256_setr_epi8('T', 'C', 'A', 'G', 'T', 'C', 'A', 'G', 'T', 'C', 'A',
                                          'G', 'T', 'C', 'A', 'G', 'T', 'C', 'A', 'G', 'T', 'C',
                                          'A', 'G', 'T', 'C', 'A', 'G', 'T', 'C', 'A', 'G');
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  std::size_t i = 0;
  while (i + 32 <= count) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i low = _mm256_and_si256(bytes, nibble);
    const __m256i base1 = _mm256_shuffle_epi8(first, high);
    const __m256i base2 = _mm256_shuffle_epi8(second, high);
    const __m256i base3 = _mm256_shuffle_epi8(first, low);
    const __m256i base4 = _mm256_shuffle_epi8(second, low);
    const __m256i pairs12Low = _mm256_unpacklo_epi8(base1, base2);
    const __m256i pairs12High = _mm256_unpackhi_epi8(base1, base2);
    const __m256i pairs34Low = _mm256_unpacklo_epi8(base3, base4);
    const __m256i pairs34High = _mm256_unpackhi_epi8(base3, base4);
    // Each of these holds four bytes' letters per lane: bytes 4k to 4k + 3 in lane 0 and
    // 16 + 4k to 16 + 4k + 3 in lane 1; the lanes are put back in byte order for the stores.
    const __m256i letters0 = _mm256_unpacklo_epi16(pairs12Low, pairs34Low);
    const __m256i letters1 = _mm256_unpackhi_epi16(pairs12Low, pairs34Low);
    const __m256i letters2 = _mm256_unpacklo_epi16(pairs12High, pairs34High);
    const __m256i letters3 = _mm256_unpackhi_epi16(pairs12High, pairs34High);
    auto* to = reinterpret_cast<__m256i*>(out + 4 * i);
    _mm256_storeu_si256(to, _mm256_permute2x128_si256(letters0, letters1, 0x20));
    _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(letters2, letters3, 0x20));
    _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(letters0, letters1, 0x31));
    _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(letters2, letters3, 0x31));
    i += 32;
    if (i < count && i + 32 > count) i = count - 32;  // as in the SSSE3 kernel
  }
  if (i < count) unpackSsse3(packed + i, count - i, out + 4 * i);
}
#endif

std::vector<Unpack> availableUnpacks() {
  std::vector<Unpack> kernels = {unpackPortable};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) kernels.push_back(unpackSsse3);
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2")) {
    kernels.push_back(unpackAvx2);
  }
#endif
  return kernels;
}

}  // namespace keydist::twobit
