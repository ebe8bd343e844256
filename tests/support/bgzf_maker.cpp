// ISA-L writes each block's deflate data and gzip trailer in one call; the header, with the block
// size that can only be known after, is put in front here.
#include "support/bgzf_maker.h"

#include "support/gzip_maker.h"

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <stdexcept>

namespace keydist::support {

// Turns data into BGZF blocks: bgzfBlocks slices the bytes at the cuts and then by block size, and
// hands each slice to bgzfBlock, which compresses it before building the header because the header
// stores the finished length. Neither keeps state between calls, so blocks can be joined in any
// order.
std::string bgzfBlock(std::string_view piece, int level) {
  constexpr std::size_t kLargest = 65536;
  if (piece.size() > kLargest) throw std::invalid_argument("a BGZF block holds at most 64 KiB");
  const std::string body = deflated(piece, level, IGZIP_GZIP_NO_HDR);  // data, CRC, length
  const std::size_t size = 18 + body.size();
  if (size > kLargest) throw std::invalid_argument("the block compresses to over 64 KiB");
  // The last two bytes hold the block's whole length minus one, low byte first, so that 65536
  // still fits in 16 bits: a 300-byte block stores 299, as 2b 01.
  const std::string header = {'\x1f',
                              '\x8b',
                              8,
                              4,
                              0,
                              0,
                              0,
                              0,
                              0,
                              '\xff',
                              6,
                              0,
                              'B',
                              'C',
                              2,
                              0,
                              static_cast<char>((size - 1) & 0xff),
                              static_cast<char>((size - 1) >> 8)};
  return header + body;
}

std::string bgzfBlocks(std::string_view data, const std::vector<std::size_t>& cuts,
                       std::size_t blockSize, int level, bool endBlock) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : data.size();
    std::string_view piece = data.substr(from, to - from);
    // The loop below makes no block for an empty piece, so equal cuts, or empty data, get theirs
    // here.
    if (piece.empty()) out += bgzfBlock(piece, level);
    for (std::size_t at = 0; at < piece.size(); at += blockSize) {
      out += bgzfBlock(piece.substr(at, blockSize), level);
    }
    from = to;
  }
  return endBlock ? out + bgzfBlock("", level) : out;
}

}  // namespace keydist::support
