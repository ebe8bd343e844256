// Writing a decoded block. The inverse BWT is a chain of dependent loads through 3.6 MB, so the
// text is walked from both ends at once (forwards from origPtr, backwards from where it ends),
// two cache misses in flight instead of one; where the two walks would not meet, as in damaged
// data whose positions form several cycles, one forward walk gives the bytes libbz2 gives. The
// run lengths are then undone and the CRC folded in over each written piece while in cache.
#include <algorithm>
#include <cstring>
#include <vector>

#include "input/bzip2/bzip2_crc.h"
#include "input/bzip2/bzip2_decoder.h"
#include "input/bzip2/bzip2_random.h"

namespace keydist {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

void Bzip2BlockDecoder::unsort() {
  std::uint32_t* const next = next_.get();
  std::uint32_t* const back = back_.get();
  std::uint8_t* const text = text_.get();
  const std::uint32_t n = length_;
  std::array<std::uint32_t, 256> slot{};
  for (std::uint32_t sum = 0, b = 0; b < 256; ++b) {
    slot[b] = sum;
    sum += counts_[b];
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t byte = next[i] & 0xff;
    const std::uint32_t to = slot[byte]++;
    next[to] |= i << 8;
    back[i] = to << 8 | byte;
  }
  const std::uint32_t half = n / 2;
  std::uint32_t forward = next[origPtr_] >> 8, backward = origPtr_;
  for (std::uint32_t k = 0; k < half; ++k) {
    const std::uint32_t ahead = next[forward], behind = back[backward];
    text[k] = static_cast<std::uint8_t>(ahead);
    text[n - 1 - k] = static_cast<std::uint8_t>(behind);
    forward = ahead >> 8;
    backward = behind >> 8;
  }
  if (n - half > half) {
    text[half] = static_cast<std::uint8_t>(back[backward]);
    backward = back[backward] >> 8;
  }
  if (n > 0 && next[backward] >> 8 != forward) {
    forward = next[origPtr_] >> 8;
    for (std::uint32_t k = 0; k < n; ++k) {
      text[k] = static_cast<std::uint8_t>(next[forward]);
      forward = next[forward] >> 8;
    }
  }
}

// Writes at most `room` bytes to `out`; returns how many.
template <bool randomised>
std::size_t Bzip2BlockDecoder::emit(std::uint8_t* out, std::size_t room) {
  std::uint8_t* o = out;
  std::uint8_t* const end = out + room;
  const std::uint8_t* const text = text_.get();
  std::uint32_t at = at_;
  int last = last_;
  unsigned same = same_;
  if (repeat_ > 0) {
    const std::uint32_t n = std::min<std::uint32_t>(repeat_, static_cast<std::uint32_t>(room));
    std::memset(o, last, n);
    o += n;
    repeat_ -= n;
  }
  while (at < length_ && o < end && repeat_ == 0) {
    auto byte = text[at++];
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
      std::memset(o, last, n);
      o += n;
      repeat_ = byte - static_cast<std::uint32_t>(n);
      same = 0;
      continue;
    }
    *o++ = byte;
    same = byte == last ? same + 1 : 1;
    last = byte;
  }
  at_ = at;
  last_ = last;
  same_ = same;
  return static_cast<std::size_t>(o - out);
}

Bzip2BlockDecoder::Step Bzip2BlockDecoder::decode(char* out, std::size_t capacity,
                                                  std::size_t& produced) {
  while (state_ == Step::more) {
    if (at_ == length_ && repeat_ == 0) {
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
