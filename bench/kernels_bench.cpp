// The scan kernels alone, on random sequence held in cache, for each engine this CPU runs:
// bytes per second of toBases on 61-byte lines, and of findKey on a chunk of bases.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "scan/scan_kernels.h"

namespace {

// The fixed seed gives every engine the same text, so their speeds compare.
std::string randomText(std::size_t size, bool lines) {
  std::mt19937_64 random(7);
  std::string text;
  while (text.size() < size) {
    text += "ACGTacgt"[random() % 8];
    // A newline goes in at sizes 60, 121, 182 and so on, so each line is 60 bases plus its
    // newline.
    if (lines && text.size() % 61 == 60) text += '\n';
  }
  return text;
}

void toBases(benchmark::State& state, keydist::Engine engine) {
  const std::string text = randomText(256 * 1024, true);
  std::vector<char> out(text.size());
  const auto& kernels = keydist::kernelsFor(engine);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernels.toBases(text.data(), text.size(), out.data()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void findKey(benchmark::State& state, keydist::Engine engine, std::size_t keyLength) {
  std::string bases = randomText(16 * 1024, false);
  // Clearing bit 0x20 turns lower case into upper: 'a' (0x61) becomes 'A' (0x41).
  for (char& c : bases) c = static_cast<char>(c & 0xDF);
  const std::string key = std::string("GATTACAGATTCCGTAGGCTAGGATCCATGCA").substr(0, keyLength);
  // One slot per base, so there is room even if every position is a hit.
  std::vector<std::uint32_t> hits(bases.size());
  const auto& kernels = keydist::kernelsFor(engine);
  // Only starts where the whole key fits: 16384 bases and a key of 12 give 16373.
  std::size_t positions = bases.size() - key.size() + 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernels.findKey(bases.data(), positions, key, hits.data()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(positions));
}

// The engines are known only at run time, so this initializer registers the benchmarks before main
// runs them.
const int registered = [] {
  for (keydist::Engine engine : keydist::availableEngines()) {
    std::string name(keydist::engineName(engine));
    benchmark::RegisterBenchmark(("toBases/" + name).c_str(), toBases, engine);
    for (std::size_t length : {1, 12, 32}) {
      benchmark::RegisterBenchmark(("findKey/" + name + "/L" + std::to_string(length)).c_str(),
                                   findKey, engine, length);
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
