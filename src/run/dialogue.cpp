// The dialogue: file names, then key-string attempts (number of bases, then bases) until both are
// valid, then the record length. A failed attempt starts again from the number of bases. Each
// refused answer is noted, so that a script whose answers run out can be told which one it was.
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

// The first and the last answer refused, each as "the <question> '<answer>' (<why>)".
class Refusals {
 public:
  void note(std::string_view question, std::string_view answer, std::string_view why) {
    std::string refusal(question);
    if (!answer.empty()) refusal.append(" '").append(answer).append("'");
    refusal.append(" (").append(why).append(")");
    if (count_++ == 0) first_ = refusal;
    last_ = std::move(refusal);
  }
  std::string told() const {
    if (count_ == 0) return {};
    if (count_ == 1) return first_;
    return first_ + ", and last " + last_;
  }

 private:
  int count_ = 0;
  std::string first_;
  std::string last_;
};

// A file name, asked again while it is too long. Empty when input ends.
std::optional<std::string> askFileName(Console& console, std::string_view prompt,
                                       std::string_view question, Refusals& refusals) {
  for (;;) {
    console.say(prompt);
    TextAnswer answer = console.readText(kMaxAnswerLength);
    if (answer.status == AnswerStatus::ok) return std::move(answer.text);
    if (answer.status == AnswerStatus::ended) return std::nullopt;
    refusals.note(question, {}, "longer than 79 characters");
    console.say(kNameMessage);
  }
}

bool isKeyLetter(char c) {
  return std::string_view("ACGTNacgtn").find(c) != std::string_view::npos;
}

// Why the token's first `length` characters are not a key-string; empty when they are one.
std::string keyStringFault(std::string_view token, std::int32_t length) {
  const auto wanted = static_cast<std::size_t>(length);
  for (std::size_t i = 0; i < wanted && i < token.size(); ++i) {
    if (!isKeyLetter(token[i])) {
      std::string fault = "'";
      fault += token[i];
      return fault + "' is not A, C, G, T or N";
    }
  }
  if (token.size() >= wanted) return {};
  std::string fault = "only ";
  fault += std::to_string(token.size());
  fault += " of the ";
  fault += std::to_string(length);
  fault += " bases given";
  return fault;
}

// Capitalises a c g t n among the first `length` characters, all of them bases of a key-string.
void capitaliseKeyString(std::string& token, std::int32_t length) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
    if (token[i] >= 'a') token[i] = static_cast<char>(token[i] - 'a' + 'A');
  }
}

constexpr std::string_view kLengthQuestion = "the number of bases";

// Key-string attempts until one is valid. False when input ends.
bool askKeyString(Console& console, SearchSettings& settings, Refusals& refusals) {
  for (;;) {
    console.say(kLengthPrompt);
    NumberAnswer length = console.readNumber();
    if (length.status == AnswerStatus::ended) return false;
    if (length.status != AnswerStatus::ok || length.value < 1 || length.value > kMaxKeyLength) {
      refusals.note(kLengthQuestion, length.typed,
                    length.status == AnswerStatus::ok ? "not 1 to 64" : "not a number");
      console.say(kLengthMessage);
      continue;
    }
    console.say(kKeyPrompt);
    TextAnswer key = console.readText(kMaxAnswerLength);
    if (key.status == AnswerStatus::ended) return false;
    auto keyLength = static_cast<std::int32_t>(length.value);
    std::string fault = key.status == AnswerStatus::ok ? keyStringFault(key.text, keyLength)
                                                       : "longer than 79 characters";
    if (!fault.empty()) {
      refusals.note("the key-string", key.text, fault);
      console.say(kKeyMessage);
      continue;
    }
    capitaliseKeyString(key.text, keyLength);
    settings.keyLength = keyLength;
    settings.keyToken = std::move(key.text);
    return true;
  }
}

// The record length, asked again while the answer is not a number. Empty when input ends.
std::optional<std::int32_t> askRecordLength(Console& console, Refusals& refusals) {
  for (;;) {
    console.say(kRecordPrompt);
    NumberAnswer answer = console.readNumber();
    if (answer.status == AnswerStatus::ended) return std::nullopt;
    if (answer.status == AnswerStatus::ok) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(answer.value, 0, kMaxRecordLength));
    }
    refusals.note("the number of bases in one record", answer.typed, "not a number");
  }
}

std::optional<SearchSettings> askAll(Console& console, Refusals& refusals) {
  SearchSettings settings;
  auto genomePath = askFileName(console, kGenomePrompt, "the genome file name", refusals);
  if (!genomePath) return std::nullopt;
  settings.genomePath = std::move(*genomePath);
  auto reportPath = askFileName(console, kReportPrompt, "the report file name", refusals);
  if (!reportPath) return std::nullopt;
  settings.reportPath = std::move(*reportPath);
  if (!askKeyString(console, settings, refusals)) return std::nullopt;
  auto recordLength = askRecordLength(console, refusals);
  if (!recordLength) return std::nullopt;
  settings.recordLength = *recordLength;
  return settings;
}

}  // namespace

std::optional<SearchSettings> runDialogue(Console& console, std::string* refused) {
  Refusals refusals;
  std::optional<SearchSettings> settings = askAll(console, refusals);
  if (!settings && refused != nullptr) *refused = refusals.told();
  return settings;
}

}  // namespace keydist
