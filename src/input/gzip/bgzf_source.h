// Bgzip (BGZF) data inflated on several threads. A bgzip file is a series of small gzip members,
// blocks that say their own size, so batches of whole blocks can be read in order and inflated
// side by side in a fixed ring of slots, then handed out strictly in order. Only blocks that are
// exactly BGZF and inflate and check whole go out this way; from the first block that is anything
// else, the rest of the file is read by a GzipSource, so what comes out, and every message, is
// that of one reader whatever the number of threads or the size of the slots.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_io.h"
#include "common/handed_piece.h"
#include "common/threads.h"
#include "input/gzip/bgzf_header.h"
#include "input/gzip/gzip_source.h"
#include "input/replay_source.h"

struct inflate_state;

namespace keydist {

// How a BgzfSource lays out its ring of slots; tests make them tiny.
struct BgzfSizes {
  std::size_t slots = 0;           // 0: two per worker and two more, within the ring's budget
  std::size_t blocksPerBatch = 0;  // blocks read and inflated together in one slot; 0: four,
                                   // fewer for many workers, within the ring's budget
};

class BgzfSource final : public ByteSource {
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

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  bool lends() const override { return true; }
  std::ptrdiff_t lend(const char*& bytes) override;
  int error() const override;
  std::string failure() const override;

  // The threads that were started, and the slots of the ring.
  std::size_t workerCount() const { return started_; }
  std::size_t slotCount() const;

 private:
  struct Slot;
  static std::size_t batchFor(unsigned workers);
  // How the reading of a batch ended: after a full batch, at a clean end of the file, at the
  // start of a block that is not whole BGZF (the slot holds its first bytes), at a read error.
  enum class Stop { none, end, handOver, readError };
  enum class Mode { blocks, gzip, ended, failed };

  void work(inflate_state& state);
  bool produceBatch(std::unique_lock<std::mutex>& lock, inflate_state& state);
  void fillSlot(Slot& slot);
  bool gather(Slot& slot, std::size_t size);
  void inflateBatch(Slot& slot, inflate_state& state);
  Slot& awaitBatch();
  void releaseBatch();
  void handOver(const Slot& slot, std::size_t block);
  void stopWorkers();
  std::ptrdiff_t nextPiece();

  ByteSource& compressed_;
  const std::size_t blocksPerBatch_;
  const std::size_t fallbackInputSize_;
  std::unique_ptr<char[]> ring_;  // every slot's bytes
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<inflate_state>> states_;  // [0] the caller's, then one per worker
  std::vector<std::thread> threads_;
  std::size_t started_ = 0;

  // Guarded by mutex_: the reading side, the slots' states and the consumer's batch.
  std::mutex mutex_;
  std::condition_variable slotFreed_;  // workers wait here for a free slot (or to stop)
  std::condition_variable slotReady_;  // the consumer waits here for its batch
  std::uint64_t nextBatch_ = 0;        // the batch the next reader fills
  std::uint64_t consumerBatch_ = 0;    // the batch the consumer hands out or waits for
  std::uint64_t blocksRead_ = 0;       // whole blocks read so far
  std::uint64_t offsetRead_ = 0;       // compressed bytes read so far
  ReplaySource::Rest sourceState_ = ReplaySource::Rest::open;
  bool readerStopped_ = false;  // a batch ended other than full: nothing more is read
  bool stopping_ = false;       // workers are to finish their batch and leave

  // The consumer's own.
  Mode mode_ = Mode::blocks;
  bool batchHanded_ = false;  // the current batch's inflated bytes have gone out
  HandedPiece piece_;         // bytes being handed out, in a slot or fallbackOut_
  std::unique_ptr<ReplaySource> replay_;
  std::unique_ptr<GzipSource> gzip_;  // reads on from the first block that is not whole BGZF
  char* fallbackOut_ = nullptr;       // kMaxBlockSize bytes of a slot no longer needed
};

}  // namespace keydist
