// zstd data whose frames are decompressed side by side. Each frame, and each skippable frame, says
// where it ends (its header, then block headers with their sizes), so whole frames can be read in
// order into a ring of slots, decompressed in one call each on any thread, and handed out strictly
// in order. Only frames of bounded size that decompress and check whole go out this way; from the
// first that is anything else (a frame too large, damage, other bytes, the end cut short) a
// ZstdSource reads the rest, so bytes and messages are those of one reader at every thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/threads.h"
#include "input/ordered_ring.h"
#include "input/piece_source.h"
#include "input/replay_source.h"
#include "input/zstd/zstd_source.h"

struct ZSTD_DCtx_s;

namespace keydist {

class ZstdFramesSource final : public PieceSource {
 public:
  // Frames larger than these, compressed or not, are read by the ZstdSource: a slot holds one of
  // each, and the ring of slots stays within kMaxSlots of them.
  static constexpr std::size_t kMaxFrameIn = 5u << 20;
  static constexpr std::size_t kMaxFrameOut = 9u << 20;
  static constexpr std::size_t kMaxSlots = 3;

  // `workers` threads are started through `threads` (0: every frame is decompressed on the
  // calling thread); when one cannot be started, those that did carry on. `maxFrameOut` makes
  // the largest frame taken smaller, for tests.
  ZstdFramesSource(ByteSource& compressed, unsigned workers, ThreadStarter& threads,
                   std::size_t fallbackInputSize = ZstdSource::kDefaultInputSize,
                   std::size_t maxFrameOut = kMaxFrameOut);
  // Stops and joins every worker, wherever the reading stands.
  ~ZstdFramesSource() override;
  ZstdFramesSource(const ZstdFramesSource&) = delete;
  ZstdFramesSource& operator=(const ZstdFramesSource&) = delete;

  // After a hand-over, once the piece in hand has gone out, the ZstdSource reads straight into
  // the caller's buffer.
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override;
  std::string failure() const override;

 private:
  struct Slot;
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  using Context = std::unique_ptr<ZSTD_DCtx_s, FreeContext>;

  bool readFrame(Slot& slot, std::uint64_t frame);
  bool gather(Slot& slot, std::size_t size);
  std::size_t frameEnd(Slot& slot);
  void decompress(Slot& slot, ZSTD_DCtx_s* context) const;
  void handOver(const Slot& slot);
  void advance() override;

  static constexpr std::size_t kFallbackOutSize = 256 * 1024;

  ByteSource& compressed_;
  const std::size_t fallbackInputSize_;
  const std::size_t maxFrameOut_;
  std::vector<Context> contexts_;  // [0] the caller's, then one per worker

  // The reading side, guarded by the ring's lock.
  std::uint64_t offsetRead_ = 0;  // compressed bytes read so far
  ReplaySource::Rest sourceState_ = ReplaySource::Rest::open;

  OrderedRing<Slot> ring_;  // a frame a slot

  // The consumer's own.
  bool frameHanded_ = false;  // the head frame's bytes are the piece, or went out
  std::unique_ptr<ReplaySource> replay_;
  std::unique_ptr<ZstdSource> fallback_;
  std::vector<char> fallbackOut_;  // what the ZstdSource's bytes are lent from
};

}  // namespace keydist
