// Reading is sequential and done under the ring's lock, each block read straight into its slot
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
  std::vector<Block> blocks;     // the whole blocks read, in file order
  std::size_t filled = 0;        // bytes read into `in`: the blocks, then any bytes after them
  std::uint64_t firstBlock = 0;  // blocks of the file before this batch
  std::uint64_t fileOffset = 0;  // where in the file `in` begins
  Stop stop = Stop::none;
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

// Two slots a worker and two more, as many as the budget takes of batches of `batch` blocks.
std::size_t BgzfSource::slotsFor(unsigned workers, const BgzfSizes& sizes, std::size_t batch) {
  const std::size_t mostSlots = std::max<std::size_t>(kRingBudget / (2 * batch * kMaxBlockSize), 1);
  const std::size_t slots =
      sizes.slots ? sizes.slots : (workers == 0 ? 1 : 2 * std::size_t{workers} + 2);
  return std::clamp<std::size_t>(slots, 1, mostSlots);
}

BgzfSource::BgzfSource(ByteSource& compressed, unsigned workers, ThreadStarter& threads,
                       BgzfSizes sizes, std::size_t fallbackInputSize)
    : compressed_(compressed),
      blocksPerBatch_(
          std::clamp<std::size_t>(sizes.blocksPerBatch ? sizes.blocksPerBatch : batchFor(workers),
                                  1, kRingBudget / 2 / kMaxBlockSize / 2)),
      fallbackInputSize_(fallbackInputSize),
      ring_(slotsFor(workers, sizes, blocksPerBatch_),
            [this](Slot& slot, std::uint64_t) { return fillSlot(slot); }) {
  const std::size_t slots = ring_.size();
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, slots));
  // One allocation, left uninitialised: the pages of a slot cost memory only once it is used.
  const std::size_t batchBytes = blocksPerBatch_ * kMaxBlockSize;
  slotBytes_.reset(new char[slots * 2 * batchBytes]);
  for (std::size_t i = 0; i < slots; ++i) {
    Slot& slot = ring_.at(i);
    slot.in = slotBytes_.get() + 2 * i * batchBytes;
    slot.out = slot.in + batchBytes;
    slot.blocks.reserve(blocksPerBatch_);
  }
  // Not value-initialised either: the states are large, and ISA-L sets what it reads.
  for (unsigned i = 0; i <= workers; ++i) {
    states_.push_back(std::unique_ptr<inflate_state>(new inflate_state));
    isal_inflate_init(states_.back().get());
  }
  ring_.start(threads, workers, [this](unsigned i) {
    ring_.serve([this, i](Slot& slot) { inflateBatch(slot, *states_[i + 1]); });
  });
}

std::size_t BgzfSource::slotCount() const {
  return ring_.size();
}

BgzfSource::~BgzfSource() {
  ring_.standDown();
}

// Reads into `slot` until it holds `size` bytes; false when the file ended or failed first.
bool BgzfSource::gather(Slot& slot, std::size_t size) {
  return readUntil(compressed_, slot.in, slot.filled, size, sourceState_, offsetRead_);
}

// The next batch of whole blocks, read into `slot` under the ring's lock; false when it ended
// other than full, and nothing more is read.
bool BgzfSource::fillSlot(Slot& slot) {
  slot.firstBlock = blocksRead_;
  slot.fileOffset = offsetRead_;
  slot.blocks.clear();
  slot.filled = 0;
  slot.stop = Stop::none;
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
    return false;
  }
  return true;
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

// From the start of `block` of `slot` (or the bytes after its whole blocks) a GzipSource reads
// on: first the bytes already in this and later slots, then the rest of the file.
void BgzfSource::handOver(const Slot& slot, std::size_t block) {
  ring_.standDown();  // from here on only this thread touches the file and the slots
  const std::size_t from = block < slot.blocks.size() ? slot.blocks[block].offset
                           : slot.blocks.empty()
                               ? 0
                               : slot.blocks.back().offset + slot.blocks.back().size;
  std::vector<std::string_view> pieces;
  for (std::uint64_t batch = ring_.head(); batch < ring_.filledEnd(); ++batch) {
    const Slot& later = ring_.at(batch);
    const std::size_t start = batch == ring_.head() ? from : 0;
    pieces.emplace_back(later.in + start, later.filled - start);
  }
  replay_ = std::make_unique<ReplaySource>(std::move(pieces), compressed_, sourceState_);
  gzip_ = std::make_unique<GzipSource>(*replay_, fallbackInputSize_,
                                       GzipStart{slot.firstBlock + block, slot.fileOffset + from});
  fallbackOut_ = slot.out;
}

// The head batch's verified bytes go out from its slot in one piece; after a hand-over, the
// GzipSource's bytes from fallbackOut_.
void BgzfSource::advance() {
  if (gzip_) {
    const std::ptrdiff_t got = gzip_->read(fallbackOut_, kMaxBlockSize);
    return takeRead(fallbackOut_, got);
  }
  if (!batchHanded_) {
    // Rather than wait for its batch, this thread reads and inflates the next free one itself
    // (every batch, when there is no worker): no core sits idle while workers and it share them.
    const Slot& slot = ring_.await([this](Slot& free) { inflateBatch(free, *states_[0]); });
    batchHanded_ = true;
    piece_.set(slot.out, slot.verifiedOut);
    return;
  }
  // Everything the batch verified has gone out; what follows it decides the rest.
  const Slot& slot = ring_.headSlot();
  if (slot.verifiedBlocks < slot.blocks.size()) {
    handOver(slot, slot.verifiedBlocks);
  } else if (slot.stop == Stop::handOver) {
    handOver(slot, slot.blocks.size());
  } else if (slot.stop == Stop::end) {
    markEnded();
  } else if (slot.stop == Stop::readError) {
    markFailed();
  } else {
    ring_.release();
    batchHanded_ = false;
  }
}

int BgzfSource::error() const {
  if (gzip_) return gzip_->error();
  return failed() ? compressed_.error() : 0;
}

std::string BgzfSource::failure() const {
  if (gzip_) return gzip_->failure();
  return failed() ? compressed_.failure() : std::string();
}

}  // namespace keydist
