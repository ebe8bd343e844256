// A source whose first bytes can be looked at before anything is read from it: look() gathers
// them from the source behind it into a buffer, and reads hand those bytes on first, so a pipe is
// still read once, front to back. The buffer is given back once its bytes have been handed on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/byte_io.h"

namespace keydist {

class LookaheadSource final : public ByteSource {
 public:
  explicit LookaheadSource(ByteSource& source) : source_(source) {}

  // The first `size` bytes of the source, or fewer when it ended (ended()) or failed (failed())
  // before them. Reads until it has them: a source may hand over one byte at a time. Only before
  // the first read().
  std::string_view look(std::size_t size);
  bool ended() const { return ended_; }
  bool failed() const { return failed_; }

  // The looked-at bytes, then the rest of the source. The first read after them goes on into the
  // source's bytes behind them, so later reads keep their full size.
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override { return source_.error(); }
  std::string failure() const override { return source_.failure(); }

 private:
  ByteSource& source_;
  std::string head_;         // the looked-at bytes
  std::size_t handedOn_ = 0;  // invariant: handedOn_ <= head_.size()
  bool ended_ = false;        // the source said end while bytes were looked at
  bool failed_ = false;       // a read failed while bytes were looked at
};

}  // namespace keydist
