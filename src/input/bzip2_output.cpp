// Writing a decoded block: the BWT array is walked from origPtr, each step one dependent load
// giving a byte and the next position; four equal bytes in a row are followed by a count of
// further copies. The CRC is folded in over each written piece while it is still in cache.
#include <algorithm>
#include <cstring>
#include <vector>

#include "input/bzip2_crc.h"
#include "input/bzip2_decoder.h"
#include "input/bzip2_random.h"

namespace keydist {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

// Writes at most `room` bytes to `out`; returns how many.
template <bool randomised>
std::size_t Bzip2BlockDecoder::emit(std::uint8_t* out, std::size_t room) {
  std::uint8_t* o = out;
  std::uint8_t* const end = out + room;
  const std::uint32_t* const tt = tt_.get();
  std::uint32_t position = position_, left = left_;
  int previous = previous_;
  unsigned same = same_;
  if (repeat_ > 0) {
    const std::uint32_t n = std::min<std::uint32_t>(repeat_, static_cast<std::uint32_t>(room));
    std::memset(o, previous, n);
    o += n;
    repeat_ -= n;
  }
  while (left > 0 && o < end && repeat_ == 0) {
    const std::uint32_t entry = tt[position];
    position = entry >> 8;
    auto byte = static_cast<std::uint8_t>(entry);
    --left;
    if constexpr (randomised) {
      // A block written with the old randomising: every so often a byte's lowest bit flipped.
      if (randomLeft_ == 0) {
        randomLeft_ = kBzip2RandomGaps[randomIndex_];
        randomIndex_ = (randomIndex_ + 1) % kBzip2RandomGaps.size();
      }
      --randomLeft_;
      byte ^= randomLeft_ == 1 ? 1 : 0;
    }
    if (same == 4) {
      const std::size_t n = std::min<std::size_t>(byte, static_cast<std::size_t>(end - o));
      std::memset(o, previous, n);
      o += n;
      repeat_ = byte - static_cast<std::uint32_t>(n);
      same = 0;
      continue;
    }
    *o++ = byte;
    same = byte == previous ? same + 1 : 1;
    previous = byte;
  }
  position_ = position;
  left_ = left;
  previous_ = previous;
  same_ = same;
  return static_cast<std::size_t>(o - out);
}

Bzip2BlockDecoder::Step Bzip2BlockDecoder::decode(char* out, std::size_t capacity,
                                                  std::size_t& produced) {
  while (state_ == Step::more) {
    if (left_ == 0 && repeat_ == 0) {
      state_ = ~crc_ == storedCrc_ ? after_ : Step::failed;
      break;
    }
    if (produced >= capacity) break;
    auto* at = reinterpret_cast<std::uint8_t*>(out) + produced;
    const std::size_t room = std::min(capacity - produced, kPiece);
    const std::size_t wrote = randomised_ ? emit<true>(at, room) : emit<false>(at, room);
    crc_ = bzip2Crc(crc_, at, wrote);
    produced += wrote;
  }
  return state_;
}

Bzip2BlockDecoder::Step Bzip2BlockDecoder::check() {
  std::vector<char> scratch(kPiece);
  for (;;) {
    std::size_t produced = 0;
    const Step step = decode(scratch.data(), scratch.size(), produced);
    if (step != Step::more) return step;
  }
}

}  // namespace keydist
