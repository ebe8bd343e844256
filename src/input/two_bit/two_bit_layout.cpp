// Each part is read where the part before it says, and every offset and count is held against the
// file's size in 64-bit arithmetic before anything is read or allocated from it. A fault is kept:
// once the layout is faulty every later call answers false.
#include "input/two_bit/two_bit_layout.h"

#include <algorithm>
#include <cstring>

namespace keydist::twobit {
namespace {

std::uint32_t littleEndian(const std::uint8_t* b) {
  return b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
std::uint32_t bigEndian(const std::uint8_t* b) {
  return b[3] | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[0]} << 24;
}

// "sequence 3 'chr3'", the name's unprintable bytes as '?', for messages.
std::string describe(const SequenceRecord& record) {
  std::string text = "sequence " + std::to_string(record.number) + " '";
  for (std::size_t i = 0; i < record.nameSize; ++i) {
    char c = record.name[i];
    text += c >= ' ' && c <= '~' ? c : '?';
  }
  return text + "'";
}

}  // namespace

FileCursor::FileCursor(PositionedFile& file, std::size_t bufferSize)
    : file_(file), buffer_(std::max<std::size_t>(bufferSize, 1)) {}

FileCursor::Got FileCursor::fill() {
  if (holds(offset_)) return Got::bytes;
  if (shared_ != nullptr && shared_->holds(offset_)) {
    const std::size_t from = static_cast<std::size_t>(offset_ - shared_->windowStart_);
    // Past `end` the part's bytes are not known to be wanted; one at least is always taken.
    const std::uint64_t wanted = end_ > offset_ ? end_ - offset_ : 1;
    windowSize_ = static_cast<std::size_t>(
        std::min<std::uint64_t>({buffer_.size(), shared_->windowSize_ - from, wanted}));
    windowStart_ = offset_;
    std::memcpy(buffer_.data(), shared_->buffer_.data() + from, windowSize_);
    return Got::bytes;
  }
  std::ptrdiff_t got =
      file_.readAt(reinterpret_cast<char*>(buffer_.data()), buffer_.size(), offset_);
  if (got < 0) return Got::readError;
  windowStart_ = offset_;
  windowSize_ = static_cast<std::size_t>(got);
  return got == 0 ? Got::end : Got::bytes;
}

std::size_t FileCursor::available() const {
  return static_cast<std::size_t>(windowStart_ + windowSize_ - offset_);
}

FileCursor::Got FileCursor::takeAcross(void* into, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    Got got = fill();
    if (got != Got::bytes) return got;
    std::size_t n = std::min(size, available());
    std::memcpy(out, data(), n);
    out += n;
    size -= n;
    advance(n);
  }
  return Got::bytes;
}

// Index and record headers are small and read in order, so their windows need not be large.
Layout::Layout(PositionedFile& file, std::size_t bufferSize)
    : file_(file), index_(file, bufferSize), records_(file, bufferSize) {}

std::uint32_t Layout::word(const std::uint8_t* bytes) const {
  return swapped_ ? bigEndian(bytes) : littleEndian(bytes);
}

bool Layout::damaged(std::string reason) {
  faulty_ = true;
  damage_ = "damaged 2bit file: " + std::move(reason);
  return false;
}

template <typename EndMessage>
bool Layout::gotBytes(FileCursor::Got got, EndMessage endMessage) {
  if (got == FileCursor::Got::bytes) return true;
  if (got == FileCursor::Got::end) return damaged(endMessage());
  faulty_ = readFailed_ = true;
  return false;
}

bool Layout::readHeaderAndIndex() {
  std::uint8_t header[kHeaderSize];
  index_.seek(0);
  if (!gotBytes(index_.take(header, kHeaderSize),
                [] { return "the file ends inside its 16-byte header"; })) {
    return false;
  }
  if (littleEndian(header) != kSignature && bigEndian(header) != kSignature) {
    return damaged("it does not begin with the 2bit signature");
  }
  swapped_ = bigEndian(header) == kSignature;
  version_ = word(header + 4);
  if (version_ > 1) {
    return damaged("version " + std::to_string(version_) + " is not known (only 0 and 1 are)");
  }
  sequenceCount_ = word(header + 8);
  if (word(header + 12) != 0) return damaged("the header's reserved word is not zero");
  // Each entry takes at least its name's length byte and its offset.
  const std::uint64_t smallestIndex = std::uint64_t{sequenceCount_} * (version_ == 0 ? 5 : 9);
  if (kHeaderSize + smallestIndex > file_.size()) {
    return damaged("an index of " + std::to_string(sequenceCount_) +
                   " sequences cannot fit in a file of " + std::to_string(file_.size()) + " bytes");
  }
  SequenceRecord record;
  for (record.number = 1; record.number <= sequenceCount_; ++record.number) {
    if (!readIndexEntry(record)) return false;
  }
  indexEnd_ = index_.offset();
  rewind();
  return true;
}

void Layout::rewind() {
  index_.seek(kHeaderSize);
  nextNumber_ = 1;
  previousEnd_ = indexEnd_;
  previous_.number = 0;
}

bool Layout::readIndexEntry(SequenceRecord& record) {
  auto endsInIndex = [&] {
    return "the file ends inside the index, in the entry of sequence " +
           std::to_string(record.number);
  };
  std::uint8_t nameSize = 0;
  if (!gotBytes(index_.take(&nameSize, 1), endsInIndex)) return false;
  record.nameSize = nameSize;
  if (!gotBytes(index_.take(record.name, nameSize), endsInIndex)) return false;
  // A line feed would end the header line early and pass the rest of the name off as bases.
  if (std::memchr(record.name, '\n', nameSize) != nullptr) {
    return damaged("the name of " + describe(record) + " holds a line feed");
  }
  std::uint8_t offset[8];
  if (!gotBytes(index_.take(offset, version_ == 0 ? 4 : 8), endsInIndex)) return false;
  if (version_ == 0) {
    record.offset = word(offset);
  } else {
    const std::uint64_t first = word(offset), second = word(offset + 4);
    record.offset = swapped_ ? first << 32 | second : second << 32 | first;
  }
  return true;
}

bool Layout::nextSequence(SequenceRecord& record) {
  if (faulty_ || nextNumber_ > sequenceCount_) return false;
  record.number = nextNumber_++;
  if (!readIndexEntry(record)) return false;
  auto where = [&] { return "the record of " + describe(record); };
  if (record.offset < indexEnd_) {
    return damaged(where() + " starts at byte " + std::to_string(record.offset) +
                   ", inside the header and index");
  }
  if (previous_.number != 0 && record.offset < previous_.offset) {
    return damaged(where() + " lies before that of " + describe(previous_) +
                   ": records are not in index order");
  }
  if (record.offset < previousEnd_) {
    return damaged(where() + " overlaps that of " + describe(previous_));
  }
  if (!readRecordHeader(record)) return false;
  previousEnd_ = record.end();
  // Field by field and only the name's own bytes: a record is copied once per sequence, and a
  // whole one would move its 255-byte name buffer each time.
  previous_.number = record.number;
  previous_.offset = record.offset;
  previous_.nameSize = record.nameSize;
  std::memcpy(previous_.name, record.name, record.nameSize);
  return true;
}

bool Layout::readRecordHeader(SequenceRecord& record) {
  const std::uint64_t size = file_.size();
  auto runsPast = [&] {
    return "the record of " + describe(record) + " runs past the end of the file";
  };
  std::uint8_t words[8];
  records_.seek(record.offset, record.offset + 8);
  if (!gotBytes(records_.take(words, 8), runsPast)) return false;
  record.dnaSize = word(words);
  record.nBlockCount = word(words + 4);
  record.nBlockStarts = record.offset + 8;
  // Block starts and sizes are 4 bytes each; counts near 2^32 stay exact in 64 bits.
  const std::uint64_t maskCountAt = record.nBlockStarts + std::uint64_t{record.nBlockCount} * 8;
  if (maskCountAt + 4 > size) {
    return damaged(describe(record) + " has " + std::to_string(record.nBlockCount) +
                   " N blocks, which run past the end of the file");
  }
  records_.seek(maskCountAt, maskCountAt + 4);
  if (!gotBytes(records_.take(words, 4), runsPast)) return false;
  record.maskBlockCount = word(words);
  record.maskBlockStarts = maskCountAt + 4;
  const std::uint64_t reservedAt =
      record.maskBlockStarts + std::uint64_t{record.maskBlockCount} * 8;
  if (reservedAt + 4 > size) {
    return damaged(describe(record) + " has " + std::to_string(record.maskBlockCount) +
                   " mask blocks, which run past the end of the file");
  }
  records_.seek(reservedAt, reservedAt + 4);
  if (!gotBytes(records_.take(words, 4), runsPast)) return false;
  if (word(words) != 0) return damaged("the reserved word of " + describe(record) + " is not zero");
  record.packedBases = reservedAt + 4;
  if (record.end() > size) {
    return damaged("the " + std::to_string(record.dnaSize) + " bases of " + describe(record) +
                   " run past the end of the file");
  }
  return true;
}

void Layout::startBlocks(BlockList& list, const SequenceRecord& record, bool nBlocks) {
  list.kind = nBlocks ? "N" : "mask";
  list.count = nBlocks ? record.nBlockCount : record.maskBlockCount;
  list.taken = 0;
  list.begin = list.end = 0;
  const std::uint64_t starts = nBlocks ? record.nBlockStarts : record.maskBlockStarts;
  const std::uint64_t sizes = starts + std::uint64_t{list.count} * 4;
  list.starts.seek(starts, sizes);
  list.sizes.seek(sizes, sizes + std::uint64_t{list.count} * 4);
}

bool Layout::nextBlock(BlockList& list, const SequenceRecord& record) {
  if (faulty_ || list.taken == list.count) return false;
  auto runsPast = [&] {
    return "the record of " + describe(record) + " runs past the end of the file";
  };
  std::uint8_t start[4], length[4];
  if (!gotBytes(list.starts.take(start, 4), runsPast) ||
      !gotBytes(list.sizes.take(length, 4), runsPast)) {
    return false;
  }
  const std::uint64_t begin = word(start), end = begin + word(length);
  const std::uint64_t previousEnd = list.end;
  ++list.taken;
  auto block = [&] {
    return describe(record) + ": " + list.kind + " block " + std::to_string(list.taken) +
           " (start " + std::to_string(begin) + ", size " + std::to_string(end - begin) + ")";
  };
  if (begin < previousEnd) {
    return damaged(block() + " overlaps or comes before the block before it");
  }
  if (end > record.dnaSize) {
    return damaged(block() + " runs past the end of the sequence's " +
                   std::to_string(record.dnaSize) + " bases");
  }
  list.begin = begin;
  list.end = end;
  return true;
}

}  // namespace keydist::twobit
