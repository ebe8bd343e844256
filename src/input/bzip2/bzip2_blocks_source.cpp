// The reading side: the file is read and searched under the ring's lock, a segment at a time, and
// only the bytes from the current segment's first on are kept; a segment's bytes are copied into
// its slot, and decoded there outside the lock. The consumer's side is in bzip2_blocks_take.cpp.
#include <algorithm>

#include "input/bzip2/bzip2_blocks_slot.h"
#include "input/bzip2/bzip2_blocks_source.h"

namespace keydist {

Bzip2BlocksSource::Bzip2BlocksSource(ByteSource& compressed, unsigned workers,
                                     ThreadStarter& threads, std::size_t readSize)
    : compressed_(compressed),
      readSize_(std::max<std::size_t>(readSize, 64)),
      ring_(workers == 0 ? 1 : std::min<std::size_t>(std::size_t{workers} + 2, kMaxSlots),
            [this](Slot& slot, std::uint64_t segment) { return readSegment(slot, segment); }) {
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, ring_.size()));
  // Each worker has a decoder of its own, on its own thread.
  ring_.start(threads, workers, [this](unsigned) {
    Bzip2BlockDecoder decoder;
    ring_.serve([this, &decoder](Slot& slot) { decodeSegment(slot, decoder); });
  });
}

Bzip2BlocksSource::~Bzip2BlocksSource() {
  ring_.standDown();
}

// The file's segment number `segment`, read into `slot` under the ring's lock: from the current
// start to the next magic, or to the end of the file. False when it is the last to be read.
bool Bzip2BlocksSource::readSegment(Slot& slot, std::uint64_t segment) {
  slot.startBit = segmentStart_;
  slot.atEnd = false;
  slot.stop = Slot::Stop::none;
  slot.result = Bzip2BlockDecoder::Step::failed;
  slot.outSize = 0;
  const std::uint64_t base = pendingByte_ * 8;
  if (segment == 0) {
    slot.kind = Slot::Kind::head;
  } else {
    const std::size_t at = static_cast<std::size_t>(segmentStart_ / 8 - pendingByte_);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 7; ++i) {
      value = value << 8 | (at + i < pending_.size() ? pending_[at + i] : 0);
    }
    value = (value >> (8 - segmentStart_ % 8)) & ((std::uint64_t{1} << 48) - 1);
    slot.kind = value == kBzip2BlockMagic ? Slot::Kind::block : Slot::Kind::end;
  }
  std::uint64_t from = std::max(searched_, segmentStart_ + (segment == 0 ? 0 : 48));
  std::uint64_t end = 0;
  for (;;) {
    const std::uint64_t found = findBzip2Magic(pending_.data(), from - base, bitsRead_ - base);
    if (found < bitsRead_ - base) {
      end = base + found;
      break;
    }
    // Each read is searched once: the next search starts where a marker could still begin.
    searched_ = std::max(from, bitsRead_ >= 47 ? bitsRead_ - 47 : 0);
    from = searched_;
    if (sourceState_ != ReplaySource::Rest::open || pending_.size() > kMaxSegment) {
      end = bitsRead_;
      slot.atEnd = sourceState_ != ReplaySource::Rest::open;
      if (sourceState_ == ReplaySource::Rest::failed) slot.stop = Slot::Stop::readError;
      if (!slot.atEnd) slot.stop = Slot::Stop::oversized;
      break;
    }
    // Read aside and appended: growing pending_ by a whole read's room would clear that room
    // on every read, however few bytes each read gives.
    if (readBuffer_.size() < readSize_) readBuffer_.resize(readSize_);
    const std::ptrdiff_t got = compressed_.read(readBuffer_.data(), readSize_);
    if (got < 0) sourceState_ = ReplaySource::Rest::failed;
    if (got == 0) sourceState_ = ReplaySource::Rest::ended;
    if (got > 0) pending_.insert(pending_.end(), readBuffer_.begin(), readBuffer_.begin() + got);
    bitsRead_ += 8 * static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(got, 0));
  }
  slot.endBit = end;
  slot.level = level_;
  const auto bytes = static_cast<std::size_t>((end + 7) / 8 - pendingByte_);
  slot.in.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(bytes));
  // The block size of the stream a segment's blocks seem to be in, for the workers' decoding;
  // the consumer decides what it really is.
  const std::size_t header =
      slot.kind == Slot::Kind::head
          ? 0
          : static_cast<std::size_t>((slot.startBit + 80 + 7) / 8 - slot.startBit / 8);
  if (slot.kind != Slot::Kind::block && slot.in.size() >= header + 4 &&
      slot.in[header + 3] >= '1' && slot.in[header + 3] <= '9') {
    level_ = static_cast<char>(slot.in[header + 3]);
  }
  if (slot.atEnd || slot.stop != Slot::Stop::none) return false;
  const auto drop = static_cast<std::size_t>(end / 8 - pendingByte_);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
  pendingByte_ += drop;
  segmentStart_ = end;
  return true;
}

// A segment that begins with a block's magic, decoded on its own into its slot, as far as the
// slot takes it and then only checked.
void Bzip2BlocksSource::decodeSegment(Slot& slot, Bzip2BlockDecoder& decoder) const {
  if (slot.kind != Slot::Kind::block || slot.stop != Slot::Stop::none) return;
  if (!decoder.start(slot.in.data(), slot.in.size(), slot.startBit % 8, slot.endBit - slot.startBit,
                     slot.level, !slot.atEnd)) {
    return;
  }
  if (slot.out.size() < kSlotOut) slot.out.resize(kSlotOut);
  slot.result = decoder.decode(slot.out.data(), slot.out.size(), slot.outSize);
  slot.fits = slot.result != Bzip2BlockDecoder::Step::more;
  if (!slot.fits) slot.result = decoder.check();
}

}  // namespace keydist
