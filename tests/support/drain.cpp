// Draining checks the source's contract as it goes: no read hands out more than was asked for,
// and after an end or a failure the next read says the same again.
#include "support/drain.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace keydist::support {

Drained drain(ByteSource& source, std::size_t capacity) {
  Drained out;
  std::vector<char> buffer(capacity);
  for (;;) {
    std::ptrdiff_t got = source.read(buffer.data(), capacity);
    EXPECT_LE(got, static_cast<std::ptrdiff_t>(capacity));
    if (got == 0) {
      EXPECT_EQ(source.read(buffer.data(), capacity), 0) << "an end is for good";
      break;
    }
    if (got < 0) {
      out.failed = true;
      out.failure = source.failure();
      EXPECT_EQ(source.read(buffer.data(), capacity), -1) << "a failure is for good";
      break;
    }
    out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return out;
}

std::string genomeText(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string text;
  while (text.size() < size) {
    if (random() % 50 == 0) text += ">contig " + std::to_string(random() % 1000) + "\n";
    for (int i = 0; i < 60; ++i) text += "ACGTacgtN"[random() % 9];
    if (random() % 7 == 0) text += text.substr(text.size() / 2, 120);
    text += '\n';
  }
  text.resize(size);
  return text;
}

}  // namespace keydist::support
