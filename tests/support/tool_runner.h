// Runs the built keydist executable as a user would: answers on standard input, in a chosen
// working directory, with standard output and standard error captured separately.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace keydist::support {

struct ToolRun {
  std::string console;  // standard output: the dialogue
  std::string errors;   // standard error
  int status = -1;      // exit status 0 to 255, or -1 when the process did not exit normally
};

enum class As { caller, unprivileged };

// With As::unprivileged a root caller runs the tool as the user nobody, so that file permissions
// bind it; the working directory must then be open to that user.
ToolRun runTool(std::string_view answers, const std::filesystem::path& workingDir,
                As who = As::caller);

// Whether `errors` holds nothing but "keydist: warning: " lines: what a run that went well may
// leave on standard error (a genome of no bases or no nucleotides is warned of, and still read).
bool onlyWarnings(std::string_view errors);

}  // namespace keydist::support
