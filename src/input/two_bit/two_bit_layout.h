// How a 2bit genome file is laid out and read: its header, the index of sequence names and record
// offsets, and each sequence's record (sizes, N blocks, mask blocks, packed bases). Every field is
// checked against the file's size and the fields before it as it is read, so no count or offset
// is trusted, and nothing is kept beyond one index entry, one record header and one block per list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_io.h"

namespace keydist::twobit {

inline constexpr std::uint32_t kSignature = 0x1A412743;
inline constexpr std::size_t kHeaderSize = 16;

// A window over the file that moves forward with the reader: a seek inside the window costs
// nothing, one outside it reads a whole buffer from there on, or copies it from the window of the
// cursor it shares with when that one holds the offset (small records lie inside one window, so
// their header and blocks then cost no read of their own).
class FileCursor {
 public:
  enum class Got { bytes, end, readError };

  FileCursor(PositionedFile& file, std::size_t bufferSize);

  // `other` (or none) outlives this cursor or is unshared first.
  void shareWith(const FileCursor* other) { shared_ = other; }
  // Moves to `offset`, for bytes up to `end`: no more than those are copied from the shared
  // window (a read from the file still fills the whole buffer, to serve the parts that follow).
  void seek(std::uint64_t offset, std::uint64_t end = ~std::uint64_t{0}) {
    offset_ = offset;
    end_ = end;
  }
  std::uint64_t offset() const { return offset_; }
  // Makes bytes at offset() ready in data(): `bytes` with available() > 0, or why not.
  Got fill();
  const std::uint8_t* data() const { return buffer_.data() + (offset_ - windowStart_); }
  std::size_t available() const;
  void advance(std::size_t size) { offset_ += size; }
  // Copies `size` bytes from offset() into `into` and moves past them. Inline for the usual
  // case, a few bytes inside the window, as records are read by the million.
  Got take(void* into, std::size_t size) {
    if (!holds(offset_) || size > available()) return takeAcross(into, size);
    std::memcpy(into, data(), size);
    advance(size);
    return Got::bytes;
  }

 private:
  Got takeAcross(void* into, std::size_t size);
  bool holds(std::uint64_t offset) const {
    return offset >= windowStart_ && offset - windowStart_ < windowSize_;
  }

  PositionedFile& file_;
  const FileCursor* shared_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t windowStart_ = 0;  // the file offset of buffer_[0]
  std::size_t windowSize_ = 0;     // bytes of buffer_ that hold file bytes
  std::uint64_t offset_ = 0;
  std::uint64_t end_ = ~std::uint64_t{0};
};

// One sequence as its index entry and record header place it. Offsets are file offsets.
struct SequenceRecord {
  std::uint32_t number = 0;  // counted from 1 in index order
  std::size_t nameSize = 0;
  char name[255] = {};
  std::uint64_t offset = 0;  // the record's first byte
  std::uint32_t dnaSize = 0;
  std::uint32_t nBlockCount = 0, maskBlockCount = 0;
  std::uint64_t nBlockStarts = 0, maskBlockStarts = 0;  // each list's sizes follow its starts
  std::uint64_t packedBases = 0;
  std::uint64_t end() const { return packedBases + (std::uint64_t{dnaSize} + 3) / 4; }
};

// The blocks of one list (N or mask) of one sequence, read one at a time in file order.
struct BlockList {
  BlockList(PositionedFile& file, std::size_t bufferSize)
      : starts(file, bufferSize), sizes(file, bufferSize) {}
  void shareWith(const FileCursor* cursor) {
    starts.shareWith(cursor);
    sizes.shareWith(cursor);
  }

  const char* kind = "";
  std::uint32_t count = 0;
  std::uint32_t taken = 0;           // blocks read so far; the current one is number `taken`
  std::uint64_t begin = 0, end = 0;  // the current block's bases, [begin, end), within dnaSize
  FileCursor starts, sizes;
};

// Reads the file's parts in order and says what is wrong with them, as one line naming the part.
class Layout {
 public:
  Layout(PositionedFile& file, std::size_t bufferSize);

  // The header, then the whole index once (names, that it lies inside the file); false on a fault.
  bool readHeaderAndIndex();
  // Back to the first sequence of the index.
  void rewind();
  // The next sequence's index entry and record header. False at the end of the index (no fault)
  // or on a fault. Records must follow the index and each other without overlap, in index order.
  bool nextSequence(SequenceRecord& record);
  // Lets the record headers and block lists take their bytes from `cursor`'s window (or none).
  void shareWith(const FileCursor* cursor) { records_.shareWith(cursor); }
  // Starts `list` on the record's N blocks (`nBlocks`) or mask blocks.
  void startBlocks(BlockList& list, const SequenceRecord& record, bool nBlocks);
  // Moves `list` to its next block: false when none is left (no fault) or on a fault. Blocks must
  // be in order, apart, and inside the sequence.
  bool nextBlock(BlockList& list, const SequenceRecord& record);

  const FileCursor& records() const { return records_; }
  bool faulty() const { return faulty_; }
  // A read failed: the file's own error() and failure() tell why. Otherwise damage() does.
  bool readFailed() const { return readFailed_; }
  const std::string& damage() const { return damage_; }

 private:
  std::uint32_t word(const std::uint8_t* bytes) const;
  bool readIndexEntry(SequenceRecord& record);
  bool readRecordHeader(SequenceRecord& record);
  // True when `got` brought the bytes; otherwise the fault: a read error, or the file ended
  // early, the damage `endMessage()` tells (made only then, as blocks are read by the million).
  template <typename EndMessage>
  bool gotBytes(FileCursor::Got got, EndMessage endMessage);
  bool damaged(std::string reason);

  PositionedFile& file_;
  FileCursor index_, records_;
  bool swapped_ = false;  // the file's words are big-endian
  std::uint32_t version_ = 0;
  std::uint32_t sequenceCount_ = 0;
  std::uint64_t indexEnd_ = 0;
  std::uint32_t nextNumber_ = 1;
  std::uint64_t previousEnd_ = 0;
  SequenceRecord previous_;  // number 0 before the first
  bool faulty_ = false;
  bool readFailed_ = false;
  std::string damage_;
};

}  // namespace keydist::twobit
