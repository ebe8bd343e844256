// The five questions and the rules for asking again. The prompts and messages are the tool's
// own words, byte for byte; users' answer files depend on the order of the questions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/search_settings.h"
#include "run/console.h"

namespace keydist {

// The two file-name prompts come first; at a terminal, Tab completes file names after them only.
inline constexpr std::string_view kGenomePrompt = "\nThe name of input genome file =? ";
inline constexpr std::string_view kReportPrompt = "\n  The name of output PEV file =? ";
inline constexpr std::string_view kLengthPrompt = "\n   The number of bases in the key-string =? ";
inline constexpr std::string_view kKeyPrompt = "\n     The sequence of bases as key-string =? ";
inline constexpr std::string_view kRecordPrompt = "\nThe number of bases in one output record =? ";

// Asks the five questions until every answer is valid. Empty when standard input ends first;
// then, when `refused` is given and answers were refused on the way, it names the first and the
// last of them and why ("the key-string 'GARTTC' ('R' is not A, C, G, T or N)"), for a script
// whose answers ran out after the console's message went unseen.
std::optional<SearchSettings> runDialogue(Console& console, std::string* refused = nullptr);

}  // namespace keydist
