// bzip2 data whose blocks are decoded side by side. The compressed bits are cut, ahead of the
// decoding, at every place either 48-bit magic (a block's, a stream's end) begins, at any bit
// position; the segments between go into a ring of slots, and those that begin with a block's
// magic are decoded on any thread, each on its own. The consumer takes the segments in order
// and trusts a segment's start only when the block before it decoded whole exactly up to it: a
// magic met inside a block's data fails that decoding, and the block is then decoded again with
// the segments after it until it ends where one begins. Stream headers, end markers and the
// streams' combined CRCs are checked there too, so bytes and messages depend on the bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/threads.h"
#include "input/bzip2/bzip2_block.h"
#include "input/bzip2/bzip2_decoder.h"
#include "input/compressed_input.h"
#include "input/ordered_ring.h"
#include "input/piece_source.h"
#include "input/replay_source.h"

namespace keydist {

class Bzip2BlocksSource final : public PieceSource {
 public:
  // A block's bytes are decoded into its slot up to this many; a larger one (long runs of one
  // letter) is decoded again on the consumer, a piece at a time.
  static constexpr std::size_t kSlotOut = 4u << 20;
  // No block of bzip2 is this long compressed: a segment that grows so far holds no block end.
  static constexpr std::size_t kMaxSegment = 4u << 20;
  static constexpr std::size_t kMaxSlots = 6;

  // `workers` threads are started through `threads` (0: every block is decoded on the calling
  // thread); when one cannot be started, those that did carry on.
  Bzip2BlocksSource(ByteSource& compressed, unsigned workers, ThreadStarter& threads,
                    std::size_t readSize = 256 * 1024);
  // Stops and joins every worker, wherever the reading stands.
  ~Bzip2BlocksSource() override;
  Bzip2BlocksSource(const Bzip2BlocksSource&) = delete;
  Bzip2BlocksSource& operator=(const Bzip2BlocksSource&) = delete;

  int error() const override { return fault_.error(compressed_); }
  std::string failure() const override { return fault_.describe(compressed_, "bzip2", "stream"); }

 private:
  struct Slot;
  enum class Mode { segments, slotBytes, streaming };

  bool readSegment(Slot& slot, std::uint64_t segment);
  void decodeSegment(Slot& slot, Bzip2BlockDecoder& decoder) const;
  Slot& awaitSegment();

  void advance() override;
  bool takeSegment();
  bool beginStream(const Slot& slot, std::size_t at, bool first);
  bool endStream(const Slot& slot);
  bool takeBlock(Slot& slot);
  bool mergeBlock(Slot& slot);
  bool fail(DecodeFault::Kind kind, std::uint64_t offset, std::string reason = {});

  ByteSource& compressed_;
  const std::size_t readSize_;

  // The reading side, guarded by the ring's lock.
  std::vector<std::uint8_t> pending_;  // the file's bytes from the current segment's first on
  std::vector<char> readBuffer_;
  std::uint64_t pendingByte_ = 0;   // the file offset of pending_[0]
  std::uint64_t segmentStart_ = 0;  // in bits, from the file's start
  std::uint64_t searched_ = 0;      // bits before this hold no magic after segmentStart_
  std::uint64_t bitsRead_ = 0;
  char level_ = '9';  // the block size the last stream header seen gives
  ReplaySource::Rest sourceState_ = ReplaySource::Rest::open;

  OrderedRing<Slot> ring_;  // a segment a slot

  // The consumer's own.
  Mode mode_ = Mode::segments;
  std::uint64_t stream_ = 0;  // streams begun so far
  bool inStream_ = false;
  char streamLevel_ = '9';
  std::uint32_t combinedCrc_ = 0;
  bool holdingSlot_ = false;  // the streaming block's bytes are the current slot's
  std::vector<std::uint8_t> merged_;
  Bzip2BlockDecoder decoder_;  // the consumer thread's
  std::vector<char> streamOut_;
  DecodeFault fault_;
};

}  // namespace keydist
