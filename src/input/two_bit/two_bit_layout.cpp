// Each part is read where the part before it says, and every offset and count is held against the
// file's size in 64-bit arithmetic before anything is read or allocated from it. A fault is kept:
// once the layout is faulty every later call answers false.
#include "input/two_bit/two_bit_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace keydist::twobit {
namespace {

std::uint32_t littleEndian(const std::uint8_t* b) {
  return b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
std::uint32_t bigEndian(const std::uint8_t* b) {
  return b[3] | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[0]} << 24;
}

}  // namespace

std::string describe(const SequenceRecord& record) {
  std::string text = "sequence " + std::to_string(record.number) + " '";
  for (std::size_t i = 0; i < record.nameSize; ++i) {
    char c = record.name[i];
    text += c >= ' ' && c <= '~' ? c : '?';
  }
  return text + "'";
}

FileCursor::FileCursor(PositionedFile& file, std::size_t bufferSize)
    : file_(file), buffer_(std::max<std::size_t>(bufferSize, 1)) {}

FileCursor::Got FileCursor::fill() {
  if (holds(offset_)) return Got::bytes;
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

// Index entries are small and read in order, so their window need not be large.
Layout::Layout(PositionedFile& file, std::size_t indexBufferSize, FileCursor& records)
    : file_(file), index_(file, indexBufferSize), records_(records) {}

bool Layout::damaged(std::string reason) {
  faulty_ = true;
  damage_ = "damaged 2bit file: " + std::move(reason);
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
  fileSize_ = file_.size();
  if (kHeaderSize + smallestIndex > fileSize_) {
    return damaged("an index of " + std::to_string(sequenceCount_) +
                   " sequences cannot fit in a file of " + std::to_string(file_.size()) + " bytes");
  }
  SequenceRecord record;
  // A helper starts once the index has been read, so the two shares of the records take as
  // long when they are as long.
  meeting_ = sequenceCount_ / 2 + 1;
  for (std::uint32_t number = skipIndexEntries(1); number <= sequenceCount_;
       number = skipIndexEntries(number)) {
    // An entry across the window's edge, or one whose name holds a line feed, on its own.
    if (number == meeting_) meetingAt_ = index_.offset();
    record.number = number++;
    if (!readIndexEntry(record, false)) return false;
  }
  indexEnd_ = index_.offset();
  rewind();
  return true;
}

void Layout::rewind() {
  index_.seek(kHeaderSize);
  nextNumber_ = 1;
  lastNumber_ = sequenceCount_;
  previousEnd_ = indexEnd_;
  previous_.number = 0;
}

void Layout::startAtMeeting(const Layout& indexed) {
  swapped_ = indexed.swapped_;
  version_ = indexed.version_;
  sequenceCount_ = indexed.sequenceCount_;
  fileSize_ = indexed.fileSize_;
  indexEnd_ = indexed.indexEnd_;
  meeting_ = indexed.meeting_;
  meetingAt_ = indexed.meetingAt_;
  rewind();
  index_.seek(meetingAt_);
  nextNumber_ = meeting_;
}

// A line feed would end the header line early and pass the rest of the name off as bases.
bool Layout::nameIsWhole(const SequenceRecord& record) {
  if (std::memchr(record.name, '\n', record.nameSize) == nullptr) return true;
  return damaged("the name of " + describe(record) + " holds a line feed");
}

namespace {

// Whether bytes[0, size) hold a line feed, eight at a time: bytes up to the next multiple of
// eight are read too, so the caller makes sure they are there.
bool holdsLineFeed(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F, kLineFeeds = 0x0A0A0A0A0A0A0A0A;
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    word ^= kLineFeeds;
    // The high bit of each byte that was a line feed, without carries between bytes.
    std::uint64_t zeros = ~(((word & kLow7) + kLow7) | word | kLow7);
    if (size - i < 8) {
      const std::uint64_t kept = (std::uint64_t{1} << (8 * (size - i))) - 1;
      zeros &= std::endian::native == std::endian::little
                   ? kept
                   : ~(~std::uint64_t{0} >> (8 * (size - i)));
    }
    if (zeros != 0) return true;
  }
  return false;
}

}  // namespace

void copyName(char* to, const void* from, std::size_t size) {
  if (size <= kShortName) {
    std::memcpy(to, from, kShortName);
  } else {
    std::memcpy(to, from, 255);
  }
}

// The index is read whole once before the records, an entry for each sequence, so the entries
// that lie whole in the window are passed over here in a loop of their own.
std::uint32_t Layout::skipIndexEntries(std::uint32_t number) {
  const std::uint8_t* const first = index_.peek(index_.offset(), kLongestEntry);
  if (first == nullptr) return number;
  const std::size_t width = version_ == 0 ? 4 : 8;
  // Entries that begin up to `last` lie whole in the window.
  const std::uint8_t* const last = first + (index_.available() - kLongestEntry);
  const std::uint8_t* at = first;
  for (; number <= sequenceCount_ && at <= last; ++number) {
    if (number == meeting_) meetingAt_ = index_.offset() + static_cast<std::uint64_t>(at - first);
    if (holdsLineFeed(at + 1, at[0])) break;
    at += 1 + at[0] + width;
  }
  index_.advance(static_cast<std::size_t>(at - first));
  return number;
}

bool Layout::readIndexEntry(SequenceRecord& record, bool withName) {
  const std::size_t width = version_ == 0 ? 4 : 8;
  std::uint8_t offset[8];
  // Usually the longest entry lies in the window: read in place, the name in one of two fixed
  // sizes (a copy of fixed size is cheaper than one of the name's own), and only when asked for
  // or needed for a message.
  if (const std::uint8_t* at = index_.peek(index_.offset(), kLongestEntry)) {
    record.nameSize = at[0];
    const bool lineFeed = holdsLineFeed(at + 1, record.nameSize);
    if (withName || lineFeed) copyName(record.name, at + 1, record.nameSize);
    std::memcpy(offset, at + 1 + record.nameSize, 8);
    index_.advance(1 + record.nameSize + width);
    if (lineFeed) return nameIsWhole(record);
  } else {
    auto endsInIndex = [&] {
      return "the file ends inside the index, in the entry of sequence " +
             std::to_string(record.number);
    };
    std::uint8_t nameSize = 0;
    if (!gotBytes(index_.take(&nameSize, 1), endsInIndex)) return false;
    record.nameSize = nameSize;
    if (!gotBytes(index_.take(record.name, nameSize), endsInIndex)) return false;
    if (!nameIsWhole(record)) return false;
    if (!gotBytes(index_.take(offset, width), endsInIndex)) return false;
  }
  if (version_ == 0) {
    record.offset = word(offset);
  } else {
    const std::uint64_t first = word(offset), second = word(offset + 4);
    record.offset = swapped_ ? first << 32 | second : second << 32 | first;
  }
  return true;
}

bool Layout::nextSequence(SequenceRecord& record) {
  if (faulty_ || nextNumber_ > lastNumber_) return false;
  record.number = nextNumber_++;
  if (!readIndexEntry(record, true)) return false;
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
  copyName(previous_.name, record.name, record.nameSize);
  return true;
}

bool Layout::recordBytesAcross(const SequenceRecord& record, std::uint64_t at, std::uint8_t* into,
                               std::size_t size) {
  records_.seek(at);
  return gotBytes(records_.take(into, size), [&] {
    return "the record of " + describe(record) + " runs past the end of the file";
  });
}

bool Layout::readRecordHeader(SequenceRecord& record) {
  const std::uint64_t size = fileSize_;
  std::uint8_t words[8];
  if (!recordBytes(record, record.offset, words, 8)) return false;
  record.dnaSize = word(words);
  record.nBlockCount = word(words + 4);
  record.nBlockStarts = record.offset + 8;
  // Block starts and sizes are 4 bytes each; counts near 2^32 stay exact in 64 bits.
  const std::uint64_t maskCountAt = record.nBlockStarts + std::uint64_t{record.nBlockCount} * 8;
  if (maskCountAt + 4 > size) {
    return damaged(describe(record) + " has " + std::to_string(record.nBlockCount) +
                   " N blocks, which run past the end of the file");
  }
  if (!recordBytes(record, maskCountAt, words, 4)) return false;
  record.maskBlockCount = word(words);
  record.maskBlockStarts = maskCountAt + 4;
  const std::uint64_t reservedAt =
      record.maskBlockStarts + std::uint64_t{record.maskBlockCount} * 8;
  if (reservedAt + 4 > size) {
    return damaged(describe(record) + " has " + std::to_string(record.maskBlockCount) +
                   " mask blocks, which run past the end of the file");
  }
  if (!recordBytes(record, reservedAt, words, 4)) return false;
  if (word(words) != 0) return damaged("the reserved word of " + describe(record) + " is not zero");
  record.packedBases = reservedAt + 4;
  if (record.end() > size) {
    return damaged("the " + std::to_string(record.dnaSize) + " bases of " + describe(record) +
                   " run past the end of the file");
  }
  return true;
}

}  // namespace keydist::twobit
