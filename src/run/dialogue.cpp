// The dialogue: file names, then key-string attempts (number of bases, then bases) until both are
// valid, then the record length. A failed attempt starts again from the number of bases.
#include "run/dialogue.h"

#include <algorithm>

namespace keydist {
namespace {

constexpr std::string_view kLengthMessage =
    "\n\nTHE NUMBER OF BASES IS <1 OR >64 !"
    "\nRepeat the input of the number of bases\n";
constexpr std::string_view kKeyMessage =
    "\n\nKEY-STRING IS NOT CORRECT !"
    "\nRepeat the input of data for key-string\n";
constexpr std::string_view kNameMessage =
    "\n\nTHE FILE NAME IS LONGER THAN 79 CHARACTERS !"
    "\nRepeat the input of the file name\n";

// A file name, asked again while it is too long. Empty when input ends.
std::optional<std::string> askFileName(Console& console, std::string_view prompt) {
  for (;;) {
    console.say(prompt);
    TextAnswer answer = console.readText(kMaxAnswerLength);
    if (answer.status == AnswerStatus::ok) return std::move(answer.text);
    if (answer.status == AnswerStatus::ended) return std::nullopt;
    console.say(kNameMessage);
  }
}

// Capitalises a c g t n among the first `length` characters and tells whether all of them are
// bases of a key-string; a position past the end of the token is not.
bool acceptKeyToken(std::string& token, std::int32_t length) {
  if (token.size() < static_cast<std::size_t>(length)) return false;
  bool valid = true;
  for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
    switch (token[i]) {
      case 'a':
      case 'c':
      case 'g':
      case 't':
      case 'n':
        token[i] = static_cast<char>(token[i] - 'a' + 'A');
        break;
      case 'A':
      case 'C':
      case 'G':
      case 'T':
      case 'N':
        break;
      default:
        valid = false;
    }
  }
  return valid;
}

// Key-string attempts until one is valid. False when input ends.
bool askKeyString(Console& console, SearchSettings& settings) {
  for (;;) {
    console.say(kLengthPrompt);
    NumberAnswer length = console.readNumber();
    if (length.status == AnswerStatus::ended) return false;
    if (length.status != AnswerStatus::ok || length.value < 1 || length.value > kMaxKeyLength) {
      console.say(kLengthMessage);
      continue;
    }
    console.say(kKeyPrompt);
    TextAnswer key = console.readText(kMaxAnswerLength);
    if (key.status == AnswerStatus::ended) return false;
    auto keyLength = static_cast<std::int32_t>(length.value);
    if (key.status != AnswerStatus::ok || !acceptKeyToken(key.text, keyLength)) {
      console.say(kKeyMessage);
      continue;
    }
    settings.keyLength = keyLength;
    settings.keyToken = std::move(key.text);
    return true;
  }
}

// The record length, asked again while the answer is not a number. Empty when input ends.
std::optional<std::int32_t> askRecordLength(Console& console) {
  for (;;) {
    console.say(kRecordPrompt);
    NumberAnswer answer = console.readNumber();
    if (answer.status == AnswerStatus::ended) return std::nullopt;
    if (answer.status == AnswerStatus::ok) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(answer.value, 0, kMaxRecordLength));
    }
  }
}

}  // namespace

std::optional<SearchSettings> runDialogue(Console& console) {
  SearchSettings settings;
  auto genomePath = askFileName(console, kGenomePrompt);
  if (!genomePath) return std::nullopt;
  settings.genomePath = std::move(*genomePath);
  auto reportPath = askFileName(console, kReportPrompt);
  if (!reportPath) return std::nullopt;
  settings.reportPath = std::move(*reportPath);
  if (!askKeyString(console, settings)) return std::nullopt;
  auto recordLength = askRecordLength(console);
  if (!recordLength) return std::nullopt;
  settings.recordLength = *recordLength;
  return settings;
}

}  // namespace keydist
