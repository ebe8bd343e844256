// The AVX2 kernels, 32 bytes or positions per step. Only functions marked with the target
// attribute use vector instructions, so nothing here runs on a CPU without AVX2 unless chosen.
// Tails shorter than a step go to the portable kernels, so no load strays past its range.
#include <immintrin.h>

#include <cstring>

#include "scan/scan_kernels.h"

#define KEYDIST_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace keydist::kernels {
namespace {

KEYDIST_AVX2 inline __m256i load(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Letters keep their place with bit 5 cleared, which makes small letters capitals; the bytes
// that are no letter get overwritten by the caller, so what they turn into does not matter.
KEYDIST_AVX2 inline __m256i capitals(__m256i bytes) {
  return _mm256_and_si256(bytes, _mm256_set1_epi8(static_cast<char>(0xDF)));
}

// One bit per byte that is a letter: (byte | 0x20) - 'a' is below 26 only for A-Z and a-z.
KEYDIST_AVX2 inline std::uint32_t letterMask(__m256i bytes) {
  __m256i folded =
      _mm256_sub_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  __m256i inRange = _mm256_cmpeq_epi8(_mm256_min_epu8(folded, _mm256_set1_epi8(25)), folded);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(inRange));
}

}  // namespace

// A step stores all 32 bytes capitalised; each byte to drop is then written over by the rest of
// the step, stored again from just after it. Sequence text is mostly whole steps of letters, and
// the usual line end costs one or two extra stores. The output never runs ahead of the input,
// so it needs no more room than n; the re-stores read up to 32 bytes past a step, so steps run
// while 64 bytes are left.
KEYDIST_AVX2 std::size_t toBasesAvx2(const char* bytes, std::size_t n, char* out) {
  char* to = out;
  std::size_t at = 0;
  for (; at + 64 <= n; at += 32) {
    const char* step = bytes + at;
    __m256i chunk = load(step);
    std::uint32_t drop = ~letterMask(chunk);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), capitals(chunk));
    unsigned from = 0;  // step[from, 32) is what the last store put at `to`
    while (drop != 0) {
      unsigned gap = static_cast<unsigned>(__builtin_ctz(drop));
      drop &= drop - 1;
      to += gap - from;
      from = gap + 1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), capitals(load(step + from)));
    }
    to += 32 - from;
  }
  return static_cast<std::size_t>(to - out) + toBasesPortable(bytes + at, n - at, to);
}

// Candidates are positions whose first two and last two bases match (all of them when L <= 4);
// longer key-strings are confirmed with one memcmp per candidate.
KEYDIST_AVX2 std::size_t findKeyAvx2(const char* bases, std::size_t positions, std::string_view key,
                                     std::uint32_t* hits) {
  const std::size_t length = key.size();
  const std::size_t second = length > 1 ? 1 : 0;
  const std::size_t last = length - 1;
  const std::size_t beforeLast = length > 1 ? length - 2 : 0;
  const bool probesCoverKey = length <= 4;
  const __m256i first0 = _mm256_set1_epi8(key[0]);
  const __m256i first1 = _mm256_set1_epi8(key[second]);
  const __m256i last1 = _mm256_set1_epi8(key[beforeLast]);
  const __m256i last0 = _mm256_set1_epi8(key[last]);

  std::size_t count = 0;
  std::size_t at = 0;
  for (; at + 32 <= positions; at += 32) {
    const char* step = bases + at;
    __m256i match = _mm256_and_si256(_mm256_cmpeq_epi8(load(step), first0),
                                     _mm256_cmpeq_epi8(load(step + last), last0));
    if (length > 1) {
      match = _mm256_and_si256(match, _mm256_cmpeq_epi8(load(step + second), first1));
      match = _mm256_and_si256(match, _mm256_cmpeq_epi8(load(step + beforeLast), last1));
    }
    auto candidates = static_cast<std::uint32_t>(_mm256_movemask_epi8(match));
    while (candidates != 0) {
      unsigned offset = static_cast<unsigned>(__builtin_ctz(candidates));
      candidates &= candidates - 1;
      if (probesCoverKey || std::memcmp(step + offset, key.data(), length) == 0) {
        hits[count++] = static_cast<std::uint32_t>(at + offset);
      }
    }
  }
  std::size_t tail = findKeyPortable(bases + at, positions - at, key, hits + count);
  for (std::size_t i = count; i < count + tail; ++i) hits[i] += static_cast<std::uint32_t>(at);
  return count + tail;
}

}  // namespace keydist::kernels
