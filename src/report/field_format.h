// Integers into the report's fixed columns: right-aligned, padded with spaces on the left. The
// ten-column case, which is every position and distance of a genome below 10^10 bases, goes two
// digits at a time through a table, without division by ten or a call into the library.
#pragma once

#include <array>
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

// Writes `value`'s decimal digits so that they end just before `end`; returns where they start.
inline char* putDigitsBefore(std::uint64_t value, char* end) {
  while (value >= 100) {
    std::uint64_t rest = value / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (value - 100 * rest), 2);
    value = rest;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Writes `value`, below 10^10, right-aligned in exactly ten characters.
inline void formatTenColumns(std::uint64_t value, char* out) {
  std::memset(out, ' ', 10);
  putDigitsBefore(value, out + 10);
}

// "0" to "99" right-aligned in two characters each (" 7", "42"): a short distance's last two
// columns in one copy.
inline constexpr std::array<char, 200> kShortNumbers = [] {
  std::array<char, 200> table{};
  for (int i = 0; i < 100; ++i) {
    table[2 * i] = i < 10 ? ' ' : static_cast<char>('0' + i / 10);
    table[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return table;
}();

// "0000" to "9999", four characters each: the last four digits of a split position in one copy.
inline constexpr std::array<std::array<char, 4>, 10'000> kFourDigits = [] {
  std::array<std::array<char, 4>, 10'000> table{};
  for (int i = 0; i < 10'000; ++i) {
    table[i] = {static_cast<char>('0' + i / 1000), static_cast<char>('0' + i / 100 % 10),
                static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10)};
  }
  return table;
}();

inline constexpr std::int64_t kTenDigits = 10'000'000'000;

// Writes `value` right-aligned in ten columns, or wider when it needs more; returns the number of
// characters written, at most 20 (out has room for 24).
inline std::size_t formatColumn(std::int64_t value, char* out) {
  if (value >= 0 && value < 100) {
    std::memcpy(out, "        ", 8);
    std::memcpy(out + 8, kShortNumbers.data() + 2 * value, 2);
    return 10;
  }
  if (value < 0 || value >= kTenDigits) return formatField(value, 10, out);
  formatTenColumns(static_cast<std::uint64_t>(value), out);
  return 10;
}

// The position column. Positions rise through a report, mostly by small steps, so the last one
// is kept split at its last four digits: a step below 10^4 only adds to the low part, and the
// text of the digits above is made again only when the low part wraps. Any sequence of positions
// is written right; rising ones are written fast.
class PositionColumn {
 public:
  std::size_t write(std::int64_t position, char* out) {
    std::uint64_t step = static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(last_);
    last_ = position;
    if (split_ && step < 10'000) {
      low_ += static_cast<std::uint32_t>(step);
      if (low_ >= 10'000) *this = split(position);
    } else {
      *this = split(position);
    }
    if (!split_) return formatColumn(position, out);
    writeSplit(head_, low_, out);
    return 10;
  }

  // For the dense rows' loop, which holds a split column in registers: whether the column is
  // split with `position` its last, then its first eight columns and last four digits.
  bool splitAt(std::int64_t position) const { return split_ && last_ == position; }
  std::uint64_t head() const { return head_; }
  std::uint32_t low() const { return low_; }
  // The ten columns of a split column's position: the first eight, then the last four digits
  // over the last two of them.
  static void writeSplit(std::uint64_t head, std::uint32_t low, char* out) {
    std::memcpy(out, &head, 8);
    std::memcpy(out + 6, kFourDigits[low].data(), 4);
  }
  // The loop has written positions up to `position`, all with the same first six columns;
  // `low` is its last four digits.
  void movedWithin(std::int64_t position, std::uint32_t low) {
    last_ = position;
    low_ = low;
  }

 private:
  // The column after `position`, split when it has five to ten digits. Made by value, so that
  // the column's address never escapes the writer's row loop.
  static PositionColumn split(std::int64_t position) {
    PositionColumn column;
    column.last_ = position;
    if (position < 10'000 || position >= kTenDigits) return column;
    char text[10];
    formatTenColumns(static_cast<std::uint64_t>(position), text);
    std::memcpy(&column.head_, text, 8);
    column.low_ = static_cast<std::uint32_t>(position % 10'000);
    column.split_ = true;
    return column;
  }

  // Plain scalars, so that a copy of the column can live in registers while rows are written.
  std::int64_t last_ = 0;   // the last position written
  bool split_ = false;      // last_ has five to ten digits, and the two fields below hold it
  std::uint32_t low_ = 0;   // last_ % 10^4
  std::uint64_t head_ = 0;  // the first eight columns of last_'s text; the last two get
                            // overwritten by the low part's first two digits
};

// A rising number in plain decimal, as few digits as it needs (a BED line's start and end).
// Like the position column, the last value is kept as the text of its digits above the last four
// and the last four themselves, so a step below 10^4 costs an add and two short copies. Any
// sequence of values below 10^19 is written right; rising ones are written fast.
class RisingDecimal {
 public:
  // Writes `value`'s digits at `out`, which has room for 24 bytes; returns the end.
  char* write(std::uint64_t value, char* out) {
    const std::uint64_t step = value - last_;
    last_ = value;
    if (split_ && step < 10'000 && low_ + step < 10'000) {
      low_ += static_cast<std::uint32_t>(step);
    } else {
      split(value);
      if (!split_) {
        const int digits = digitsOf(value);
        putDigitsBefore(value, out + digits);
        return out + digits;
      }
    }
    std::memcpy(out, head_, sizeof head_);
    std::memcpy(out + headSize_, kFourDigits[low_].data(), 4);
    return out + headSize_ + 4;
  }

 private:
  static int digitsOf(std::uint64_t value) {
    int digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
  }
  // Values of five digits or more are split; smaller ones are written whole.
  void split(std::uint64_t value) {
    split_ = value >= 10'000 && value < 10'000'000'000'000'000'000u;
    if (!split_) return;
    const std::uint64_t head = value / 10'000;
    headSize_ = static_cast<std::size_t>(digitsOf(head));
    putDigitsBefore(head, head_ + headSize_);
    low_ = static_cast<std::uint32_t>(value % 10'000);
  }

  std::uint64_t last_ = 0;
  bool split_ = false;        // last_ has five to nineteen digits, held in the fields below
  std::uint32_t low_ = 0;     // last_ % 10^4
  std::size_t headSize_ = 0;  // the digits of last_ / 10^4, at most 15
  char head_[16] = {};        // their text, then bytes that a line's next field overwrites
};

}  // namespace keydist
