// The portable kernels, the plain twins of the vector ones: one table lookup per byte and one
// comparison per position. Also the choice of engine, made once from what the CPU reports.
#include "scan/scan_kernels.h"

#include <array>
#include <cstring>

namespace keydist {
namespace {

// byte -> the base it stands for, or 0 when it is no base.
constexpr std::array<char, 256> kBaseOf = [] {
  // Value-initialised to zeros, so only the 52 letter entries set below count as bases; N and
  // other ambiguity letters are kept too.
  std::array<char, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c - 'a' + 'A');
  return table;
}();

constexpr ScanKernels kPortable{kernels::toBasesPortable, kernels::findKeyPortable};
// Slowest to fastest: availableEngines() keeps this order and bestEngine() takes the last entry.
constexpr Engine kEngines[] = {Engine::portable, Engine::avx2, Engine::avx512};

#if KEYDIST_HAVE_AVX2
constexpr ScanKernels kAvx2{kernels::toBasesAvx2, kernels::findKeyAvx2};
constexpr ScanKernels kAvx512{kernels::toBasesAvx512, kernels::findKeyAvx512};

bool cpuRuns(Engine engine) {
  __builtin_cpu_init();
  // The AVX2 kernels' target attribute also enables bmi, bmi2 and popcnt, so AVX2 alone is not
  // enough to choose them.
  bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
              __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  switch (engine) {
    case Engine::portable:
      return true;
    case Engine::avx2:
      return avx2;
    case Engine::avx512:
      return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2");
  }
  return false;
}
#else
bool cpuRuns(Engine engine) {
  return engine == Engine::portable;
}
#endif

}  // namespace

namespace kernels {

// Stores on every byte without a branch, but count moves on only past a base, so the next store
// overwrites a dropped byte's 0. For "a\nC" out gets 'A', then 0, then 'C' over that 0, and 2 is
// returned. Since count <= i, n bytes of room suffice.
std::size_t toBasesPortable(const char* bytes, std::size_t n, char* out) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Where char is signed, bytes from 0x80 up would index below the table without the cast.
    char base = kBaseOf[static_cast<unsigned char>(bytes[i])];
    out[count] = base;
    count += base != 0;
  }
  return count;
}

// Moves one position at a time, so overlapping occurrences all count: "AA" in "AAAA" with 3
// positions gives 0, 1, 2.
std::size_t findKeyPortable(const char* bases, std::size_t positions, std::string_view key,
                            std::uint32_t* hits) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < positions; ++i) {
    if (std::memcmp(bases + i, key.data(), key.size()) == 0) {
      hits[count++] = static_cast<std::uint32_t>(i);
    }
  }
  return count;
}

}  // namespace kernels

Engine bestEngine() {
  // Never empty, as cpuRuns() accepts the portable engine in either build.
  return availableEngines().back();
}

std::vector<Engine> availableEngines() {
  std::vector<Engine> engines;
  for (Engine engine : kEngines) {
    if (cpuRuns(engine)) engines.push_back(engine);
  }
  return engines;
}

std::string_view engineName(Engine engine) {
  switch (engine) {
    case Engine::avx2:
      return "avx2";
    case Engine::avx512:
      return "avx512";
    case Engine::portable:
      break;
  }
  return "portable";
}

const ScanKernels& kernelsFor(Engine engine) {
  if (!cpuRuns(engine)) return kPortable;
#if KEYDIST_HAVE_AVX2
  if (engine == Engine::avx2) return kAvx2;
  if (engine == Engine::avx512) return kAvx512;
#endif
  return kPortable;
}

}  // namespace keydist
