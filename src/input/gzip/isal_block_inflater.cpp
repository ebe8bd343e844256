// A block's header that ISA-L cannot read whole from what it was given is kept aside
// (ISAL_BLOCK_HDR, with the header's bytes in tmp_in_buffer and its first bits back in read_in),
// so a decoding given input up to a block boundary ends there at a block start, whatever the
// next block's kind; bits it read ahead are counted back from read_in_length.
#include "input/gzip/isal_block_inflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace keydist {

IsalBlockInflater::IsalBlockInflater() : state_(std::make_unique<inflate_state>()) {
  isal_inflate_init(state_.get());
}

IsalBlockInflater::~IsalBlockInflater() = default;

void IsalBlockInflater::start(const DeflateInput& input, std::uint64_t bit,
                              const std::uint8_t* historyEnd, std::size_t known) {
  inflate_state& s = *state_;
  isal_inflate_init(&s);
  s.crc_flag = ISAL_DEFLATE;
  known = std::min<std::size_t>(known, ISAL_DEF_HIST_SIZE);
  if (known > 0) {
    isal_inflate_set_dict(&s, const_cast<std::uint8_t*>(historyEnd - known),
                          static_cast<std::uint32_t>(known));
  }
  input_ = input;
  nextByte_ = bit / 8;
  const unsigned skip = bit % 8;
  if (skip != 0) {
    // ISA-L takes whole bytes: the block's first bits go in as if read already.
    s.read_in = input.bytes[nextByte_ - input.firstBit / 8] >> skip;
    s.read_in_length = static_cast<std::int32_t>(8 - skip);
    ++nextByte_;
  }
}

void IsalBlockInflater::setInput(const DeflateInput& input) {
  input_ = input;
}

std::uint64_t IsalBlockInflater::bit() const {
  const inflate_state& s = *state_;
  return 8 * (nextByte_ - static_cast<std::uint64_t>(s.tmp_in_size)) -
         static_cast<std::uint64_t>(s.read_in_length);
}

bool IsalBlockInflater::atBlockStart() const {
  return state_->block_state == ISAL_BLOCK_NEW_HDR || state_->block_state == ISAL_BLOCK_HDR;
}

bool IsalBlockInflater::ended() const {
  return state_->block_state == ISAL_BLOCK_FINISH;
}

IsalBlockInflater::Stop IsalBlockInflater::decode(std::uint8_t* out, std::size_t capacity,
                                                  std::size_t& produced, std::uint64_t until,
                                                  bool checkBlock) {
  inflate_state& s = *state_;
  const std::uint64_t firstByte = input_.firstBit / 8;
  const std::uint64_t inputEnd = firstByte + input_.size;
  const std::uint64_t untilByte = (until + 7) / 8;
  // ISA-L may hold back a block's last symbols until it has a few bits more than they take, so
  // up to kLookAhead bytes past `until` go in, one at a time: the next block's header, stored
  // or dynamic, is longer than that, so it is not taken.
  constexpr std::uint64_t kLookAhead = 3;
  if (nextByte_ > untilByte + (checkBlock ? kLookAhead : 0)) {
    return checkBlock ? Stop::passed : Stop::reached;
  }
  std::uint64_t limit = std::max(untilByte, nextByte_);
  for (;;) {
    // With a block end to check, the byte holding `until` goes in alone, once all before it was
    // taken: then no more than the next block's first seven bits are seen.
    std::uint64_t feedEnd = limit;
    if (checkBlock && until % 8 != 0 && nextByte_ < untilByte - 1) feedEnd = untilByte - 1;
    feedEnd = std::max(nextByte_, std::min(feedEnd, inputEnd));
    s.next_in = const_cast<std::uint8_t*>(input_.bytes) + (nextByte_ - firstByte);
    s.avail_in = static_cast<std::uint32_t>(feedEnd - nextByte_);
    s.next_out = out + produced;
    s.avail_out = static_cast<std::uint32_t>(capacity - produced);
    const int result = isal_inflate(&s);
    produced = capacity - s.avail_out;
    nextByte_ = feedEnd - s.avail_in;
    if (result < 0) return Stop::bad;
    if (s.block_state == ISAL_BLOCK_FINISH) return Stop::streamEnd;
    if (s.avail_out == 0) return Stop::outputFull;
    if (s.avail_in != 0) return Stop::bad;
    if (nextByte_ == limit) {
      if (!checkBlock) return Stop::reached;
      if (atBlockStart() && bit() == until) return Stop::reached;
      if (atBlockStart() || bit() >= until || limit == untilByte + kLookAhead) return Stop::passed;
      if (limit < inputEnd) {
        ++limit;
        continue;
      }
    }
    if (nextByte_ == inputEnd) return input_.last ? Stop::bad : Stop::needInput;
  }
}

}  // namespace keydist
