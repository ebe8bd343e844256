// A source whose decoded bytes go out a piece at a time from buffers of its own (a ring's slot, a
// decoder's output): each piece is lent whole or copied out in parts, and the next is made only
// once the last has all gone out, so its buffer may be reused from then on. The end of the bytes,
// or a failure, is told once every byte before it has gone out, and is for good.
#pragma once

#include <cstddef>

#include "common/byte_io.h"
#include "common/handed_piece.h"

namespace keydist {

class PieceSource : public ByteSource {
 public:
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    if (capacity == 0) return failed() ? -1 : 0;
    if (!pieceInHand()) return endOrFailure();
    return static_cast<std::ptrdiff_t>(piece_.copyTo(buffer, capacity));
  }
  bool lends() const final { return true; }
  std::ptrdiff_t lend(const char*& bytes) final {
    if (!pieceInHand()) return endOrFailure();
    return static_cast<std::ptrdiff_t>(piece_.lend(bytes));
  }

 protected:
  // One step towards the next piece, taken while piece_ is spent and the bytes go on: it sets
  // piece_, marks the end or a failure, or only moves on (and is then taken again).
  virtual void advance() = 0;

  void markEnded() { state_ = State::ended; }
  void markFailed() { state_ = State::failed; }
  bool failed() const { return state_ == State::failed; }
  // A read's result as the next piece: `got` bytes at `bytes`, or the end (0), or a failure.
  void takeRead(const void* bytes, std::ptrdiff_t got) {
    if (got > 0) piece_.set(bytes, static_cast<std::size_t>(got));
    if (got == 0) markEnded();
    if (got < 0) markFailed();
  }
  // Whether bytes are in hand, after as many steps as it takes; false once the bytes are over.
  bool pieceInHand() {
    while (piece_.spent() && state_ == State::going) advance();
    return !piece_.spent();
  }
  // What a read gives once the bytes are over: 0 after their end, -1 after a failure.
  std::ptrdiff_t endOrFailure() const { return failed() ? -1 : 0; }

  HandedPiece piece_;

 private:
  enum class State { going, ended, failed };
  State state_ = State::going;
};

}  // namespace keydist
