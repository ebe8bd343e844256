// Integers into the report's fixed columns: right-aligned, padded with spaces on the left. The
// ten-column case, which is every position and distance of a genome below 10^10 bases, goes two
// digits at a time through a table, without division by ten or a call into the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keydist {

// Writes `value` right-aligned in a field of `width` characters, padded on the left with spaces;
// a wider number widens the field. Returns the number of characters written (at most 20 + width).
std::size_t formatField(std::int64_t value, int width, char* out);

// "00" to "99", two characters each: digits go out two at a time.
inline constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546"
    "4748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293"
    "949596979899";

// Writes `value`, below 10^10, right-aligned in exactly ten characters.
inline void formatTenColumns(std::uint64_t value, char* out) {
  std::memset(out, ' ', 10);
  char* digits = out + 10;
  while (value >= 100) {
    std::uint64_t rest = value / 100;
    digits -= 2;
    std::memcpy(digits, kDigitPairs + 2 * (value - 100 * rest), 2);
    value = rest;
  }
  if (value >= 10) {
    std::memcpy(digits - 2, kDigitPairs + 2 * value, 2);
  } else {
    digits[-1] = static_cast<char>('0' + value);
  }
}

}  // namespace keydist
