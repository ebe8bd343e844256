// A source whose first bytes can be looked at before anything is read from it: look() gathers
// them from the source behind it into a buffer, and reads hand those bytes on first, so a pipe is
// still read once, front to back. A look of up to kInlineSize bytes (all that most files need)
// stays inside the object; a deeper one takes a heap buffer, given back once it is handed on.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/byte_io.h"

namespace keydist {

class LookaheadSource final : public ByteSource {
 public:
  static constexpr std::size_t kInlineSize = 512;

  explicit LookaheadSource(ByteSource& source) : source_(source) {}
  LookaheadSource(const LookaheadSource&) = delete;
  LookaheadSource& operator=(const LookaheadSource&) = delete;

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
  // Lends when the source does: the looked-at bytes from this object's own buffer, then the
  // source's lends.
  bool lends() const override { return source_.lends(); }
  std::ptrdiff_t lend(const char*& bytes) override;

 private:
  char* head() { return spill_.empty() ? inline_.data() : spill_.data(); }
  void dropLookedAt();

  ByteSource& source_;
  // Kept out of the heap on purpose: the scan's hot buffers are laid out as they would be
  // without looking, and a plain file costs no allocation.
  std::array<char, kInlineSize> inline_{};
  std::string spill_;         // the looked-at bytes once they outgrow inline_
  std::size_t size_ = 0;      // looked-at bytes held
  std::size_t handedOn_ = 0;  // invariant: handedOn_ <= size_
  bool ended_ = false;        // the source said end while bytes were looked at
  bool failed_ = false;       // a read failed while bytes were looked at
};

}  // namespace keydist
