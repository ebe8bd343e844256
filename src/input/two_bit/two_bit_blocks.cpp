// The N and mask block lists of a record, read and checked a chunk at a time, or both lists at
// once in place when they lie in the records' window, as small lists do. Blocks must be in order,
// apart and inside their sequence; the first that is not is told by its number in the list.
#include <algorithm>

#include "input/two_bit/two_bit_layout.h"

namespace keydist::twobit {

void Layout::startBlocks(BlockList& list, const SequenceRecord& record, bool nBlocks) {
  list.kind = nBlocks ? "N" : "mask";
  list.count = nBlocks ? record.nBlockCount : record.maskBlockCount;
  list.taken = list.at = list.loaded = 0;
  list.startsAt = nBlocks ? record.nBlockStarts : record.maskBlockStarts;
  list.lastEnd = list.begin = list.end = 0;
}

bool Layout::checkBlockLists(const SequenceRecord& record, BlockList& nBlocks,
                             BlockList& maskBlocks) {
  if (faulty_) return false;
  // The N list, the mask count and the mask list, which end where the reserved word begins.
  const std::uint64_t size = record.packedBases - 4 - record.nBlockStarts;
  if (const std::uint8_t* lists = records_.peek(record.nBlockStarts, size)) {
    return checkInPlace("N", record.nBlockCount, lists, record) &&
           checkInPlace("mask", record.maskBlockCount,
                        lists + 8 * std::uint64_t{record.nBlockCount} + 4, record);
  }
  for (BlockList* list : {&nBlocks, &maskBlocks}) {
    startBlocks(*list, record, list == &nBlocks);
    while (list->taken < list->count) {
      if (!loadBlocks(*list, record)) return false;
    }
  }
  return !faulty_;
}

bool Layout::checkInPlace(const char* kind, std::uint32_t count, const std::uint8_t* starts,
                          const SequenceRecord& record) {
  const std::uint8_t* sizes = starts + 4 * std::uint64_t{count};
  std::uint64_t lastEnd = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t begin = word(starts + 4 * i), end = begin + word(sizes + 4 * i);
    if (begin < lastEnd || end > record.dnaSize) {
      return badBlock(kind, record, i + 1, begin, end, begin < lastEnd);
    }
    lastEnd = end;
  }
  return true;
}

bool Layout::loadBlocks(BlockList& list, const SequenceRecord& record) {
  if (faulty_ || list.taken == list.count) return false;
  const std::uint32_t n = std::min(BlockList::kChunk, list.count - list.taken);
  const std::uint64_t startsAt = list.startsAt + std::uint64_t{list.taken} * 4;
  const std::uint64_t sizesAt = startsAt + std::uint64_t{list.count} * 4;
  auto runsPast = [&] {
    return "the record of " + describe(record) + " runs past the end of the file";
  };
  const std::uint8_t* starts = records_.peek(startsAt, n * 4);
  if (starts == nullptr) {
    list.starts.seek(startsAt);
    if (!gotBytes(list.starts.take(list.raw[0], n * 4), runsPast)) return false;
    starts = list.raw[0];
  }
  const std::uint8_t* sizes = records_.peek(sizesAt, n * 4);
  if (sizes == nullptr) {
    list.sizes.seek(sizesAt);
    if (!gotBytes(list.sizes.take(list.raw[1], n * 4), runsPast)) return false;
    sizes = list.raw[1];
  }
  std::uint64_t lastEnd = list.lastEnd;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t begin = word(starts + 4 * i), end = begin + word(sizes + 4 * i);
    if (begin < lastEnd || end > record.dnaSize) {
      return badBlock(list.kind, record, list.taken + i + 1, begin, end, begin < lastEnd);
    }
    list.begins[i] = static_cast<std::uint32_t>(begin);
    list.ends[i] = static_cast<std::uint32_t>(end);
    lastEnd = end;
  }
  list.lastEnd = lastEnd;
  list.taken += n;
  list.loaded = n;
  list.at = 0;
  return true;
}

bool Layout::badBlock(const char* kind, const SequenceRecord& record, std::uint32_t number,
                      std::uint64_t begin, std::uint64_t end, bool overlaps) {
  const std::string block = describe(record) + ": " + kind + " block " + std::to_string(number) +
                            " (start " + std::to_string(begin) + ", size " +
                            std::to_string(end - begin) + ")";
  if (overlaps) return damaged(block + " overlaps or comes before the block before it");
  return damaged(block + " runs past the end of the sequence's " + std::to_string(record.dnaSize) +
                 " bases");
}

}  // namespace keydist::twobit
