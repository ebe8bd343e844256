// libedit behind the console's byte source. libedit keeps one global editor, so the completion
// choice for the current prompt lives in this file's one global too. Lines are not saved between
// runs: the history holds only this run's answers.
#include "run/line_editor.h"

#include <editline/readline.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace keydist {
namespace {

bool completeFileNames = false;  // set for the prompt being answered

// At a file prompt: file names, a lone match ended by a space, or by '/' when it is a directory
// (libedit ends both with a space, which would end the answer at the directory). At the other
// prompts: nothing, rather than libedit's fallback to file names.
char** completeAnswer(const char* word, int /*start*/, int /*end*/) {
  rl_attempted_completion_over = 1;
  rl_completion_append_character = ' ';
  if (!completeFileNames) return nullptr;
  char** matches = rl_completion_matches(word, rl_filename_completion_function);
  bool lone = matches != nullptr && (matches[1] == nullptr || matches[2] == nullptr);
  struct stat info;
  if (lone && ::stat(matches[0], &info) == 0 && S_ISDIR(info.st_mode)) {
    rl_completion_append_character = '/';
  }
  return matches;
}

std::string_view lastLine(std::string_view text) {
  std::size_t feed = text.rfind('\n');
  return feed == std::string_view::npos ? text : text.substr(feed + 1);
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// Answers are separated by whitespace only, so only whitespace may end the word being completed.
char kAnswerBreaks[] = " \t\n";

}  // namespace

bool PromptHoldingSink::write(std::string_view bytes) {
  std::size_t feed = bytes.rfind('\n');
  if (feed == std::string_view::npos) {
    open_.append(bytes);
    return out_.error() == 0;
  }
  std::string through = std::exchange(open_, std::string(bytes.substr(feed + 1)));
  through.append(bytes.substr(0, feed + 1));
  return out_.write(through);
}

std::string PromptHoldingSink::takeOpenLine() {
  return std::exchange(open_, {});
}

bool PromptHoldingSink::flush() {
  return open_.empty() || out_.write(takeOpenLine());
}

LineEditor::LineEditor(PromptHoldingSink& prompts, std::vector<std::string_view> fileNamePrompts)
    : prompts_(prompts) {
  // libedit decodes typed bytes by the locale; in the default "C" locale it drops every byte
  // beyond ASCII, so a file name such as génome.fa could not be typed.
  std::setlocale(LC_CTYPE, "");
  for (std::string_view prompt : fileNamePrompts) {
    fileNamePromptLines_.emplace_back(lastLine(prompt));
  }
  // Lets a user's ~/.editrc hold settings meant for this tool alone ("keydist:bind -v").
  rl_readline_name = "keydist";
  rl_attempted_completion_function = completeAnswer;
  rl_basic_word_break_characters = kAnswerBreaks;
  rl_completer_word_break_characters = kAnswerBreaks;
  using_history();
}

LineEditor::~LineEditor() {
  clear_history();
  rl_attempted_completion_function = nullptr;
}

std::ptrdiff_t LineEditor::read(char* buffer, std::size_t capacity) {
  if (taken_ == line_.size() && (ended_ || !readLine())) return 0;
  std::size_t n = std::min(capacity, line_.size() - taken_);
  std::memcpy(buffer, line_.data() + taken_, n);
  taken_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool LineEditor::readLine() {
  std::string prompt = prompts_.takeOpenLine();
  // An empty prompt is a further line for the same answer (the user pressed Enter on a blank
  // line); it keeps the completion of the prompt it answers.
  if (!prompt.empty()) {
    completeFileNames = std::find(fileNamePromptLines_.begin(), fileNamePromptLines_.end(),
                                  prompt) != fileNamePromptLines_.end();
  }
  std::unique_ptr<char, decltype(&std::free)> typed(readline(prompt.c_str()), &std::free);
  if (!typed) {
    ended_ = true;
    return false;
  }
  if (!blank(typed.get())) add_history(typed.get());
  line_.assign(typed.get()).push_back('\n');
  taken_ = 0;
  return true;
}

}  // namespace keydist
