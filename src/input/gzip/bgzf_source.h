// Bgzip (BGZF) data inflated on several threads. A bgzip file is a series of small gzip members,
// blocks that say their own size, so batches of whole blocks can be read in order and inflated
// side by side in a fixed ring of slots, then handed out strictly in order. Only blocks that are
// exactly BGZF and inflate and check whole go out this way; from the first block that is anything
// else, the rest of the file is read by a GzipSource, so what comes out, and every message, is
// that of one reader whatever the number of threads or the size of the slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/threads.h"
#include "input/gzip/bgzf_header.h"
#include "input/gzip/gzip_source.h"
#include "input/ordered_ring.h"
#include "input/piece_source.h"
#include "input/replay_source.h"

struct inflate_state;

namespace keydist {

// How a BgzfSource lays out its ring of slots; tests make them tiny.
struct BgzfSizes {
  std::size_t slots = 0;           // 0: two per worker and two more, within the ring's budget
  std::size_t blocksPerBatch = 0;  // blocks read and inflated together in one slot; 0: four,
                                   // fewer for many workers, within the ring's budget
};

class BgzfSource final : public PieceSource {
 public:
  // A block's compressed bytes, and its inflated ones, are at most this many.
  static constexpr std::size_t kMaxBlockSize = 65536;
  // The ring of slots never takes more than this, whatever the number of threads.
  // With the row workers' pool and the rest of the program it keeps a run under 16 MiB.
  static constexpr std::size_t kRingBudget = 6u << 20;

  // `workers` threads are started through `threads` (0: all the work is done on the calling
  // thread, inside read() and lend()); when one cannot be started, those that did carry on.
  // `fallbackInputSize` is the input buffer of the GzipSource that takes over, if one does.
  BgzfSource(ByteSource& compressed, unsigned workers, ThreadStarter& threads, BgzfSizes sizes = {},
             std::size_t fallbackInputSize = GzipSource::kDefaultInputSize);
  // Stops and joins every worker, wherever the reading stands.
  ~BgzfSource() override;
  BgzfSource(const BgzfSource&) = delete;
  BgzfSource& operator=(const BgzfSource&) = delete;

  int error() const override;
  std::string failure() const override;

  // The threads that were started, and the slots of the ring.
  std::size_t workerCount() const { return ring_.workerCount(); }
  std::size_t slotCount() const;

 private:
  struct Slot;
  static std::size_t batchFor(unsigned workers);
  static std::size_t slotsFor(unsigned workers, const BgzfSizes& sizes, std::size_t batch);
  // How the reading of a batch ended: after a full batch, at a clean end of the file, at the
  // start of a block that is not whole BGZF (the slot holds its first bytes), at a read error.
  enum class Stop { none, end, handOver, readError };

  bool fillSlot(Slot& slot);
  bool gather(Slot& slot, std::size_t size);
  void inflateBatch(Slot& slot, inflate_state& state);
  void handOver(const Slot& slot, std::size_t block);
  void advance() override;

  ByteSource& compressed_;
  const std::size_t blocksPerBatch_;
  const std::size_t fallbackInputSize_;
  std::unique_ptr<char[]> slotBytes_;                   // every slot's bytes, in one allocation
  std::vector<std::unique_ptr<inflate_state>> states_;  // [0] the caller's, then one per worker

  // The reading side, guarded by the ring's lock.
  std::uint64_t blocksRead_ = 0;  // whole blocks read so far
  std::uint64_t offsetRead_ = 0;  // compressed bytes read so far
  ReplaySource::Rest sourceState_ = ReplaySource::Rest::open;

  OrderedRing<Slot> ring_;  // a batch of blocks a slot

  // The consumer's own.
  bool batchHanded_ = false;  // the head batch's verified bytes are the piece, or went out
  std::unique_ptr<ReplaySource> replay_;
  std::unique_ptr<GzipSource> gzip_;  // reads on from the first block that is not whole BGZF
  char* fallbackOut_ = nullptr;       // kMaxBlockSize bytes of a slot no longer needed
};

}  // namespace keydist
