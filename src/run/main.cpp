// Entry point: the dialogue on standard input and output, then one search. Command-line
// arguments are ignored; the five answers are the whole input. Only when both ends of the
// dialogue are a terminal is line editing brought in; otherwise the bytes pass untouched. Only
// when standard error is a terminal does the search show its progress and summary there.
#include <unistd.h>

#include <string>

#include "common/byte_io.h"
#include "run/dialogue.h"
#include "run/line_editor.h"
#include "run/run_search.h"

namespace {

std::optional<keydist::SearchSettings> askAtTerminal(keydist::ByteSink& output,
                                                     std::string& refused) {
  keydist::PromptHoldingSink prompts(output);
  keydist::LineEditor editor(prompts, {keydist::kGenomePrompt, keydist::kReportPrompt});
  keydist::Console console(editor, prompts);
  auto settings = keydist::runDialogue(console, &refused);
  // Answers typed ahead on one line leave the last prompts unshown.
  prompts.flush();
  return settings;
}

}  // namespace

int main() {
  keydist::FdSource input(STDIN_FILENO);
  keydist::FdSink output(STDOUT_FILENO);
  keydist::FdSink errors(STDERR_FILENO);
  std::optional<keydist::SearchSettings> settings;
  std::string refused;
  const bool atTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  if (atTerminal) {
    settings = askAtTerminal(output, refused);
  } else {
    keydist::Console console(input, output);
    settings = keydist::runDialogue(console, &refused);
  }
  if (!settings) {
    // Control-D leaves the cursor after the prompt: the error starts on a line of its own.
    if (atTerminal && ::isatty(STDERR_FILENO)) errors.write("\n");
    std::string line = "keydist: standard input ended before all five answers were given";
    if (!refused.empty()) line.append("; refused: ").append(refused);
    errors.write(line + "\n");
    return keydist::kRunRefused;
  }
  // Progress and summary only for a person at a terminal: scripts get the bytes they always got.
  if (!::isatty(STDERR_FILENO)) return keydist::runSearch(*settings, errors);
  keydist::Terminal terminal = keydist::standardErrorTerminal(errors);
  return keydist::runSearch(*settings, errors, &terminal);
}
