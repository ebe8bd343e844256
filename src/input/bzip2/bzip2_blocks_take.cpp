// The consumer's side of a Bzip2BlocksSource: the segments in file order, each trusted only
// where the one before ended exactly at its start. What a fault names (stream, byte, reason)
// comes from the segments alone, never from how far ahead the workers had read.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "input/bzip2/bzip2_blocks_slot.h"
#include "input/bzip2/bzip2_blocks_source.h"

namespace keydist {
namespace {

constexpr std::string_view kInvalid = "invalid compressed data or a CRC mismatch";
constexpr std::size_t kStreamOut = 256 * 1024;

std::uint32_t combine(std::uint32_t combined, std::uint32_t block) {
  return (combined << 1 | combined >> 31) ^ block;
}

// Whether the `bits` bits of `in` from byte `at` on (whole bytes: a stream header starts on one)
// are the first bits of the 48-bit `marker`.
bool beginsMarker(const std::vector<std::uint8_t>& in, std::size_t at, std::uint64_t bits,
                  std::uint64_t marker) {
  for (std::size_t i = 0; i < bits / 8; ++i) {
    if (at + i >= in.size() || in[at + i] != ((marker >> (40 - 8 * i)) & 0xff)) return false;
  }
  return true;
}

}  // namespace

// The consumer's segment, read and decoded; rather than wait, the consumer reads and decodes
// the next free one itself.
Bzip2BlocksSource::Slot& Bzip2BlocksSource::awaitSegment() {
  return ring_.await([this](Slot& free) { decodeSegment(free, decoder_); });
}

bool Bzip2BlocksSource::fail(DecodeFault::Kind kind, std::uint64_t offset, std::string reason) {
  fault_ = {kind, stream_, offset, std::move(reason)};
  markFailed();
  return false;
}

// Takes the next segment: a stream header, an end marker, or a block whose bytes are then the
// ones to hand out. False when it ended the reading with a fault.
bool Bzip2BlocksSource::takeSegment() {
  Slot& slot = awaitSegment();
  if (slot.stop == Slot::Stop::readError) return fail(DecodeFault::Kind::fileRead, 0);
  if (slot.kind == Slot::Kind::block) return takeBlock(slot);
  const bool taken = slot.kind == Slot::Kind::head ? beginStream(slot, 0, true) : endStream(slot);
  if (taken) ring_.release();
  return taken;
}

// What follows a stream (or begins the file), from byte `at` of `slot`: the end of the file,
// or a stream header directly followed by the next magic; anything else is a fault.
bool Bzip2BlocksSource::beginStream(const Slot& slot, std::size_t at, bool first) {
  const std::uint64_t byte = slot.startBit / 8 + at;
  const std::uint64_t rest = slot.endBit > byte * 8 ? slot.endBit - byte * 8 : 0;
  if (!first && rest == 0 && slot.atEnd) {
    markEnded();
    return true;
  }
  const std::size_t present = slot.in.size() > at ? slot.in.size() - at : 0;
  const std::size_t n = std::min<std::size_t>({4, present, (rest + 7) / 8});
  bool matches = n > 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 3); ++i) {
    matches = matches && slot.in[at + i] == static_cast<std::uint8_t>("BZh"[i]);
  }
  if (n == 4) matches = matches && slot.in[at + 3] >= '1' && slot.in[at + 3] <= '9';
  if (!matches) {
    if (!first) return fail(DecodeFault::Kind::trailingData, byte);
    ++stream_;
    return fail(DecodeFault::Kind::corrupt, byte, "not bzip2 data");
  }
  ++stream_;
  if (rest < 32 || n < 4) {
    return slot.atEnd ? fail(DecodeFault::Kind::truncated, byte)
                      : fail(DecodeFault::Kind::corrupt, byte, std::string(kInvalid));
  }
  if (rest > 32) {
    // A file cut inside the marker that follows the header is cut short, not damaged.
    const bool cut = slot.atEnd && rest < 32 + 48 &&
                     (beginsMarker(slot.in, at + 4, rest - 32, kBzip2BlockMagic) ||
                      beginsMarker(slot.in, at + 4, rest - 32, kBzip2EndMagic));
    return cut ? fail(DecodeFault::Kind::truncated, byte + 4)
               : fail(DecodeFault::Kind::corrupt, byte + 4, std::string(kInvalid));
  }
  if (slot.atEnd) return fail(DecodeFault::Kind::truncated, byte + 4);
  inStream_ = true;
  streamLevel_ = static_cast<char>(slot.in[at + 3]);
  combinedCrc_ = 0;
  return true;
}

// An end marker right where the last block ended: the stream's combined CRC, then what follows.
bool Bzip2BlocksSource::endStream(const Slot& slot) {
  const std::uint64_t byte = slot.startBit / 8;
  if (!inStream_) return fail(DecodeFault::Kind::corrupt, byte, std::string(kInvalid));
  if (slot.endBit - slot.startBit < 80) {
    return slot.atEnd ? fail(DecodeFault::Kind::truncated, byte)
                      : fail(DecodeFault::Kind::corrupt, byte, std::string(kInvalid));
  }
  if (bzip2BlockCrc(slot.in.data(), slot.startBit % 8) != combinedCrc_) {
    return fail(DecodeFault::Kind::corrupt, byte, std::string(kInvalid));
  }
  inStream_ = false;
  return beginStream(slot, static_cast<std::size_t>((slot.startBit + 80 + 7) / 8 - byte), false);
}

// A block decoded on its own, whole, with its stream's block size, ends where the next segment
// begins: its bytes go out. Otherwise it is decoded again here, with the segments after it.
bool Bzip2BlocksSource::takeBlock(Slot& slot) {
  if (!inStream_) return fail(DecodeFault::Kind::corrupt, slot.startBit / 8, std::string(kInvalid));
  if (slot.level != streamLevel_ || slot.result != Bzip2BlockDecoder::Step::done) {
    return mergeBlock(slot);
  }
  combinedCrc_ = combine(combinedCrc_, bzip2BlockCrc(slot.in.data(), slot.startBit % 8));
  if (slot.fits) {
    piece_.set(slot.out.data(), slot.outSize);
    mode_ = Mode::slotBytes;
    return true;
  }
  if (!decoder_.start(slot.in.data(), slot.in.size(), slot.startBit % 8,
                      slot.endBit - slot.startBit, streamLevel_, !slot.atEnd)) {
    return fail(DecodeFault::Kind::unsupported, 0, "out of memory");
  }
  holdingSlot_ = true;
  mode_ = Mode::streaming;
  return true;
}

// The block from `slot` on, with one more segment at a time, until it decodes whole: the magic
// that ended the segment was inside its data. Damage is told at the block's first byte.
bool Bzip2BlocksSource::mergeBlock(Slot& slot) {
  merged_ = slot.in;
  const std::uint64_t start = slot.startBit;
  std::uint64_t end = slot.endBit;
  bool atEnd = slot.atEnd;
  Slot::Stop stop = slot.stop;
  ring_.release();
  for (;;) {
    if (stop == Slot::Stop::readError) return fail(DecodeFault::Kind::fileRead, 0);
    if (!decoder_.start(merged_.data(), merged_.size(), start % 8, end - start, streamLevel_,
                        !atEnd)) {
      return fail(DecodeFault::Kind::unsupported, 0, "out of memory");
    }
    const Bzip2BlockDecoder::Step step = decoder_.check();
    if (step == Bzip2BlockDecoder::Step::done) {
      combinedCrc_ = combine(combinedCrc_, bzip2BlockCrc(merged_.data(), start % 8));
      decoder_.start(merged_.data(), merged_.size(), start % 8, end - start, streamLevel_, !atEnd);
      holdingSlot_ = false;
      mode_ = Mode::streaming;
      return true;
    }
    if (atEnd) {
      return step == Bzip2BlockDecoder::Step::cutShort
                 ? fail(DecodeFault::Kind::truncated, start / 8)
                 : fail(DecodeFault::Kind::corrupt, start / 8, std::string(kInvalid));
    }
    if (stop == Slot::Stop::oversized || merged_.size() > kMaxSegment) {
      return fail(DecodeFault::Kind::corrupt, start / 8, std::string(kInvalid));
    }
    const Slot& after = awaitSegment();
    if (end % 8 != 0) merged_.pop_back();  // that byte begins the next segment too
    merged_.insert(merged_.end(), after.in.begin(), after.in.end());
    end = after.endBit;
    atEnd = after.atEnd;
    stop = after.stop;
    ring_.release();
  }
}

// A block's bytes go out from its slot in one piece, or are decoded here a piece at a time.
void Bzip2BlocksSource::advance() {
  switch (mode_) {
    case Mode::segments:
      takeSegment();  // a block that goes out from its slot is the piece
      return;
    case Mode::slotBytes:  // the head slot's bytes have all gone out
      ring_.release();
      mode_ = Mode::segments;
      return;
    case Mode::streaming:
      break;
  }
  if (streamOut_.empty()) streamOut_.resize(kStreamOut);
  std::size_t produced = 0;
  const Bzip2BlockDecoder::Step step =
      decoder_.decode(streamOut_.data(), streamOut_.size(), produced);
  if (step == Bzip2BlockDecoder::Step::done) {
    decoder_.stop();
    if (holdingSlot_) ring_.release();
    holdingSlot_ = false;
    mode_ = Mode::segments;
  } else if (step != Bzip2BlockDecoder::Step::more) {
    // It decoded whole before; only memory can fail it now.
    fail(DecodeFault::Kind::unsupported, 0, "out of memory");
  }
  piece_.set(streamOut_.data(), produced);
}

}  // namespace keydist
