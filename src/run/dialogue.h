// The five questions and the rules for asking again. The prompts and messages are the tool's
// own words, byte for byte; users' answer files depend on the order of the questions.
#pragma once

#include <optional>

#include "common/search_settings.h"
#include "run/console.h"

namespace keydist {

// Asks the five questions until every answer is valid. Empty when standard input ends first.
std::optional<SearchSettings> runDialogue(Console& console);

}  // namespace keydist
