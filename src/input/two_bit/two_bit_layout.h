// How a 2bit genome file is laid out and read: its header, the index of sequence names and record
// offsets, and each sequence's record (sizes, N blocks, mask blocks, packed bases). Every field is
// checked against the file's size and the fields before it as it is read, so no count or offset
// is trusted, and nothing is kept beyond one index entry, one record header and one chunk of
// blocks per list.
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
// nothing, one outside it reads a whole buffer from there on.
class FileCursor {
 public:
  enum class Got { bytes, end, readError };

  FileCursor(PositionedFile& file, std::size_t bufferSize);

  void seek(std::uint64_t offset) { offset_ = offset; }
  std::uint64_t offset() const { return offset_; }
  // Makes bytes at offset() ready in data(): `bytes` with available() > 0, or why not.
  Got fill();
  const std::uint8_t* data() const { return buffer_.data() + (offset_ - windowStart_); }
  std::size_t available() const;
  void advance(std::size_t size) { offset_ += size; }
  // The window's bytes [at, at + size) in place when it holds all of them, else null. Valid
  // until the next fill(): small records are read this way without a copy.
  const std::uint8_t* peek(std::uint64_t at, std::size_t size) const {
    return at >= windowStart_ && at - windowStart_ <= windowSize_ &&
                   size <= windowSize_ - (at - windowStart_)
               ? buffer_.data() + (at - windowStart_)
               : nullptr;
  }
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
  std::vector<std::uint8_t> buffer_;
  std::uint64_t windowStart_ = 0;  // the file offset of buffer_[0]
  std::size_t windowSize_ = 0;     // bytes of buffer_ that hold file bytes
  std::uint64_t offset_ = 0;
};

// Copies a name of `size` bytes (at most 255) from a buffer that holds at least kShortName bytes,
// or 255 when the name is longer: names are copied by the million, most of them short.
inline constexpr std::size_t kShortName = 32;
void copyName(char* to, const void* from, std::size_t size);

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

// "sequence 3 'chr3'", the name's unprintable bytes as '?', for messages.
std::string describe(const SequenceRecord& record);

// The blocks of one list (N or mask) of one sequence, in file order. They are read and checked
// a chunk at a time: in place from the records' window when the chunk lies in it (small lists),
// else through the list's own two windows, which stream the starts and the sizes of long lists.
struct BlockList {
  static constexpr std::uint32_t kChunk = 256;

  BlockList(PositionedFile& file, std::size_t bufferSize)
      : starts(file, bufferSize), sizes(file, bufferSize) {}

  const char* kind = "";
  std::uint32_t count = 0;
  std::uint32_t taken = 0;           // blocks read and checked so far
  std::uint32_t at = 0, loaded = 0;  // the chunk's blocks [0, loaded); the next one handed out
  std::uint64_t startsAt = 0;        // the file offset of the first start; the sizes follow
  std::uint64_t lastEnd = 0;         // the end of the last block checked
  std::uint64_t begin = 0, end = 0;  // the current block's bases, [begin, end), within dnaSize
  std::uint32_t begins[kChunk] = {}, ends[kChunk] = {};
  std::uint8_t raw[2][4 * kChunk] = {};  // starts and sizes copied from the list's windows
  FileCursor starts, sizes;
};

// Reads the file's parts in order and says what is wrong with them, as one line naming the part.
// The index has a cursor of its own; record headers are read through `records`, the caller's
// large window, which the bases of small records then come from too.
class Layout {
 public:
  Layout(PositionedFile& file, std::size_t indexBufferSize, FileCursor& records);

  // The header, then the whole index once (names, that it lies inside the file); false on a fault.
  bool readHeaderAndIndex();
  // Back to the first sequence of the index, with no last one.
  void rewind();
  // Once the index has been read, where a check shared by two threads meets: the first checks up
  // to this sequence, the second on from it.
  std::uint32_t meeting() const { return meeting_; }
  std::uint32_t sequenceCount() const { return sequenceCount_; }
  // nextSequence() ends after sequence `number`, as at the end of the index.
  void endAfter(std::uint32_t number) { lastNumber_ = number; }
  // Takes over the header and index `indexed` has read (from the same file, through this
  // layout's own reader) and goes on from its meeting sequence, which comes first here: what the
  // sequences before it were is not known, so that record is not held against them.
  void startAtMeeting(const Layout& indexed);
  // The next sequence's index entry and record header. False at the end of the index (no fault)
  // or on a fault. Records must follow the index and each other without overlap, in index order.
  bool nextSequence(SequenceRecord& record);
  // Starts `list` on the record's N blocks (`nBlocks`) or mask blocks.
  void startBlocks(BlockList& list, const SequenceRecord& record, bool nBlocks);
  // Moves `list` to its next block: false when none is left (no fault) or on a fault. Blocks must
  // be in order, apart, and inside the sequence; each chunk is checked whole as it is read.
  bool nextBlock(BlockList& list, const SequenceRecord& record) {
    if (list.at == list.loaded && !loadBlocks(list, record)) return false;
    list.begin = list.begins[list.at];
    list.end = list.ends[list.at];
    ++list.at;
    return true;
  }
  // Reads and checks both of the record's block lists without handing their blocks out (through
  // `nBlocks` and `maskBlocks` when they do not lie in the records' window): false on a fault.
  bool checkBlockLists(const SequenceRecord& record, BlockList& nBlocks, BlockList& maskBlocks);

  const FileCursor& records() const { return records_; }
  bool faulty() const { return faulty_; }
  // A read failed: the file's own error() and failure() tell why. Otherwise damage() does.
  bool readFailed() const { return readFailed_; }
  const std::string& damage() const { return damage_; }

 private:
  // The longest index entry: a name's length byte, the name and a 64-bit offset, with the bytes
  // a name's line feed test reads past its end.
  static constexpr std::size_t kLongestEntry = 1 + 255 + 9;

  // A 4-byte word in the file's byte order; inline, as block lists are read a word at a time.
  std::uint32_t word(const std::uint8_t* b) const {
    return swapped_ ? b[3] | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
                          std::uint32_t{b[0]} << 24
                    : b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                          std::uint32_t{b[3]} << 24;
  }
  // Passes over the index entries from sequence `number` on that lie whole in the index's
  // window and whose names hold no line feed; the number of the first one it stopped at.
  std::uint32_t skipIndexEntries(std::uint32_t number);
  bool readIndexEntry(SequenceRecord& record, bool withName);
  bool nameIsWhole(const SequenceRecord& record);
  bool readRecordHeader(SequenceRecord& record);
  // The record's `size` bytes at `at` into `into`, or the fault.
  bool recordBytes(const SequenceRecord& record, std::uint64_t at, std::uint8_t* into,
                   std::size_t size) {
    if (const std::uint8_t* bytes = records_.peek(at, size)) {
      std::memcpy(into, bytes, size);
      return true;
    }
    return recordBytesAcross(record, at, into, size);
  }
  bool recordBytesAcross(const SequenceRecord& record, std::uint64_t at, std::uint8_t* into,
                         std::size_t size);
  // The list's next chunk: false when none is left (no fault) or on a fault.
  bool loadBlocks(BlockList& list, const SequenceRecord& record);
  // Checks a whole list of `count` blocks in place, its sizes following its starts: false on a
  // fault.
  bool checkInPlace(const char* kind, std::uint32_t count, const std::uint8_t* starts,
                    const SequenceRecord& record);
  bool badBlock(const char* kind, const SequenceRecord& record, std::uint32_t number,
                std::uint64_t begin, std::uint64_t end, bool overlaps);
  // True when `got` brought the bytes; otherwise the fault: a read error, or the file ended
  // early, the damage `endMessage()` tells (made only then, as blocks are read by the million).
  template <typename EndMessage>
  bool gotBytes(FileCursor::Got got, EndMessage endMessage) {
    if (got == FileCursor::Got::bytes) return true;
    if (got == FileCursor::Got::end) return damaged(endMessage());
    faulty_ = readFailed_ = true;
    return false;
  }
  bool damaged(std::string reason);

  PositionedFile& file_;
  FileCursor index_;
  FileCursor& records_;
  bool swapped_ = false;  // the file's words are big-endian
  std::uint32_t version_ = 0;
  std::uint32_t sequenceCount_ = 0;
  std::uint64_t fileSize_ = 0;  // taken once with the header
  std::uint64_t indexEnd_ = 0;
  std::uint32_t meeting_ = 1;
  std::uint64_t meetingAt_ = kHeaderSize;  // the index offset of that sequence's entry
  std::uint32_t nextNumber_ = 1;
  std::uint32_t lastNumber_ = 0;
  std::uint64_t previousEnd_ = 0;
  SequenceRecord previous_;  // number 0 before the first
  bool faulty_ = false;
  bool readFailed_ = false;
  std::string damage_;
};

}  // namespace keydist::twobit
