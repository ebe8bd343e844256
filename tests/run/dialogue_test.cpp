// The dialogue as a table: answers in, the exact console bytes and the settings out. Every case
// runs with input handed over whole and one byte per read, so refills land inside answers.
#include <gtest/gtest.h>

#include "support/console_text.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "run/dialogue.h"

namespace keydist {
namespace {

using namespace support;  // the console's words

// Fills the expected settings by position, so genome and report, or key length and record length,
// swapped in a call would still compile and show up only as a failed comparison.
SearchSettings settings(std::string genome, std::string report, int keyLength, std::string keyToken,
                        int recordLength) {
  return {std::move(genome), std::move(report), keyLength, std::move(keyToken), recordLength};
}

// One run of the dialogue. An empty result means the input ran out before every question had a
// usable answer, so no settings come back, though the prompts written up to then are still
// compared.
struct DialogueCase {
  const char* name;
  std::string answers;
  std::string console;
  std::optional<SearchSettings> result;
};

// The two sides of the length limit for answers: 79 characters are taken and 80 are refused, for
// file names as for key answers.
const std::string k79(79, 'f');
const std::string k80(80, 'f');
// 32 + 16 + 16 = 64 characters, the longest key length accepted. k64Caps is the same key as the
// settings must hold it, in capitals.
const std::string k64Mixed = std::string(32, 'a') + std::string(16, 'C') + std::string(16, 'n');
const std::string k64Caps = std::string(32, 'A') + std::string(16, 'C') + std::string(16, 'N');

// Each expected console text spells out the path through the questions. A refused length repeats
// P3 alone, but a refused key-string goes back to P3 and then P4, since the length is asked again
// with it. P5 has no refusal text: a non-number just repeats the prompt, and numbers outside 0 to
// 20000 are clamped. Only the first key-length characters are checked and capitalized: with length
// 2, "gaUr?a" becomes "GAUr?a", while "gR" is refused for its second character.
const DialogueCase kCases[] = {
    {"one answer a line", "demo.fa\ndemo.pev\n2\nga\n3\n", P1 + P2 + P3 + P4 + P5,
     settings("demo.fa", "demo.pev", 2, "GA", 3)},
    {"all on one line without a final line feed", "demo.fa demo.pev 2 ga 3", P1 + P2 + P3 + P4 + P5,
     settings("demo.fa", "demo.pev", 2, "GA", 3)},
    {"carriage returns and tabs separate answers", "g.fa\r\n\tr.pev\r\n2\r\nGa\r\n3\r\n",
     P1 + P2 + P3 + P4 + P5, settings("g.fa", "r.pev", 2, "GA", 3)},
    {"number and key-string in one item", "g r 3acg 5", P1 + P2 + P3 + P4 + P5,
     settings("g", "r", 3, "ACG", 5)},
    {"lengths 0, 65 and -1 are refused, 1 is taken", "g r 0 65 -1 1 t 0",
     P1 + P2 + P3 + kLengthRefused + P3 + kLengthRefused + P3 + kLengthRefused + P3 + P4 + P5,
     settings("g", "r", 1, "T", 0)},
    {"length 64 in mixed case", "g r 64 " + k64Mixed + " 80", P1 + P2 + P3 + P4 + P5,
     settings("g", "r", 64, k64Caps, 80)},
    {"a plus sign and leading zeros", "g r +003 acg 0080", P1 + P2 + P3 + P4 + P5,
     settings("g", "r", 3, "ACG", 80)},
    {"non-numbers and a huge number at P3 are out of range",
     "g r x +x - 99999999999999999999999999 2 ga 1",
     P1 + P2 + P3 + kLengthRefused + P3 + kLengthRefused + P3 + kLengthRefused + P3 +
         kLengthRefused + P3 + P4 + P5,
     settings("g", "r", 2, "GA", 1)},
    {"a refused key-string asks for the length again", "g r 3 ac 3 acu 3 a-g 2 nN 7",
     P1 + P2 + P3 + P4 + kKeyRefused + P3 + P4 + kKeyRefused + P3 + P4 + kKeyRefused + P3 + P4 + P5,
     settings("g", "r", 2, "NN", 7)},
    {"characters after the key-string are kept as typed", "g r 3 acgxyz 4", P1 + P2 + P3 + P4 + P5,
     settings("g", "r", 3, "ACGxyz", 4)},
    {"ambiguity codes after the key-string are accepted", "g r 2 gaUr?a 4", P1 + P2 + P3 + P4 + P5,
     settings("g", "r", 2, "GAUr?a", 4)},
    {"ambiguity codes and U inside the key-string are refused", "g r 2 gR 2 Ug 1 g 1",
     P1 + P2 + P3 + P4 + kKeyRefused + P3 + P4 + kKeyRefused + P3 + P4 + P5,
     settings("g", "r", 1, "G", 1)},
    {"a record length above 20000 becomes 20000", "g r 1 a 25000", P1 + P2 + P3 + P4 + P5,
     settings("g", "r", 1, "A", 20000)},
    {"a negative record length becomes 0", "g r 1 a -5", P1 + P2 + P3 + P4 + P5,
     settings("g", "r", 1, "A", 0)},
    {"a huge record length becomes 20000", "g r 1 a 99999999999999999999999",
     P1 + P2 + P3 + P4 + P5, settings("g", "r", 1, "A", 20000)},
    {"a record length that is not a number is asked again", "g r 1 a abc -x 20000",
     P1 + P2 + P3 + P4 + P5 + P5 + P5, settings("g", "r", 1, "A", 20000)},
    {"names of 79 characters are taken", k79 + " " + k79 + " 1 a 1", P1 + P2 + P3 + P4 + P5,
     settings(k79, k79, 1, "A", 1)},
    {"names of 80 characters are asked again", k80 + " g " + k80 + " r 1 a 1",
     P1 + kNameRefused + P1 + P2 + kNameRefused + P2 + P3 + P4 + P5, settings("g", "r", 1, "A", 1)},
    {"a key answer of 79 characters is taken", "g r 3 acg" + std::string(76, 'x') + " 1",
     P1 + P2 + P3 + P4 + P5, settings("g", "r", 3, "ACG" + std::string(76, 'x'), 1)},
    {"a key answer of 80 characters is refused", "g r 3 " + std::string(80, 'a') + " 3 acg 1",
     P1 + P2 + P3 + P4 + kKeyRefused + P3 + P4 + P5, settings("g", "r", 3, "ACG", 1)},
    {"input ends at P1", "", P1, std::nullopt},
    {"input of only whitespace ends at P1", " \n\t\n", P1, std::nullopt},
    {"input ends at P2", "g", P1 + P2, std::nullopt},
    {"input ends at P3", "g r", P1 + P2 + P3, std::nullopt},
    {"input ends at P4", "g r 2", P1 + P2 + P3 + P4, std::nullopt},
    {"input ends at P5", "g r 2 ga", P1 + P2 + P3 + P4 + P5, std::nullopt},
    {"input ends after a refused length", "g r 0", P1 + P2 + P3 + kLengthRefused + P3,
     std::nullopt},
    {"input ends after a lone sign", "g r -", P1 + P2 + P3 + kLengthRefused + P3, std::nullopt},
    {"input ends after an unreadable record length", "g r 2 ga x", P1 + P2 + P3 + P4 + P5 + P5,
     std::nullopt},
};

// The parameter is the most bytes the source hands over in one read.
class DialogueTable : public ::testing::TestWithParam<std::size_t> {};

// The whole table runs in one test per read size, so the results must not depend on where a read
// ends.
TEST_P(DialogueTable, ConsoleBytesAndSettings) {
  for (const DialogueCase& c : kCases) {
    SCOPED_TRACE(c.name);
    MemorySource input(c.answers, GetParam());
    MemorySink output;
    Console console(input, output);
    std::optional<SearchSettings> result = runDialogue(console);
    EXPECT_EQ(output.bytes(), c.console);
    // Has to stop the test on a mismatch: the comparison below dereferences c.result after
    // checking only result.
    ASSERT_EQ(result.has_value(), c.result.has_value());
    if (result) {
      EXPECT_EQ(*result, *c.result);
    }
  }
}

// Size 1 splits every longer answer, size 3 puts the breaks at shifting places
// ("demo.fa\ndemo.pev" arrives as "dem", "o.f", "a\nd" and so on), and 4096 exceeds the longest
// answers in the table, so those arrive whole.
INSTANTIATE_TEST_SUITE_P(ReadSizes, DialogueTable, ::testing::Values(1, 3, 4096),
                         [](const auto& info) { return "ChunksOf" + std::to_string(info.param); });

// A prompt must be on the console before the answer to it is read, or a person at a terminal
// would be waiting for a question that never shows.
class WatchingSource final : public ByteSource {
 public:
  // The console is held by reference, so the sink must outlive this source.
  WatchingSource(std::string answers, const MemorySink& console)
      : answers_(std::move(answers)), console_(console) {}
  // Gives one byte per call whatever the capacity, so that no read can fetch several answers at
  // once and hide the moment at which a later prompt was written. At the end of the answers it
  // returns 0, and that read is recorded too.
  std::ptrdiff_t read(char* buffer, std::size_t) override {
    consoleAtRead.push_back(console_.bytes());
    if (next_ == answers_.size()) return 0;
    buffer[0] = answers_[next_++];
    return 1;
  }
  // One copy of the console's bytes for each read, taken before the byte is handed over.
  std::vector<std::string> consoleAtRead;

 private:
  std::string answers_;
  // A reference, not a copy, because the prompts are written after this source is built.
  const MemorySink& console_;
  std::size_t next_ = 0;
};

// Looks for each stage of the console among the recorded reads. The match is for equality, so a
// prompt written too early fails as well as one written too late: were P2 and P3 written together,
// no read would have seen exactly P1 + P2.
TEST(Dialogue, EachPromptIsWrittenBeforeItsAnswerIsRead) {
  MemorySink output;
  WatchingSource input("g\nr\n1\na\n5\n", output);
  Console console(input, output);
  ASSERT_TRUE(runDialogue(console).has_value());
  // The first byte of each answer is read with exactly the prompts up to its own on the console.
  const std::string prompts[] = {P1, P1 + P2, P1 + P2 + P3, P1 + P2 + P3 + P4,
                                 P1 + P2 + P3 + P4 + P5};
  for (const std::string& shown : prompts) {
    EXPECT_NE(std::find(input.consoleAtRead.begin(), input.consoleAtRead.end(), shown),
              input.consoleAtRead.end())
        << "no read happened with exactly this on the console: " << shown;
  }
}

}  // namespace
}  // namespace keydist
