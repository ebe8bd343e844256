// The AVX-512 kernels (BW and VBMI2), 64 bytes or positions per step: letters are packed with
// one compress instruction, and comparisons land straight in 64-bit masks. As in the AVX2 file,
// only functions with the target attribute use these instructions; tails shorter than a step
// are one masked step.
#include <immintrin.h>

#include <algorithm>

#include "scan/scan_kernels.h"

#define KEYDIST_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

namespace keydist::kernels {
namespace {

KEYDIST_AVX512 inline __m512i load(const char* at) {
  return _mm512_loadu_si512(at);
}

}  // namespace

// (byte | 0x20) - 'a' is below 26 only for A-Z and a-z; clearing bit 5 makes them capitals.
// Each step's store is a whole 64 bytes, but the output never runs ahead of the input.
KEYDIST_AVX512 std::size_t toBasesAvx512(const char* bytes, std::size_t n, char* out) {
  const __m512i caseBit = _mm512_set1_epi8(0x20);
  const __m512i smallA = _mm512_set1_epi8('a');
  const __m512i letters = _mm512_set1_epi8(26);
  const __m512i capital = _mm512_set1_epi8(static_cast<char>(0xDF));
  char* to = out;
  std::size_t at = 0;
  for (; at + 64 <= n; at += 64) {
    __m512i chunk = load(bytes + at);
    __m512i folded = _mm512_sub_epi8(_mm512_or_si512(chunk, caseBit), smallA);
    __mmask64 keep = _mm512_cmplt_epu8_mask(folded, letters);
    __m512i bases = _mm512_maskz_compress_epi8(keep, _mm512_and_si512(chunk, capital));
    _mm512_storeu_si512(to, bases);
    to += _mm_popcnt_u64(keep);
  }
  // The tail in one masked step: a contig-heavy genome ends a run at every header, and a byte at
  // a time cost as much as all its whole steps. Masked-off bytes are neither read nor written.
  if (at < n) {
    const __mmask64 live = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(n - at));
    __m512i chunk = _mm512_maskz_loadu_epi8(live, bytes + at);
    __m512i folded = _mm512_sub_epi8(_mm512_or_si512(chunk, caseBit), smallA);
    __mmask64 keep = _mm512_cmplt_epu8_mask(folded, letters) & live;
    __m512i bases = _mm512_maskz_compress_epi8(keep, _mm512_and_si512(chunk, capital));
    const auto kept = static_cast<unsigned>(_mm_popcnt_u64(keep));
    _mm512_mask_storeu_epi8(to, _bzhi_u64(~std::uint64_t{0}, kept), bases);
    to += kept;
  }
  return static_cast<std::size_t>(to - out);
}

namespace {

// Up to five bases of the key-string, each broadcast, and where they stand in it: the first two
// and the last three, or every base of a shorter key-string. Five make a chance match in random
// sequence rare (4^-5), and more cost more loads than the confirmations they save.
constexpr int kMostProbes = 5;
struct Probes {
  __m512i bases[kMostProbes];
  unsigned offsets[kMostProbes];
};

KEYDIST_AVX512 inline Probes probesOf(std::string_view key) {
  Probes probes;
  const std::size_t length = key.size();
  for (int j = 0; j < kMostProbes; ++j) {
    std::size_t offset = length <= kMostProbes ? std::min<std::size_t>(j, length - 1)
                         : j < kMostProbes / 2 ? j
                                               : length - kMostProbes + j;
    probes.offsets[j] = static_cast<unsigned>(offset);
    probes.bases[j] = _mm512_set1_epi8(key[offset]);
  }
  return probes;
}

// One bit for each live position from `step` where every probe matches. Each probe's bytes are
// xor-ed with its base and the differences or-ed together in one ternary-logic step, so the
// probes cost a load and an instruction each and the mask comes from one test. A whole step uses
// plain loads, which are faster; the last, partial step masks them to its live positions, so no
// byte past the last live position's key-string is read (a masked-off byte is 0, no base).
KEYDIST_AVX512 inline __m512i bytesAt(const char* at, __mmask64 live, bool whole) {
  return whole ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi8(live, at);
}

template <int kProbes>
KEYDIST_AVX512 inline std::uint64_t candidates(const char* step, __mmask64 live,
                                               const Probes& probes) {
  const bool whole = live == ~std::uint64_t{0};
  __m512i differ =
      _mm512_xor_si512(bytesAt(step + probes.offsets[0], live, whole), probes.bases[0]);
  for (int j = 1; j < kProbes; ++j) {
    // differ | (bytes ^ base)
    differ = _mm512_ternarylogic_epi64(differ, bytesAt(step + probes.offsets[j], live, whole),
                                       probes.bases[j], 0xF6);
  }
  return _mm512_testn_epi8_mask(differ, differ) & live;
}

// True when the L bases at `at` are the key-string's, read with a load of just those bytes.
KEYDIST_AVX512 inline bool equalsKey(const char* at, __mmask64 keyBytes, __m512i key) {
  return _mm512_mask_cmpneq_epi8_mask(keyBytes, _mm512_maskz_loadu_epi8(keyBytes, at), key) == 0;
}

// Stores every position of `found` (bit i: position at + i) in hits[0, popcount): sixteen at a
// time by compressing their numbers, with whole stores; the caller leaves room for 64 entries.
KEYDIST_AVX512 inline std::size_t storeAll(std::uint64_t found, std::size_t at,
                                           std::uint32_t* hits) {
  const __m512i sixteen = _mm512_set1_epi32(16);
  __m512i numbers =
      _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(at)),
                       _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  std::size_t count = 0;
  for (int quarter = 0; quarter < 4; ++quarter) {
    auto some = static_cast<__mmask16>(found >> (16 * quarter));
    _mm512_storeu_si512(hits + count, _mm512_maskz_compress_epi32(some, numbers));
    count += static_cast<unsigned>(__builtin_popcount(some));
    numbers = _mm512_add_epi32(numbers, sixteen);
  }
  return count;
}

// Stores the step's occurrences among its candidates `found` (bit i: position at + i) in hits;
// returns their count. Candidates are occurrences when the probes cover the key-string (a whole
// step's then fit: at most `at` were stored before it, and 64 positions follow); otherwise each is
// confirmed on its own.
KEYDIST_AVX512 inline std::size_t takeStep(std::uint64_t found, std::size_t at, bool wholeStep,
                                           const char* bases, __mmask64 keyBytes, __m512i key,
                                           bool probesCoverKey, std::uint32_t* hits) {
  if (probesCoverKey && wholeStep) return storeAll(found, at, hits);
  std::size_t count = 0;
  while (found != 0) {
    auto offset = static_cast<unsigned>(_tzcnt_u64(found));
    found = _blsr_u64(found);
    if (probesCoverKey || equalsKey(bases + at + offset, keyBytes, key)) {
      hits[count++] = static_cast<std::uint32_t>(at + offset);
    }
  }
  return count;
}

// Candidates are positions where all probes match; with kProbes = L they are the occurrences,
// else each is confirmed with a masked load of just the L bases.
template <int kProbes>
KEYDIST_AVX512 std::size_t findKeyWith(const char* bases, std::size_t positions,
                                       std::string_view key, std::uint32_t* hits) {
  const std::size_t length = key.size();
  const Probes probes = probesOf(key);
  const bool probesCoverKey = length <= kProbes;
  const __mmask64 keyBytes = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(length));
  const __m512i whole = _mm512_maskz_loadu_epi8(keyBytes, key.data());
  constexpr std::uint64_t kAll = ~std::uint64_t{0};

  std::size_t count = 0;
  std::size_t at = 0;
  // Two whole steps share one test, since most steps of a genome hold no candidate.
  for (; at + 128 <= positions; at += 128) {
    std::uint64_t first = candidates<kProbes>(bases + at, kAll, probes);
    std::uint64_t second = candidates<kProbes>(bases + at + 64, kAll, probes);
    if ((first | second) == 0) continue;
    if (first != 0)
      count += takeStep(first, at, true, bases, keyBytes, whole, probesCoverKey, hits + count);
    if (second != 0)
      count +=
          takeStep(second, at + 64, true, bases, keyBytes, whole, probesCoverKey, hits + count);
  }
  for (; at < positions; at += 64) {
    std::size_t left = positions - at;
    __mmask64 live = left >= 64 ? kAll : _bzhi_u64(kAll, static_cast<unsigned>(left));
    std::uint64_t found = candidates<kProbes>(bases + at, live, probes);
    if (found != 0) {
      count +=
          takeStep(found, at, left >= 64, bases, keyBytes, whole, probesCoverKey, hits + count);
    }
  }
  return count;
}

}  // namespace

// The probes are as many as the key-string's bases, up to five: a short key-string loads no base
// twice.
KEYDIST_AVX512 std::size_t findKeyAvx512(const char* bases, std::size_t positions,
                                         std::string_view key, std::uint32_t* hits) {
  switch (key.size()) {
    case 1:
      return findKeyWith<1>(bases, positions, key, hits);
    case 2:
      return findKeyWith<2>(bases, positions, key, hits);
    case 3:
      return findKeyWith<3>(bases, positions, key, hits);
    case 4:
      return findKeyWith<4>(bases, positions, key, hits);
  }
  return findKeyWith<kMostProbes>(bases, positions, key, hits);
}

}  // namespace keydist::kernels
