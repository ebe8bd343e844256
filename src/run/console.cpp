// Answer scanning in the manner of formatted input: whitespace separates items, a number ends at
// its first non-digit.
#include "run/console.h"

#include <limits>

namespace keydist {
namespace {

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Refills only once the buffer is used up. Callers advance begin_ only after a result other than
// -1, which keeps it from passing end_.
int Console::peek() {
  if (begin_ == end_) {
    if (ended_) return -1;
    std::ptrdiff_t got = input_.read(buffer_, sizeof buffer_);
    if (got <= 0) {
      ended_ = true;
      return -1;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
  }
  // Without the cast, a byte 0xFF could come back as -1 where char is signed and pass for the end
  // of input.
  return static_cast<unsigned char>(buffer_[begin_]);
}

void Console::skipWhitespace() {
  while (isSpace(peek())) ++begin_;
}

void Console::skipItem(std::string* kept, std::size_t room) {
  // Bytes past `room` are still consumed, just not kept, so the next answer starts after this
  // item.
  for (int c = peek(); c != -1 && !isSpace(c); c = peek()) {
    if (kept != nullptr && kept->size() < room) kept->push_back(static_cast<char>(c));
    ++begin_;
  }
}

TextAnswer Console::readText(std::size_t room) {
  skipWhitespace();
  if (peek() == -1) return {AnswerStatus::ended, {}};
  std::string text;
  for (int c = peek(); c != -1 && !isSpace(c); c = peek()) {
    // Tested before storing: with room 79, a 79-character item is accepted and the 80th character
    // refuses it.
    if (text.size() == room) {
      skipItem();
      return {AnswerStatus::tooLong, {}};
    }
    text.push_back(static_cast<char>(c));
    ++begin_;
  }
  return {AnswerStatus::ok, std::move(text)};
}

NumberAnswer Console::readNumber() {
  skipWhitespace();
  int c = peek();
  if (c == -1) return {AnswerStatus::ended, 0, {}};
  std::string typed;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    typed.push_back(static_cast<char>(c));
    ++begin_;
    c = peek();
  }
  if (!isDigit(c)) {
    // `typed` may already hold a sign, so "-x" is quoted whole; a lone sign also ends here.
    skipItem(&typed, NumberAnswer::kTypedRoom);
    return {AnswerStatus::notANumber, 0, std::move(typed)};
  }
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max();
  std::int64_t magnitude = 0;
  for (; isDigit(c); c = peek()) {
    int digit = c - '0';
    // Compares before multiplying, so nothing overflows: at 922337203685477580 a digit 7 still
    // fits exactly, an 8 gives kLimit, and further digits stay there.
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    if (typed.size() < NumberAnswer::kTypedRoom) typed.push_back(static_cast<char>(c));
    ++begin_;
  }
  return {AnswerStatus::ok, negative ? -magnitude : magnitude, std::move(typed)};
}

}  // namespace keydist
