// Bases are decoded by the unpacking kernel chosen at construction, straight into the caller's
// buffer; N blocks and mask blocks are then laid over the bases just written a run at a
// time. The layout checks every field again while reading, so a file changed after check() is
// still never read past its end and never trusted.
#include "input/two_bit/two_bit_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keydist {

bool startsWithTwoBitSignature(const char* bytes, std::size_t size) {
  if (size < 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  const std::uint32_t little = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
  const std::uint32_t big = b[3] | b[2] << 8 | b[1] << 16 | std::uint32_t{b[0]} << 24;
  return little == twobit::kSignature || big == twobit::kSignature;
}

TwoBitSource::TwoBitSource(PositionedFile& file, std::size_t readSize, twobit::Unpack unpack,
                           twobit::CheckSharing sharing)
    : file_(file),
      readSize_(readSize),
      unpack_(unpack),
      sharing_(sharing),
      bases_(file, readSize),
      layout_(file, std::min(readSize, kListReadSize), bases_),
      nBlocks_(file, std::min(readSize, kListReadSize)),
      maskBlocks_(file, std::min(readSize, kListReadSize)) {}

TwoBitSource::TwoBitSource(PositionedFile& file, const TwoBitSource& checked)
    : TwoBitSource(file, checked.readSize_, checked.unpack_) {
  layout_.startAtMeeting(checked.layout_);
  stage_ = Stage::nextSequence;
}

bool TwoBitSource::fail() {
  if (stage_ != Stage::failed && layout_.faulty()) {
    readFailed_ = layout_.readFailed();
    damage_ = layout_.damage();
  }
  stage_ = Stage::failed;
  return false;
}

bool TwoBitSource::check() {
  if (stage_ != Stage::unchecked) return stage_ != Stage::failed;
  if (!layout_.readHeaderAndIndex()) return fail();
  std::unique_ptr<twobit::HelperCheck> helper = startHelper();
  if (helper) layout_.endAfter(layout_.meeting());
  const bool whole =
      twobit::checkRecords(layout_, record_, nBlocks_, maskBlocks_, &textBeforeMeeting_);
  if (helper) helper->wait();
  // A fault in the caller's share comes first in index order, whatever the helper found.
  if (!whole) return fail();
  if (helper && helper->layout().faulty()) return failAsHelper(*helper);
  layout_.rewind();
  stage_ = Stage::nextSequence;
  return true;
}

std::unique_ptr<twobit::HelperCheck> TwoBitSource::startHelper() {
  if (sharing_.threads == nullptr ||
      layout_.sequenceCount() < std::max(sharing_.fromSequences, 2u)) {
    return nullptr;
  }
  std::unique_ptr<PositionedFile> reader = file_.anotherReader();
  if (!reader) return nullptr;
  auto helper = std::make_unique<twobit::HelperCheck>(std::move(reader), readSize_,
                                                      std::min(readSize_, kListReadSize));
  if (!helper->start(layout_, *sharing_.threads)) return nullptr;
  return helper;
}

// The helper's fault is told as the file's own would be: a read error by the system's reason.
bool TwoBitSource::failAsHelper(const twobit::HelperCheck& helper) {
  stage_ = Stage::failed;
  readFailed_ = false;
  if (helper.layout().readFailed()) {
    damage_ = helper.reader().failure();
    damageError_ = helper.reader().error() != 0 ? helper.reader().error() : EIO;
  } else {
    damage_ = helper.layout().damage();
  }
  return false;
}

int TwoBitSource::error() const {
  if (stage_ != Stage::failed) return 0;
  return readFailed_ ? file_.error() : damageError_;
}

std::string TwoBitSource::failure() const {
  if (stage_ != Stage::failed) return {};
  return readFailed_ ? file_.failure() : damage_;
}

std::ptrdiff_t TwoBitSource::read(char* buffer, std::size_t capacity) {
  if (stage_ == Stage::unchecked) check();
  std::size_t done = 0;
  while (done < capacity) {
    switch (stage_) {
      case Stage::unchecked:
      case Stage::failed:
        // Text already written in this call is handed out; the next call reports the fault.
        return done > 0 ? static_cast<std::ptrdiff_t>(done) : -1;
      case Stage::ended:
        return static_cast<std::ptrdiff_t>(done);
      case Stage::nextSequence:
        if (startSequence()) {
          stage_ = Stage::headerLine;
        } else if (layout_.faulty()) {
          fail();
        } else {
          stage_ = Stage::ended;
        }
        break;
      case Stage::headerLine: {
        std::size_t n = std::min(capacity - done, headerSize_ - headerAt_);
        std::memcpy(buffer + done, headerLine_ + headerAt_, n);
        done += n;
        headerAt_ += n;
        if (headerAt_ == headerSize_)
          stage_ = record_.dnaSize > 0 ? Stage::bases : Stage::nextSequence;
        break;
      }
      case Stage::bases: {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(capacity - done, record_.dnaSize - position_));
        if (!writeBases(buffer + done, n)) break;
        done += n;
        position_ += n;
        if (position_ == record_.dnaSize) stage_ = Stage::lineEnd;
        break;
      }
      case Stage::lineEnd:
        buffer[done++] = '\n';
        stage_ = Stage::nextSequence;
        break;
    }
  }
  return static_cast<std::ptrdiff_t>(done);
}

// The next sequence's header line, its first N and mask blocks ready. False at the end or on a
// fault.
bool TwoBitSource::startSequence() {
  if (!layout_.nextSequence(record_)) return false;
  headerLine_[0] = '>';
  twobit::copyName(headerLine_ + 1, record_.name, record_.nameSize);
  headerLine_[record_.nameSize + 1] = '\n';
  headerSize_ = record_.nameSize + 2;
  headerAt_ = 0;
  position_ = 0;
  layout_.startBlocks(nBlocks_, record_, true);
  layout_.startBlocks(maskBlocks_, record_, false);
  nBlockReady_ = layout_.nextBlock(nBlocks_, record_);
  maskBlockReady_ = !layout_.faulty() && layout_.nextBlock(maskBlocks_, record_);
  return !layout_.faulty();
}

// Bases [position_, position_ + count) into `out`, all or (on a fault) none.
bool TwoBitSource::writeBases(char* out, std::size_t count) {
  if (!decode(out, count)) return fail();
  // N first, so that an N inside a mask block becomes "n".
  if (!applyBlocks(nBlocks_, nBlockReady_, out, count,
                   [](char* from, std::size_t n) { std::memset(from, 'N', n); })) {
    return fail();
  }
  if (!applyBlocks(maskBlocks_, maskBlockReady_, out, count, [](char* from, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) from[i] = static_cast<char>(from[i] | 0x20);
      })) {
    return fail();
  }
  return true;
}

bool TwoBitSource::decode(char* out, std::size_t count) {
  std::uint64_t position = position_;
  while (count > 0) {
    bases_.seek(record_.packedBases + position / 4);
    twobit::FileCursor::Got got = bases_.fill();
    if (got == twobit::FileCursor::Got::readError) {
      readFailed_ = true;
      return false;
    }
    if (got == twobit::FileCursor::Got::end) {
      damage_ = "damaged 2bit file: it ends inside the bases of sequence " +
                std::to_string(record_.number) + " (it changed while it was read)";
      return false;
    }
    const std::uint8_t* packed = bases_.data();
    const std::size_t skip = position % 4;
    if (skip != 0 || count < 4) {
      // A byte shared with the bases before or after this call.
      const std::size_t n = std::min(4 - skip, count);
      char letters[4];
      unpack_(packed, 1, letters);
      std::memcpy(out, letters + skip, n);
      out += n;
      position += n;
      count -= n;
      continue;
    }
    const std::size_t whole = std::min(bases_.available(), count / 4);
    unpack_(packed, whole, out);
    out += 4 * whole;
    position += 4 * whole;
    count -= 4 * whole;
  }
  return true;
}

template <typename Apply>
bool TwoBitSource::applyBlocks(twobit::BlockList& list, bool& ready, char* out, std::size_t count,
                               Apply apply) {
  const std::uint64_t stop = position_ + count;
  while (ready && list.begin < stop) {
    const std::uint64_t from = std::max(list.begin, position_), to = std::min(list.end, stop);
    if (from < to) apply(out + (from - position_), static_cast<std::size_t>(to - from));
    if (list.end > stop) break;
    ready = layout_.nextBlock(list, record_);
    if (layout_.faulty()) return false;
  }
  return true;
}

}  // namespace keydist
