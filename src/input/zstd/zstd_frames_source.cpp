// Reading is sequential and done under the ring's lock, each frame read exactly (header, then each
// block header and its block), so nothing past a frame is taken from the file. Decompressing is
// done outside the lock, one context per thread. Which frame is the first not to go out whole
// depends on the bytes alone, so where the ZstdSource takes over, and what it is given, does too.
#include "input/zstd/zstd_frames_source.h"

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "common/unset_buffer.h"

namespace keydist {
namespace {

constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50;  // the low four bits vary
constexpr std::size_t kBlockSizeMax = 128 * 1024;      // what one block decompresses to at most
constexpr std::uint64_t kWindowMax = 1u << 27;         // as ZstdSource's decoder allows

}  // namespace

struct ZstdFramesSource::Slot {
  enum class Stop { none, end, handOver };
  // Grown to the largest frame met, never shrunk nor cleared: every byte is written before it
  // is read, by the reading or the decompressing.
  UnsetBuffer<char> in, out;
  std::size_t filled = 0;    // bytes of the frame read into `in`
  std::size_t outBound = 0;  // what the frame decompresses to at most
  std::size_t outSize = 0;
  std::uint64_t fileOffset = 0;  // where in the file it begins
  Stop stop = Stop::none;
  bool skippable = false;
  bool whole = false;  // decompressed and checked
};

void ZstdFramesSource::FreeContext::operator()(ZSTD_DCtx_s* context) const {
  ZSTD_freeDCtx(context);
}

ZstdFramesSource::ZstdFramesSource(ByteSource& compressed, unsigned workers, ThreadStarter& threads,
                                   std::size_t fallbackInputSize, std::size_t maxFrameOut)
    : compressed_(compressed),
      fallbackInputSize_(fallbackInputSize),
      maxFrameOut_(std::min(maxFrameOut, kMaxFrameOut)),
      ring_(workers == 0 ? 1 : std::min<std::size_t>(std::size_t{workers} + 2, kMaxSlots),
            [this](Slot& slot, std::uint64_t frame) { return readFrame(slot, frame); }) {
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, ring_.size()));
  for (unsigned i = 0; i <= workers; ++i) {
    contexts_.emplace_back(ZSTD_createDCtx());
    if (!contexts_.back()) throw std::bad_alloc();
  }
  ring_.start(threads, workers, [this](unsigned i) {
    ring_.serve([this, i](Slot& slot) { decompress(slot, contexts_[i + 1].get()); });
  });
}

ZstdFramesSource::~ZstdFramesSource() {
  ring_.standDown();
}

// Reads into `slot` until it holds `size` bytes; false when the file ended or failed first.
bool ZstdFramesSource::gather(Slot& slot, std::size_t size) {
  if (slot.in.size() < size)
    slot.in.resize(std::max(size, std::min(2 * slot.in.size(), kMaxFrameIn)));
  return readUntil(compressed_, slot.in.data(), slot.filled, size, sourceState_, offsetRead_);
}

// The file's frame number `frame`, read into `slot` under the ring's lock; false when the slot
// holds no whole frame, and nothing more is read.
bool ZstdFramesSource::readFrame(Slot& slot, std::uint64_t frame) {
  slot.fileOffset = offsetRead_;
  slot.filled = slot.outSize = 0;
  slot.whole = false;
  slot.stop = Slot::Stop::none;
  gather(slot, 1);
  if (slot.filled == 0 && sourceState_ == ReplaySource::Rest::ended && frame > 0) {
    slot.stop = Slot::Stop::end;
  } else if (frameEnd(slot) == 0) {
    slot.stop = Slot::Stop::handOver;
  }
  return slot.stop == Slot::Stop::none;
}

// Reads exactly one frame or skippable frame, block by block, and returns its size: 0 when the
// bytes are not one, or it is larger than a slot takes, or its window larger than the one reader
// allows, or the file ends or fails inside it (the ZstdSource then tells which).
std::size_t ZstdFramesSource::frameEnd(Slot& slot) {
  auto byte = [&slot](std::size_t at) { return static_cast<std::uint8_t>(slot.in[at]); };
  auto little = [&byte](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | byte(at + i);
    return value;
  };
  if (!gather(slot, 8)) return 0;
  const std::uint32_t magic = little(0, 4);
  slot.skippable = (magic & 0xFFFFFFF0u) == kSkippableMagic;
  if (slot.skippable) {
    const std::uint64_t size = 8 + std::uint64_t{little(4, 4)};
    slot.outBound = 0;
    return size <= kMaxFrameIn && gather(slot, size) ? size : 0;
  }
  if (magic != kFrameMagic) return 0;
  const std::uint8_t descriptor = byte(4);
  const bool singleSegment = (descriptor >> 5) & 1;
  const std::size_t dictionaryBytes[] = {0, 1, 2, 4};
  const std::size_t contentSizeBytes[] = {singleSegment ? 1u : 0u, 2, 4, 8};
  const std::size_t header = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 3] +
                             contentSizeBytes[descriptor >> 6];
  if (!gather(slot, header)) return 0;
  if (!singleSegment) {
    const std::uint64_t base = std::uint64_t{1} << (10 + (byte(5) >> 3));
    if (base + base / 8 * (byte(5) & 7) > kWindowMax) return 0;
  }
  std::size_t at = header, bound = 0;
  for (bool last = false; !last;) {
    if (!gather(slot, at + 3)) return 0;
    const std::uint32_t block = little(at, 3);
    const std::uint32_t type = (block >> 1) & 3, size = block >> 3;
    if (type == 3) return 0;
    last = block & 1;
    bound += type == 2 ? kBlockSizeMax : size;
    at += 3 + (type == 1 ? 1 : size);
    if (bound > maxFrameOut_ || at > kMaxFrameIn || !gather(slot, at)) return 0;
  }
  if ((descriptor >> 2) & 1) at += 4;  // the content checksum
  slot.outBound = bound;
  return at <= kMaxFrameIn && gather(slot, at) ? at : 0;
}

void ZstdFramesSource::decompress(Slot& slot, ZSTD_DCtx_s* context) const {
  if (slot.stop != Slot::Stop::none) return;
  if (slot.skippable) {
    slot.whole = true;
    return;
  }
  if (slot.out.size() < slot.outBound) slot.out.resize(slot.outBound);
  const std::size_t size =
      ZSTD_decompressDCtx(context, slot.out.data(), slot.outBound, slot.in.data(), slot.filled);
  slot.whole = !ZSTD_isError(size);
  slot.outSize = slot.whole ? size : 0;
}

// From the start of `slot`'s frame a ZstdSource reads on: first the bytes already in this and
// later slots, then the rest of the file.
void ZstdFramesSource::handOver(const Slot& slot) {
  ring_.standDown();  // from here on only this thread touches the file and the slots
  std::vector<std::string_view> pieces;
  for (std::uint64_t frame = ring_.head(); frame < ring_.filledEnd(); ++frame) {
    const Slot& later = ring_.at(frame);
    pieces.emplace_back(later.in.data(), later.filled);
  }
  replay_ = std::make_unique<ReplaySource>(std::move(pieces), compressed_, sourceState_);
  fallback_ = std::make_unique<ZstdSource>(*replay_, fallbackInputSize_,
                                           ZstdStart{ring_.head(), slot.fileOffset});
  fallbackOut_.resize(kFallbackOutSize);
}

// Frames are lent from their slots; after a hand-over, bytes come through fallbackOut_.
void ZstdFramesSource::advance() {
  if (fallback_) {
    const std::ptrdiff_t got = fallback_->read(fallbackOut_.data(), fallbackOut_.size());
    return takeRead(fallbackOut_.data(), got);
  }
  if (frameHanded_) {
    ring_.release();
    frameHanded_ = false;
  }
  // Rather than wait for its frame, this thread reads and decompresses the next free one.
  const Slot& slot = ring_.await([this](Slot& free) { decompress(free, contexts_[0].get()); });
  if (slot.stop == Slot::Stop::end) {
    markEnded();
  } else if (slot.stop == Slot::Stop::handOver || !slot.whole) {
    handOver(slot);
  } else {
    frameHanded_ = true;
    piece_.set(slot.out.data(), slot.outSize);
  }
}

std::ptrdiff_t ZstdFramesSource::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
  if (fallback_ && piece_.spent()) return fallback_->read(buffer, capacity);
  return PieceSource::read(buffer, capacity);
}

int ZstdFramesSource::error() const {
  return fallback_ ? fallback_->error() : 0;
}

std::string ZstdFramesSource::failure() const {
  return fallback_ ? fallback_->failure() : std::string();
}

}  // namespace keydist
