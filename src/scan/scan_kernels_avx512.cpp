// The AVX-512 kernels (BW and VBMI2), 64 bytes or positions per step: letters are packed with
// one compress instruction, and comparisons land straight in 64-bit masks. As in the AVX2 file,
// only functions with the target attribute use these instructions, and tails shorter than a
// step go to the portable kernels.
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
  return static_cast<std::size_t>(to - out) + toBasesPortable(bytes + at, n - at, to);
}

namespace {

// Five bases of the key-string, each broadcast, and where they stand in it: the first two and
// the last three, or every base (some twice) of a shorter key-string. Five make a chance match in
// random sequence rare (4^-5), and more cost more loads than the confirmations they save.
constexpr int kProbes = 5;
struct Probes {
  __m512i bases[kProbes];
  unsigned offsets[kProbes];
};

KEYDIST_AVX512 inline Probes probesOf(std::string_view key) {
  Probes probes;
  const std::size_t length = key.size();
  for (int j = 0; j < kProbes; ++j) {
    std::size_t offset = length <= kProbes ? std::min<std::size_t>(j, length - 1)
                         : j < kProbes / 2 ? j
                                           : length - kProbes + j;
    probes.offsets[j] = static_cast<unsigned>(offset);
    probes.bases[j] = _mm512_set1_epi8(key[offset]);
  }
  return probes;
}

// One bit for each live position from `step` where every probe matches. A whole step uses plain
// loads, which are faster; the last, partial step masks them to its live positions, so no byte
// past the last live position's key-string is read.
KEYDIST_AVX512 inline std::uint64_t candidates(const char* step, __mmask64 live,
                                               const Probes& probes) {
  __mmask64 found = live;
  for (int j = 0; j < kProbes; ++j) {
    __m512i shifted = live == ~std::uint64_t{0}
                          ? _mm512_loadu_si512(step + probes.offsets[j])
                          : _mm512_maskz_loadu_epi8(live, step + probes.offsets[j]);
    found = _mm512_mask_cmpeq_epi8_mask(found, shifted, probes.bases[j]);
  }
  return found;
}

}  // namespace

// Candidates are positions where all probes match (all of them when L <= 5); each is confirmed
// with a masked load of just the L bases.
KEYDIST_AVX512 std::size_t findKeyAvx512(const char* bases, std::size_t positions,
                                         std::string_view key, std::uint32_t* hits) {
  const std::size_t length = key.size();
  const Probes probes = probesOf(key);
  const bool probesCoverKey = length <= kProbes;
  const __mmask64 keyBytes = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(length));
  const __m512i whole = _mm512_maskz_loadu_epi8(keyBytes, key.data());

  std::size_t count = 0;
  for (std::size_t at = 0; at < positions; at += 64) {
    std::size_t left = positions - at;
    __mmask64 live = left >= 64 ? ~std::uint64_t{0} : _bzhi_u64(~std::uint64_t{0}, unsigned(left));
    std::uint64_t found = candidates(bases + at, live, probes);
    while (found != 0) {
      auto offset = static_cast<unsigned>(_tzcnt_u64(found));
      found = _blsr_u64(found);
      const char* candidate = bases + at + offset;
      if (probesCoverKey ||
          _mm512_mask_cmpneq_epi8_mask(keyBytes, _mm512_maskz_loadu_epi8(keyBytes, candidate),
                                       whole) == 0) {
        hits[count++] = static_cast<std::uint32_t>(at + offset);
      }
    }
  }
  return count;
}

}  // namespace keydist::kernels
