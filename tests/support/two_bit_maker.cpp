// A deliberately plain writer: the whole file is built in memory, field by field in file order,
// with nothing shared with the reader in src/scan.
#include "support/two_bit_maker.h"

#include <cctype>
#include <stdexcept>
#include <utility>

namespace keydist::support {
namespace {

using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (start, size)

// The runs of bases for which `inside` holds.
template <typename Inside>
Blocks runs(const std::string& bases, Inside inside) {
  Blocks blocks;
  // Each pass skips one base or takes one whole run, so blocks are maximal, ascending and
  // disjoint: "NNACN" gives (0, 2) and (4, 1) for N.
  for (std::size_t i = 0; i < bases.size();) {
    if (!inside(bases[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < bases.size() && inside(bases[end])) ++end;
    blocks.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end - i));
    i = end;
  }
  return blocks;
}

// Case is dropped here because the mask blocks carry it. N takes codes 0, 3, 2, 1 in turn by
// position, and any other character throws.
std::uint32_t code(char base, std::size_t position) {
  switch (std::toupper(static_cast<unsigned char>(base))) {
    case 'T':
      return 0;
    case 'C':
      return 1;
    case 'A':
      return 2;
    case 'G':
      return 3;
    case 'N':
      return position * 7 % 4;  // any code: the N block decides
  }
  throw std::invalid_argument(std::string("not a base 2bit can hold: ") + base);
}

class Writer {
 public:
  explicit Writer(ByteOrder order) : order_(order) {}
  void word(std::uint32_t value) {
    // putWord only overwrites bytes that exist, so the room is made first.
    bytes.append(4, '\0');
    putWord(bytes, bytes.size() - 4, value, order_);
  }
  void wide(std::uint64_t value) {
    auto low = static_cast<std::uint32_t>(value), high = static_cast<std::uint32_t>(value >> 32);
    // The halves swap along with the bytes inside them, so the eight bytes read as one number in
    // the chosen order.
    word(order_ == ByteOrder::little ? low : high);
    word(order_ == ByteOrder::little ? high : low);
  }
  void blocks(const Blocks& list) {
    word(static_cast<std::uint32_t>(list.size()));
    // All the starts come before all the sizes, not as pairs.
    for (const auto& block : list) word(block.first);
    for (const auto& block : list) word(block.second);
  }
  std::string bytes;

 private:
  ByteOrder order_;
};

}  // namespace

void putWord(std::string& bytes, std::uint64_t at, std::uint32_t value, ByteOrder order) {
  for (int i = 0; i < 4; ++i) {
    // Little order shifts by 0, 8, 16, 24 and big by the reverse: 0x1A412743 becomes 43 27 41 1A
    // or 1A 41 27 43. Bytes past the end make at() throw.
    const int shift = order == ByteOrder::little ? 8 * i : 24 - 8 * i;
    bytes.at(at + i) = static_cast<char>(value >> shift & 0xff);
  }
}

TwoBitFile makeTwoBit(const std::vector<TwoBitSequence>& sequences, TwoBitOptions options) {
  Writer out(options.order);
  out.word(0x1A412743);
  out.word(static_cast<std::uint32_t>(options.version));
  out.word(static_cast<std::uint32_t>(sequences.size()));
  out.word(0);

  TwoBitFile file;
  const std::size_t offsetSize = options.version == 0 ? 4 : 8;
  std::uint64_t indexSize = 0;
  // Offsets count from the start of the file, so the index must be measured before any is written.
  // One sequence "chr1" in version 0 takes 1 + 4 + 4 = 9 bytes after the 16-byte header, so its
  // record begins at 25.
  for (const auto& sequence : sequences) indexSize += 1 + sequence.name.size() + offsetSize;
  std::uint64_t record = out.bytes.size() + indexSize;
  Writer records(options.order);
  for (const auto& sequence : sequences) {
    // The length has a single byte, hence the limit of 255 on names.
    out.bytes += static_cast<char>(sequence.name.size());
    out.bytes += sequence.name;
    // Noted before the offset is written, so it points at the field's first byte.
    file.offsetFields.push_back(out.bytes.size());
    file.records.push_back(record + records.bytes.size());
    if (offsetSize == 4) {
      out.word(static_cast<std::uint32_t>(record + records.bytes.size()));
    } else {
      out.wide(record + records.bytes.size());
    }

    const std::string& bases = sequence.bases;
    records.word(static_cast<std::uint32_t>(bases.size()));
    records.blocks(runs(bases, [](char c) { return c == 'N' || c == 'n'; }));
    // A small n falls in both lists, as N and as masked.
    records.blocks(runs(bases, [](char c) { return std::islower(static_cast<unsigned char>(c)); }));
    records.word(0);
    for (std::size_t i = 0; i < bases.size(); i += 4) {
      std::uint32_t byte = 0;
      for (std::size_t j = i; j < i + 4; ++j) {
        // The first base lands in the highest two bits: "TCAG" packs to 0x1B. A short last group
        // is filled with zeros, so "G" alone gives 0xC0.
        byte = byte << 2 | (j < bases.size() ? code(bases[j], j) : 0);
      }
      records.bytes += static_cast<char>(byte);
    }
  }
  file.bytes = out.bytes + records.bytes;
  return file;
}

std::string twoBitFasta(const std::vector<TwoBitSequence>& sequences, std::size_t lineWidth) {
  std::string text;
  for (const auto& sequence : sequences) {
    text += '>' + sequence.name + '\n';
    // Width is 0 only when the sequence is empty too, and then the loop, which could not advance,
    // is never entered.
    const std::size_t width = lineWidth == 0 ? sequence.bases.size() : lineWidth;
    for (std::size_t i = 0; i < sequence.bases.size(); i += width) {
      text += sequence.bases.substr(i, width) + '\n';
    }
  }
  return text;
}

}  // namespace keydist::support
