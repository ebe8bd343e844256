// Every unpacking kernel this CPU runs against the 2bit coding read base by base: lengths across
// the vector step and its tail, at every start offset, so a kernel that reads or writes one byte
// too many or puts a letter in the wrong place is caught (ASan sees stray reads).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "input/two_bit/two_bit_unpack.h"

namespace keydist::twobit {
namespace {

std::string plainLetters(const std::vector<std::uint8_t>& packed) {
  std::string letters;
  for (std::uint8_t byte : packed) {
    for (int shift = 6; shift >= 0; shift -= 2) letters += "TCAG"[(byte >> shift) & 3];
  }
  return letters;
}

TEST(TwoBitUnpack, EveryKernelGivesTheLettersOfEveryByte) {
  std::mt19937 random(23);
  const std::vector<Unpack> kernels = availableUnpacks();
  ASSERT_EQ(kernels.front(), unpackPortable);
  for (std::size_t count = 0; count <= 80; ++count) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      // Exactly the bytes given, in a buffer of their own, so a read past them is out of bounds.
      std::vector<std::uint8_t> packed(count);
      for (auto& byte : packed) byte = static_cast<std::uint8_t>(random());
      if (count == 64) {
        for (std::size_t i = 0; i < count; ++i) packed[i] = static_cast<std::uint8_t>(i * 4 + 3);
      }
      const std::string expected = plainLetters(packed);
      for (Unpack unpack : kernels) {
        std::string out(offset + 4 * count + 3, '#');
        unpack(packed.data(), count, out.data() + offset);
        EXPECT_EQ(out.substr(offset, 4 * count), expected) << count << " bytes";
        EXPECT_EQ(out.substr(0, offset), std::string(offset, '#')) << "written before";
        EXPECT_EQ(out.substr(offset + 4 * count), "###") << "written after";
      }
    }
  }
}

TEST(TwoBitUnpack, AllByteValues) {
  std::vector<std::uint8_t> packed(256);
  for (int i = 0; i < 256; ++i) packed[i] = static_cast<std::uint8_t>(i);
  for (Unpack unpack : availableUnpacks()) {
    std::string out(4 * packed.size(), '#');
    unpack(packed.data(), packed.size(), out.data());
    EXPECT_EQ(out, plainLetters(packed));
  }
}

}  // namespace
}  // namespace keydist::twobit
