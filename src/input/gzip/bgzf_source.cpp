// Reading is sequential and done under the one mutex, each block read straight into its slot
// (first its header, then exactly the rest of it), so nothing past a block is ever taken from the
// file and no bytes wait anywhere but in the slots. Inflating is done outside the lock, one
// reusable inflate state per thread. Which block is the first that does not verify depends on
// the bytes alone, so where the GzipSource takes over, and what it is given, does too.
#include "input/gzip/bgzf_source.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/gzip/bgzf_header.h"

namespace keydist {

struct BgzfSource::Slot {
  struct Block {
    std::size_t offset, size;  // in `in`
  };
  char* in = nullptr;  // blocksPerBatch_ * kMaxBlockSize bytes of the ring each, never cleared
  char* out = nullptr;
  std::vector<Block> blocks;  // the whole blocks read, in file order
  std::size_t filled = 0;     // bytes read into `in`: the blocks, then any bytes after them
  std::uint64_t batch = 0;
  std::uint64_t firstBlock = 0;  // blocks of the file before this batch
  std::uint64_t fileOffset = 0;  // where in the file `in` begins
  Stop stop = Stop::none;
  bool ready = false;              // read and inflated; the consumer may hand it out
  std::size_t verifiedBlocks = 0;  // the leading blocks that inflated and checked whole
  std::size_t verifiedOut = 0;     // their inflated bytes, one after another in `out`
};

// Four blocks a batch while two slots a worker fit the budget that way: fewer hand-overs. With
// many workers, smaller batches, so that more of them find a slot to fill.
std::size_t BgzfSource::batchFor(unsigned workers) {
  const std::size_t slots = 2 * std::size_t{workers} + 2;
  for (std::size_t blocks : {8, 4, 2}) {
    if (slots * 2 * blocks * kMaxBlockSize <= kRingBudget) return blocks;
  }
  return 1;
}

BgzfSource::BgzfSource(ByteSource& compressed, unsigned workers, ThreadStarter& threads,
                       BgzfSizes sizes, std::size_t fallbackInputSize)
    : compressed_(compressed),
      blocksPerBatch_(
          std::clamp<std::size_t>(sizes.blocksPerBatch ? sizes.blocksPerBatch : batchFor(workers),
                                  1, kRingBudget / 2 / kMaxBlockSize / 2)),
      fallbackInputSize_(fallbackInputSize) {
  const std::size_t slotBytes = 2 * blocksPerBatch_ * kMaxBlockSize;
  const std::size_t mostSlots = std::max<std::size_t>(kRingBudget / slotBytes, 1);
  std::size_t slots = sizes.slots ? sizes.slots : (workers == 0 ? 1 : 2 * std::size_t{workers} + 2);
  slots = std::clamp<std::size_t>(slots, 1, mostSlots);
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, slots));
  // One allocation, left uninitialised: the pages of a slot cost memory only once it is used.
  const std::size_t batchBytes = blocksPerBatch_ * kMaxBlockSize;
  ring_.reset(new char[slots * 2 * batchBytes]);
  slots_.resize(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    slots_[i].in = ring_.get() + 2 * i * batchBytes;
    slots_[i].out = slots_[i].in + batchBytes;
    slots_[i].blocks.reserve(blocksPerBatch_);
  }
  // Not value-initialised either: the states are large, and ISA-L sets what it reads.
  for (unsigned i = 0; i <= workers; ++i) {
    states_.push_back(std::unique_ptr<inflate_state>(new inflate_state));
    isal_inflate_init(states_.back().get());
  }
  startWorkers(
      threads, workers, threads_, [this](unsigned i) { work(*states_[i + 1]); },
      [this] { stopWorkers(); });
  started_ = threads_.size();
}

std::size_t BgzfSource::slotCount() const {
  return slots_.size();
}

BgzfSource::~BgzfSource() {
  stopWorkers();
}

void BgzfSource::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  slotFreed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void BgzfSource::work(inflate_state& state) {
  std::unique_lock lock(mutex_);
  for (;;) {
    slotFreed_.wait(lock, [this] {
      return stopping_ || readerStopped_ || nextBatch_ < consumerBatch_ + slots_.size();
    });
    if (!produceBatch(lock, state)) return;
  }
}

// Called with `lock` on mutex_ held: reads the next batch into its slot and inflates it, letting
// the lock go meanwhile. False when there is none to take: the ring is full, or reading is over.
bool BgzfSource::produceBatch(std::unique_lock<std::mutex>& lock, inflate_state& state) {
  if (stopping_ || readerStopped_ || nextBatch_ >= consumerBatch_ + slots_.size()) return false;
  Slot& slot = slots_[nextBatch_ % slots_.size()];
  fillSlot(slot);
  lock.unlock();
  inflateBatch(slot, state);
  lock.lock();
  slot.ready = true;
  slotReady_.notify_all();
  return true;
}

// Reads into `slot` until it holds `size` bytes; false when the file ended or failed first.
bool BgzfSource::gather(Slot& slot, std::size_t size) {
  return readUntil(compressed_, slot.in, slot.filled, size, sourceState_, offsetRead_);
}

// The next batch of whole blocks, read into `slot`; called with mutex_ held.
void BgzfSource::fillSlot(Slot& slot) {
  slot.batch = nextBatch_++;
  slot.firstBlock = blocksRead_;
  slot.fileOffset = offsetRead_;
  slot.blocks.clear();
  slot.filled = 0;
  slot.stop = Stop::none;
  slot.ready = false;
  while (slot.blocks.size() < blocksPerBatch_) {
    const std::size_t at = slot.filled;
    gather(slot, at + kBgzfHeaderSize);
    const BgzfHeader header = lookAtBgzfHeader(slot.in + at, slot.filled - at);
    const bool failed = sourceState_ == ReplaySource::Rest::failed;
    if (header == BgzfHeader::partial && slot.filled == at && !failed) {
      // A clean end between blocks; a file with no block at all is the GzipSource's to tell.
      slot.stop = blocksRead_ > 0 ? Stop::end : Stop::handOver;
    } else if (header != BgzfHeader::bgzf) {
      slot.stop = header == BgzfHeader::partial && failed ? Stop::readError : Stop::handOver;
    } else if (const std::size_t size = bgzfBlockSize(slot.in + at); !gather(slot, at + size)) {
      slot.stop = sourceState_ == ReplaySource::Rest::failed ? Stop::readError : Stop::handOver;
    } else {
      slot.blocks.push_back({at, size});
      ++blocksRead_;
      continue;
    }
    readerStopped_ = true;
    slotFreed_.notify_all();
    return;
  }
}

// Inflates the slot's blocks one after another into `out`, up to the first that is not whole:
// its deflate data must end exactly where its size says and its CRC-32 and length must match.
void BgzfSource::inflateBatch(Slot& slot, inflate_state& state) {
  std::size_t out = 0, verified = 0;
  for (const Slot::Block& block : slot.blocks) {
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_GZIP;
    state.next_in = reinterpret_cast<std::uint8_t*>(slot.in + block.offset);
    state.avail_in = static_cast<std::uint32_t>(block.size);
    state.next_out = reinterpret_cast<std::uint8_t*>(slot.out + out);
    state.avail_out = kMaxBlockSize;
    const int result = isal_inflate(&state);
    if (result != ISAL_DECOMP_OK || state.block_state != ISAL_BLOCK_FINISH || state.avail_in != 0) {
      break;
    }
    out += kMaxBlockSize - state.avail_out;
    ++verified;
  }
  slot.verifiedBlocks = verified;
  slot.verifiedOut = out;
}

// The consumer's batch, read and inflated. Rather than wait for it, the consumer reads and
// inflates the next free batch itself, as a worker would (every batch, when there is none): the
// calling thread is one more inflater, and no core sits idle while workers and it share them.
BgzfSource::Slot& BgzfSource::awaitBatch() {
  Slot& slot = slots_[consumerBatch_ % slots_.size()];
  std::unique_lock lock(mutex_);
  while (!(slot.ready && slot.batch == consumerBatch_)) {
    if (!produceBatch(lock, *states_[0])) slotReady_.wait(lock);
  }
  return slot;
}

void BgzfSource::releaseBatch() {
  {
    std::lock_guard lock(mutex_);
    slots_[consumerBatch_ % slots_.size()].ready = false;
    ++consumerBatch_;
    batchHanded_ = false;
  }
  slotFreed_.notify_all();
}

// From the start of `block` of `slot` (or the bytes after its whole blocks) a GzipSource reads
// on: first the bytes already in this and later slots, then the rest of the file.
void BgzfSource::handOver(const Slot& slot, std::size_t block) {
  stopWorkers();  // from here on only this thread touches the file and the slots
  const std::size_t from = block < slot.blocks.size() ? slot.blocks[block].offset
                           : slot.blocks.empty()
                               ? 0
                               : slot.blocks.back().offset + slot.blocks.back().size;
  std::vector<std::string_view> pieces;
  for (std::uint64_t batch = slot.batch; batch < nextBatch_; ++batch) {
    const Slot& later = slots_[batch % slots_.size()];
    const std::size_t start = batch == slot.batch ? from : 0;
    pieces.emplace_back(later.in + start, later.filled - start);
  }
  replay_ = std::make_unique<ReplaySource>(std::move(pieces), compressed_, sourceState_);
  gzip_ = std::make_unique<GzipSource>(*replay_, fallbackInputSize_,
                                       GzipStart{slot.firstBlock + block, slot.fileOffset + from});
  fallbackOut_ = slot.out;
  mode_ = Mode::gzip;
}

// Makes the next bytes to hand out the current piece: their number, 0 at the end, -1 on failure.
std::ptrdiff_t BgzfSource::nextPiece() {
  piece_.clear();
  for (;;) {
    switch (mode_) {
      case Mode::ended:
        return 0;
      case Mode::failed:
        return -1;
      case Mode::gzip: {
        std::ptrdiff_t got = gzip_->read(fallbackOut_, kMaxBlockSize);
        if (got == 0) mode_ = Mode::ended;
        if (got < 0) mode_ = Mode::failed;
        if (got <= 0) return got;
        piece_.set(fallbackOut_, static_cast<std::size_t>(got));
        return got;
      }
      case Mode::blocks:
        break;
    }
    if (!batchHanded_) {
      const Slot& slot = awaitBatch();
      batchHanded_ = true;
      if (slot.verifiedOut > 0) {
        piece_.set(slot.out, slot.verifiedOut);
        return static_cast<std::ptrdiff_t>(slot.verifiedOut);
      }
    }
    // Everything the batch verified has gone out; what follows it decides the rest.
    const Slot& slot = slots_[consumerBatch_ % slots_.size()];
    if (slot.verifiedBlocks < slot.blocks.size()) {
      handOver(slot, slot.verifiedBlocks);
    } else if (slot.stop == Stop::handOver) {
      handOver(slot, slot.blocks.size());
    } else if (slot.stop == Stop::end) {
      mode_ = Mode::ended;
    } else if (slot.stop == Stop::readError) {
      mode_ = Mode::failed;
    } else {
      releaseBatch();
    }
  }
}

std::ptrdiff_t BgzfSource::read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return mode_ == Mode::failed ? -1 : 0;
  if (piece_.spent()) {
    std::ptrdiff_t got = nextPiece();
    if (got <= 0) return got;
  }
  return static_cast<std::ptrdiff_t>(piece_.copyTo(buffer, capacity));
}

std::ptrdiff_t BgzfSource::lend(const char*& bytes) {
  if (piece_.spent()) {
    std::ptrdiff_t got = nextPiece();
    if (got <= 0) return got;
  }
  return static_cast<std::ptrdiff_t>(piece_.lend(bytes));
}

int BgzfSource::error() const {
  if (gzip_) return gzip_->error();
  return mode_ == Mode::failed ? compressed_.error() : 0;
}

std::string BgzfSource::failure() const {
  if (gzip_) return gzip_->failure();
  return mode_ == Mode::failed ? compressed_.failure() : std::string();
}

}  // namespace keydist
