// Entry point: the dialogue on standard input and output, then one search. Command-line
// arguments are ignored; the five answers are the whole input.
#include <unistd.h>

#include "common/byte_io.h"
#include "run/dialogue.h"
#include "run/run_search.h"

int main() {
  keydist::FdSource input(STDIN_FILENO);
  keydist::FdSink output(STDOUT_FILENO);
  keydist::FdSink errors(STDERR_FILENO);
  keydist::Console console(input, output);
  auto settings = keydist::runDialogue(console);
  if (!settings) {
    errors.write("keydist: standard input ended before all five answers were given\n");
    return keydist::kRunRefused;
  }
  return keydist::runSearch(*settings, errors);
}
