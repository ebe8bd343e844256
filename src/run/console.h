// The console as the dialogue sees it: prompts out, whitespace-separated answers in. Answers are
// scanned from one reused input buffer, so several may stand on one line or come from a file, and
// each prompt is written out before the next answer is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/byte_io.h"

namespace keydist {

enum class AnswerStatus {
  ok,
  notANumber,  // the whole whitespace-free item was consumed
  tooLong,     // a text longer than its room; consumed, never stored
  ended,       // standard input ended before an answer began
};

struct TextAnswer {
  AnswerStatus status;
  std::string text;  // at most the room asked for; empty unless status is ok
};

struct NumberAnswer {
  AnswerStatus status;
  // Saturated at the 64-bit limits, so a huge answer is still seen as out of any range.
  std::int64_t value;
  // The characters taken as this answer (the sign and digits, or the whole item that is no
  // number), at most kTypedRoom of them: what a refusal quotes.
  std::string typed;
  static constexpr std::size_t kTypedRoom = 79;
};

class Console {
 public:
  Console(ByteSource& input, ByteSink& output) : input_(input), output_(output) {}

  void say(std::string_view text) { output_.write(text); }

  // The next run of non-whitespace characters, leading whitespace skipped.
  TextAnswer readText(std::size_t room);
  // An optionally signed decimal integer; reading stops at the first byte that cannot continue
  // it, and the rest is left for the next answer.
  NumberAnswer readNumber();

 private:
  int peek();  // the next byte, or -1 at the end of input (or on a read error)
  void skipWhitespace();
  // Consumes the rest of the item and appends up to `room` bytes of it to `kept`.
  void skipItem(std::string* kept = nullptr, std::size_t room = 0);

  ByteSource& input_;
  ByteSink& output_;
  char buffer_[4096];
  std::size_t begin_ = 0;  // invariant: begin_ <= end_ <= sizeof buffer_
  std::size_t end_ = 0;
  bool ended_ = false;  // the source said end (or failed); it is not read again
};

}  // namespace keydist
