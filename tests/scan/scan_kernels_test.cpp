// Every engine's kernels against references written here from the rules, over random texts with
// 0 to 70 bytes of padding on each side, so that every alignment and every tail length of the
// vector steps is met, and over all 256 byte values.
#include "scan/scan_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace keydist {
namespace {

std::string referenceBases(std::string_view text) {
  std::string bases;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') bases += c;
    if (c >= 'a' && c <= 'z') bases += static_cast<char>(c - 'a' + 'A');
  }
  return bases;
}

std::vector<std::uint32_t> referenceHits(std::string_view bases, std::string_view key) {
  std::vector<std::uint32_t> hits;
  for (std::size_t i = 0; i + key.size() <= bases.size(); ++i) {
    if (bases.substr(i, key.size()) == key) hits.push_back(static_cast<std::uint32_t>(i));
  }
  return hits;
}

std::string randomText(std::mt19937_64& random, std::size_t length, std::string_view from) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += from[random() % from.size()];
  return text;
}

// Heap bytes with nothing after them, so AddressSanitizer sees a read one byte too far.
std::vector<char> exactCopy(const std::string& text) {
  return {text.begin(), text.end()};
}

// The kernel sees only text[pad, pad + n) of a copy whose padding is other bytes, so a read or a
// write outside its range shows as a wrong result (and to AddressSanitizer, at the heap's ends).
TEST(ScanKernels, ToBasesEqualsTheReferenceAtEveryOffset) {
  std::mt19937_64 random(1);
  std::string allBytes;
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  const std::string_view alphabets[] = {"ACGT", "ACGTacgt\n", "ACGTN\r\n>", allBytes};
  for (Engine engine : availableEngines()) {
    const ScanKernels& k = kernelsFor(engine);
    for (std::size_t seed = 0; seed < 400; ++seed) {
      std::string_view alphabet = alphabets[seed % 4];
      std::string text = randomText(random, random() % 300, alphabet);
      std::size_t before = random() % 71, after = random() % 71;
      std::vector<char> padded =
          exactCopy(std::string(before, 'x') + text + std::string(after, 'y'));
      std::vector<char> out(text.size() + after, '#');
      std::size_t n = k.toBases(padded.data() + before, text.size(), out.data());
      SCOPED_TRACE(::testing::Message() << engineName(engine) << ", seed " << seed);
      ASSERT_EQ(std::string(out.data(), n), referenceBases(text));
      EXPECT_EQ(std::string(out.data() + text.size(), after), std::string(after, '#'));
    }
  }
}

TEST(ScanKernels, FindKeyEqualsTheReferenceAtEveryOffset) {
  std::mt19937_64 random(2);
  for (Engine engine : availableEngines()) {
    const ScanKernels& k = kernelsFor(engine);
    for (std::size_t seed = 0; seed < 2000; ++seed) {
      std::string_view alphabet = seed % 3 == 0 ? "A" : seed % 3 == 1 ? "AC" : "ACGTN";
      std::size_t keyLength = 1 + random() % (seed % 5 == 0 ? 64 : 6);
      std::string bases = randomText(random, random() % 200, alphabet);
      std::string key = randomText(random, keyLength, alphabet);
      if (bases.size() >= keyLength && random() % 2 == 0) {  // plant it at a random place
        bases.replace(random() % (bases.size() - keyLength + 1), keyLength, key);
      }
      std::size_t before = random() % 71, after = random() % 71;
      // The padding is the key-string's first base, so positions past the range would match.
      std::vector<char> padded =
          exactCopy(std::string(before, key[0]) + bases + std::string(after, key[0]));
      std::size_t positions = bases.size() >= keyLength ? bases.size() - keyLength + 1 : 0;
      std::vector<std::uint32_t> hits(positions + 1, 0xFFFFFFFF);
      std::size_t n = k.findKey(padded.data() + before, positions, key, hits.data());
      SCOPED_TRACE(::testing::Message() << engineName(engine) << ", seed " << seed << ", key "
                                        << key << ", bases " << bases);
      ASSERT_EQ(std::vector<std::uint32_t>(hits.begin(), hits.begin() + n),
                referenceHits(bases, key));
      EXPECT_EQ(hits[positions], 0xFFFFFFFF) << "wrote past its room";
    }
  }
}

// One key-string occurring at every position of a long run: each step's candidate mask is full.
TEST(ScanKernels, FindKeyReportsEveryPositionOfARun) {
  for (Engine engine : availableEngines()) {
    for (std::size_t keyLength : {1, 2, 3, 4, 5, 33, 64}) {
      std::string bases(1000, 'N');
      std::vector<std::uint32_t> hits(1000);
      std::size_t positions = bases.size() - keyLength + 1;
      std::size_t n = kernelsFor(engine).findKey(bases.data(), positions,
                                                 std::string(keyLength, 'N'), hits.data());
      ASSERT_EQ(n, positions) << engineName(engine) << ", L " << keyLength;
      EXPECT_EQ(hits[n - 1], positions - 1);
    }
  }
}

}  // namespace
}  // namespace keydist
