// Bytes already taken from a source, handed out again before the rest of that source, so another
// decoder can take over part way through a file. The pieces stay in their owner's buffers (no
// copy is made of them) and must outlive this source. Each read fills the caller's buffer as far
// as the bytes go, so what a decoder behind it sees does not depend on how the pieces were cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"

namespace keydist {

class ReplaySource final : public ByteSource {
 public:
  // How the rest of the source stood when the pieces were taken: it may already have ended or
  // failed, and is then not asked again.
  enum class Rest { open, ended, failed };

  ReplaySource(std::vector<std::string_view> pieces, ByteSource& rest, Rest state)
      : pieces_(std::move(pieces)), rest_(rest), state_(state) {}

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override { return rest_.error(); }
  std::string failure() const override { return rest_.failure(); }

 private:
  std::vector<std::string_view> pieces_;
  std::size_t piece_ = 0;  // the piece being handed out; invariant: piece_ <= pieces_.size()
  std::size_t taken_ = 0;  // bytes of it handed out already
  ByteSource& rest_;
  Rest state_;
};

// Reads from `source` into `buffer` until `filled` reaches `size`, while `rest` stays open: a
// read that ends or fails sets it, and every byte read counts in `filled` and in `offset`. True
// when `size` bytes are there. For readers that take whole parts of a file into slots and may
// hand the rest over to a ReplaySource.
bool readUntil(ByteSource& source, char* buffer, std::size_t& filled, std::size_t size,
               ReplaySource::Rest& rest, std::uint64_t& offset);

}  // namespace keydist
