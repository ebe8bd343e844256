// Standard input and both outputs go through files in the working directory's parent scratch
// space, so no pipe can fill up and stall the child.
#include "support/tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/scratch.h"

namespace keydist::support {

ToolRun runTool(std::string_view answers, const std::filesystem::path& workingDir, As who) {
  ScratchDir io;
  writeFile(io / "stdin", answers);
  // Another user may not reach the build tree, so that user runs a copy it can reach.
  std::string tool = KEYDIST_EXECUTABLE;
  if (who == As::unprivileged) {
    std::filesystem::permissions(io.path(), std::filesystem::perms::all);
    std::filesystem::copy_file(tool, io / "keydist");
    tool = (io / "keydist").string();
  }
  std::string in = (io / "stdin").string(), out = (io / "stdout").string(),
              err = (io / "stderr").string(), dir = workingDir.string();

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int inFd = ::open(in.c_str(), O_RDONLY);
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (inFd < 0 || outFd < 0 || errFd < 0 || ::dup2(inFd, 0) < 0 || ::dup2(outFd, 1) < 0 ||
        ::dup2(errFd, 2) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(127);
    }
    constexpr uid_t kNobody = 65534;
    if (who == As::unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(127);
    }
    ::execl(tool.c_str(), "keydist", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wstatus = 0;
  if (::waitpid(child, &wstatus, 0) != child) throw std::runtime_error("waitpid failed");
  ToolRun run;
  run.console = readFile(out);
  run.errors = readFile(err);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

bool onlyWarnings(std::string_view errors) {
  constexpr std::string_view kWarning = "keydist: warning: ";
  while (!errors.empty()) {
    std::size_t end = errors.find('\n');
    if (end == std::string_view::npos || errors.substr(0, kWarning.size()) != kWarning)
      return false;
    errors.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace keydist::support
