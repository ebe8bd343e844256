// The console at a terminal: answers are read a line at a time through libedit, with editing,
// this run's history and file-name completion. The prompt must be drawn by the editor (else it
// redraws the line without it), so the console's output holds back the line a prompt opens and
// the editor takes it from there. Used only when standard input and output are both terminals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"

namespace keydist {

// Everything up to the last line feed goes straight out; the bytes after it (the open line, which
// is a prompt) wait for the editor to show them, or for flush().
class PromptHoldingSink final : public ByteSink {
 public:
  explicit PromptHoldingSink(ByteSink& out) : out_(out) {}
  bool write(std::string_view bytes) override;
  int error() const override { return out_.error(); }

  // The open line, handed over to be drawn by someone else.
  std::string takeOpenLine();
  // Writes out the open line; needed when answers already typed leave prompts unread.
  bool flush();

 private:
  ByteSink& out_;
  std::string open_;  // invariant: holds no line feed
};

// Reads lines from libedit, each handed on with its line feed so the console scans them as it
// scans redirected input. Only one may exist at a time: libedit's state is global.
class LineEditor final : public ByteSource {
 public:
  // After a prompt whose last line is that of one of `fileNamePrompts`, Tab completes file names.
  LineEditor(PromptHoldingSink& prompts, std::vector<std::string_view> fileNamePrompts);
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;
  ~LineEditor() override;

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;

 private:
  bool readLine();  // false at the end of input

  PromptHoldingSink& prompts_;
  std::vector<std::string> fileNamePromptLines_;
  std::string line_;       // the last line read, with its line feed
  std::size_t taken_ = 0;  // invariant: taken_ <= line_.size()
  bool ended_ = false;
};

}  // namespace keydist
