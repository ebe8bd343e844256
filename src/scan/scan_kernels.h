// The scan's two bulk kernels: bytes to bases, and the places where the key-string occurs. Each
// has a portable version, always built and simple enough to trust, and AVX2 and AVX-512 versions
// chosen at run time where the CPU has them. Both give the same result for every input; neither
// reads or writes outside the ranges its contract names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace keydist {

enum class Engine { portable, avx2, avx512 };

struct ScanKernels {
  // Writes the bases among bytes[0, n) to out in order: 'A' to 'Z' as they are, 'a' to 'z' as
  // their capitals; every other byte is dropped. out has room for n bytes. Returns the count.
  std::size_t (*toBases)(const char* bytes, std::size_t n, char* out);

  // Stores in hits, ascending, every i < positions where bases[i, i + L) equals the key-string
  // (L = key.size() >= 1); reads only bases[0, positions + L - 1). hits has room for `positions`
  // entries. Returns the count.
  std::size_t (*findKey)(const char* bases, std::size_t positions, std::string_view key,
                         std::uint32_t* hits);
};

// The fastest engine this CPU runs.
Engine bestEngine();
// Every engine this CPU runs, the portable one first; tests run each of them.
std::vector<Engine> availableEngines();
std::string_view engineName(Engine engine);
// The kernels of `engine`, or the portable ones when this CPU cannot run it.
const ScanKernels& kernelsFor(Engine engine);

namespace kernels {
std::size_t toBasesPortable(const char* bytes, std::size_t n, char* out);
std::size_t findKeyPortable(const char* bases, std::size_t positions, std::string_view key,
                            std::uint32_t* hits);
#if KEYDIST_HAVE_AVX2
std::size_t toBasesAvx2(const char* bytes, std::size_t n, char* out);
std::size_t findKeyAvx2(const char* bases, std::size_t positions, std::string_view key,
                        std::uint32_t* hits);
std::size_t toBasesAvx512(const char* bytes, std::size_t n, char* out);
std::size_t findKeyAvx512(const char* bases, std::size_t positions, std::string_view key,
                          std::uint32_t* hits);
#endif
}  // namespace kernels

}  // namespace keydist
