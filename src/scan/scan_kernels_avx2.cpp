// The AVX2 kernels, 32 bytes or positions per step. Only functions marked with the target
// attribute use vector instructions, so nothing here runs on a CPU without AVX2 unless chosen.
// Tails shorter than a step go to the portable kernels, so no load strays past its range.
#include <immintrin.h>

#include <array>
#include <cstdint>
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
// the step, stored again from just after it. Sequence text is mostly steps of letters with at
// most one line end (LF or CR LF), so steps with up to two drops take the same three stores
// without a branch; spare stores land past the step's last base, where the next step writes.
// The output never runs ahead of the input, so it needs no more room than n; the stores read up
// to 66 bytes past a step's start, so steps run while 96 bytes are left.
KEYDIST_AVX2 std::size_t toBasesAvx2(const char* bytes, std::size_t n, char* out) {
  char* to = out;
  std::size_t at = 0;
  for (; at + 96 <= n; at += 32) {
    const char* step = bytes + at;
    __m256i chunk = load(step);
    std::uint32_t drop = ~letterMask(chunk);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), capitals(chunk));
    std::uint32_t laterDrops = drop & (drop - 1);
    if ((laterDrops & (laterDrops - 1)) == 0) {
      // A missing drop counts as one past the step, so its store only writes spare bytes.
      auto first = static_cast<unsigned>(_tzcnt_u64(drop | std::uint64_t{1} << 32));
      auto second = static_cast<unsigned>(_tzcnt_u64(laterDrops | std::uint64_t{1} << 33));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + first), capitals(load(step + first + 1)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + second - 1),
                          capitals(load(step + second + 1)));
      to += 32 - static_cast<unsigned>(__builtin_popcount(drop));
      continue;
    }
    unsigned from = 0;  // step[from, 32) is what the last store put at `to`
    while (drop != 0) {
      auto gap = static_cast<unsigned>(__builtin_ctz(drop));
      drop &= drop - 1;
      to += gap - from;
      from = gap + 1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), capitals(load(step + from)));
    }
    to += 32 - from;
  }
  return static_cast<std::size_t>(to - out) + toBasesPortable(bytes + at, n - at, to);
}

template <typename Word>
inline Word word(const char* at) {
  Word value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// True when the `Word`s at both ends of at[0, L) and key[0, L) agree, sizeof(Word) <= L.
template <typename Word>
inline bool endsEqual(const char* at, const char* key, std::size_t length) {
  std::size_t back = length - sizeof(Word);
  return word<Word>(at) == word<Word>(key) && word<Word>(at + back) == word<Word>(key + back);
}

// Four bases of the key-string, each broadcast, and where they stand in it.
struct Probes {
  __m256i bases[4];
  std::size_t offsets[4];
};

// One bit for each of the 32 positions from `step` where all four probes match.
KEYDIST_AVX2 inline std::uint32_t candidates(const char* step, const Probes& probes) {
  __m256i match = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(load(step + probes.offsets[0]), probes.bases[0]),
                       _mm256_cmpeq_epi8(load(step + probes.offsets[1]), probes.bases[1])),
      _mm256_and_si256(_mm256_cmpeq_epi8(load(step + probes.offsets[2]), probes.bases[2]),
                       _mm256_cmpeq_epi8(load(step + probes.offsets[3]), probes.bases[3])));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(match));
}

// True when at[0, L) equals key[0, L), 1 <= L <= 64, with loads that may overlap and never read
// past at[L - 1].
KEYDIST_AVX2 inline bool equalsKey(const char* at, const char* key, std::size_t length) {
  if (length >= 32) {
    std::size_t back = length - 32;
    __m256i same = _mm256_and_si256(_mm256_cmpeq_epi8(load(at), load(key)),
                                    _mm256_cmpeq_epi8(load(at + back), load(key + back)));
    return _mm256_movemask_epi8(same) == -1;
  }
  if (length >= 16) {
    return endsEqual<std::uint64_t>(at, key, 16) &&
           endsEqual<std::uint64_t>(at + length - 16, key + length - 16, 16);
  }
  if (length >= 8) return endsEqual<std::uint64_t>(at, key, length);
  if (length >= 4) return endsEqual<std::uint32_t>(at, key, length);
  return std::memcmp(at, key, length) == 0;
}

// For each byte value, the places of its set bits, lowest first: eight hits stored at once.
constexpr auto kBitPlaces = [] {
  std::array<std::array<std::uint8_t, 8>, 256> places{};
  for (int byte = 0; byte < 256; ++byte) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (byte >> bit & 1) places[byte][n++] = static_cast<std::uint8_t>(bit);
    }
  }
  return places;
}();

// Stores every position of `found` (bit i: position at + i) in hits[0, popcount), eight at a
// time with whole stores; the caller leaves room for 64 entries.
KEYDIST_AVX2 inline std::size_t storeAll(std::uint64_t found, std::size_t at, std::uint32_t* hits) {
  std::size_t count = 0;
  for (unsigned eighth = 0; eighth < 8; ++eighth, found >>= 8) {
    const auto byte = static_cast<std::uint8_t>(found);
    __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kBitPlaces[byte].data()));
    __m256i numbers = _mm256_add_epi32(_mm256_cvtepu8_epi32(places),
                                       _mm256_set1_epi32(static_cast<int>(at + 8 * eighth)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hits + count), numbers);
    count += static_cast<unsigned>(__builtin_popcount(byte));
  }
  return count;
}

// Candidates are positions whose first two and last two bases match (all of them when L <= 4);
// longer key-strings are confirmed one candidate at a time. Two steps share one test, since most
// steps of a genome hold no candidate. When the probes cover the key-string, a step of many hits
// has them stored eight at a time (they fit: at most `at` were stored before it, and 64 positions
// follow).
KEYDIST_AVX2 std::size_t findKeyAvx2(const char* bases, std::size_t positions, std::string_view key,
                                     std::uint32_t* hits) {
  const std::size_t length = key.size();
  const std::size_t second = length > 1 ? 1 : 0;
  const std::size_t last = length - 1;
  const std::size_t beforeLast = length > 1 ? length - 2 : 0;
  const bool probesCoverKey = length <= 4;
  const Probes probes{{_mm256_set1_epi8(key[0]), _mm256_set1_epi8(key[second]),
                       _mm256_set1_epi8(key[beforeLast]), _mm256_set1_epi8(key[last])},
                      {0, second, beforeLast, last}};

  std::size_t count = 0;
  std::size_t at = 0;
  for (; at + 64 <= positions; at += 64) {
    const char* step = bases + at;
    std::uint64_t found = candidates(step, probes) | std::uint64_t{candidates(step + 32, probes)}
                                                         << 32;
    if (probesCoverKey && __builtin_popcountll(found) > 8) {
      count += storeAll(found, at, hits + count);
      continue;
    }
    while (found != 0) {
      auto offset = static_cast<unsigned>(__builtin_ctzll(found));
      found &= found - 1;
      if (probesCoverKey || equalsKey(step + offset, key.data(), length)) {
        hits[count++] = static_cast<std::uint32_t>(at + offset);
      }
    }
  }
  std::size_t tail = findKeyPortable(bases + at, positions - at, key, hits + count);
  for (std::size_t i = count; i < count + tail; ++i) hits[i] += static_cast<std::uint32_t>(at);
  return count + tail;
}

}  // namespace keydist::kernels
