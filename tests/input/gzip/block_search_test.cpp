// The block finder's fast search against mayStartBlock, the plain check it stands before: over
// random bytes, every compressor's streams (their real block starts among the bits accepted)
// and planted stored blocks, every bit mayStartBlock accepts is found, from itself and from
// bits before it, and most other bits are passed over. Real dynamic headers are tried with
// every 16-bit head, at each bit of a byte and of a 64-bit window.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "input/gzip/deflate_header.h"
#include "support/gzip_tools.h"

namespace keydist {
namespace {

// Bytes placed at file byte 1000, followed by padding that is not zero.
struct Placed {
  explicit Placed(std::string bytes) : data(std::move(bytes)) {
    size = data.size();
    data.append(kDeflateInputPadding, '\xa5');
  }
  DeflateInput input() const {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), size, 8 * 1000, true};
  }
  std::string data;
  std::size_t size = 0;
};

void setBits(std::string& bytes, std::uint64_t at, std::uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i, ++at) {
    const auto mask = static_cast<char>(1u << (at % 8));
    bytes[at / 8] =
        static_cast<char>(value >> i & 1 ? bytes[at / 8] | mask : bytes[at / 8] & ~mask);
  }
}

std::string randomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

struct Search {
  std::vector<std::uint64_t> accepted;  // by mayStartBlock
  std::size_t candidates = 0;
  std::uint64_t bits = 0;
};

// Every bit mayStartBlock accepts is the search's next candidate from itself and from up to 100
// bits before it; returns what was accepted.
Search expectEveryAcceptedBitFound(const Placed& placed, const std::string& what) {
  const DeflateInput input = placed.input();
  const std::uint64_t first = input.firstBit, end = first + 8 * std::uint64_t{input.size};
  Search search;
  search.bits = end - first;
  for (std::uint64_t bit = nextBlockCandidate(input, first, end); bit < end;
       bit = nextBlockCandidate(input, bit + 1, end)) {
    ++search.candidates;
  }
  for (std::uint64_t bit = first; bit < end; ++bit) {
    if (!mayStartBlock(input, bit)) continue;
    search.accepted.push_back(bit);
    EXPECT_EQ(nextBlockCandidate(input, bit, end), bit) << what << ", bit " << bit - first;
    const std::uint64_t before = bit - std::min<std::uint64_t>(bit - first, 1 + bit % 100);
    EXPECT_LE(nextBlockCandidate(input, before, end), bit) << what << ", bit " << bit - first;
  }
  return search;
}

TEST(BlockSearch, RandomBytesLeaveFewCandidatesAndLoseNoAcceptedBit) {
  for (std::uint64_t seed = 1; seed <= 24; seed += KEYDIST_SEED_SHARE) {
    const Search search = expectEveryAcceptedBitFound(Placed(randomBytes(20'000, seed)),
                                                      "seed " + std::to_string(seed));
    // Nearly all bits fail on the header's counts or its code-length code.
    EXPECT_LT(search.candidates, search.bits / 50) << seed;
    EXPECT_GE(search.candidates, search.accepted.size());
  }
}

TEST(BlockSearch, EveryCompressorsBlockStartsAreFound) {
  const std::string genome = support::maskedGenome(60'000, 11);
  for (const support::GzipTool& tool : support::gzipTools()) {
    const std::string file =
        support::compressWith(tool, tool.slow ? genome.substr(0, 30'000) : genome);
    const Search search = expectEveryAcceptedBitFound(Placed(file), tool.name);
    if (tool.name != "zlib fixed" && tool.name != "igzip -0") {
      EXPECT_FALSE(search.accepted.empty()) << tool.name;
    }
  }
}

// Stored headers at every bit of a byte, and lengths that agree at byte boundaries with other
// bits before them.
TEST(BlockSearch, StoredBlocksAtAnyBitAreFound) {
  std::string bytes = randomBytes(4'000, 99);
  std::mt19937_64 random(5);
  std::uint64_t planted = 0;
  for (std::uint64_t at = 40; at + 400 < 8 * bytes.size(); at += 150 + random() % 300) {
    setBits(bytes, at, static_cast<std::uint32_t>(random() & 1), 3);
    const std::uint64_t aligned = (at + 3 + 7) / 8 * 8;
    const auto size = static_cast<std::uint32_t>(random() & 0xffff);
    setBits(bytes, aligned, size, 16);
    setBits(bytes, aligned + 16, ~size & 0xffff, 16);
    ++planted;
  }
  const Search search = expectEveryAcceptedBitFound(Placed(bytes), "stored");
  EXPECT_GE(search.accepted.size(), planted);
}

// Real dynamic headers (those mayStartBlock accepts in a zlib stream) copied to each bit of a
// byte and of a window, each under every 16-bit head: BFINAL, BTYPE, HLIT, HDIST and most of
// HCLEN in all their values.
TEST(BlockSearch, EveryHeadOfRealHeadersIsSearchedRight) {
  const std::string file =
      support::compressWith(support::gzipTools()[1], support::maskedGenome(200'000, 3));
  const Placed stream(file);
  const Search real = expectEveryAcceptedBitFound(stream, "stream");
  ASSERT_FALSE(real.accepted.empty());
  constexpr std::size_t kHeaderBytes = 1200;  // longer than any dynamic header
  for (std::size_t i = 0; i < real.accepted.size() && i < 16; i += KEYDIST_SEED_SHARE) {
    const std::uint64_t from = real.accepted[i] - stream.input().firstBit;
    const unsigned shift = static_cast<unsigned>(i * 13 % 64);
    std::string bytes = randomBytes(kHeaderBytes + 64, i);
    for (std::uint64_t bit = 0; bit < 8 * kHeaderBytes && from + bit < 8 * stream.size; ++bit) {
      setBits(bytes, 64 + shift + bit, stream.data[(from + bit) / 8] >> ((from + bit) % 8) & 1, 1);
    }
    Placed placed(bytes);
    const DeflateInput input = placed.input();
    const std::uint64_t at = input.firstBit + 64 + shift, end = at + 8 * kHeaderBytes;
    std::uint64_t accepted = 0;
    for (std::uint32_t head = 0; head < 1u << 16; ++head) {
      setBits(placed.data, 64 + shift, head, 16);
      if (!mayStartBlock(input, at)) continue;
      ++accepted;
      ASSERT_EQ(nextBlockCandidate(input, at, end), at) << "header " << i << ", head " << head;
      ASSERT_LE(nextBlockCandidate(input, at - 63, end), at) << "header " << i << ", head " << head;
    }
    EXPECT_GE(accepted, 1u) << "header " << i;
  }
}

}  // namespace
}  // namespace keydist
