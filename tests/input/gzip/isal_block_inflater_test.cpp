// ISA-L started and stopped at block boundaries, against keydist's own decoder, which stops at
// every block end: for every compressor's blocks (stored, fixed, dynamic, flushed), the inflater
// stops exactly at each block end it is sent to and says passed at every other bit, and started
// at any block end with the window before it, it gives the rest of the data and ends where the
// stream ends, at every bit offset.
#include "input/gzip/isal_block_inflater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "input/gzip/deflate_decoder.h"
#include "input/gzip/gzip_source.h"
#include "support/gzip_tools.h"

namespace keydist {
namespace {

struct BlockEnd {
  std::uint64_t bit;
  std::size_t output;  // bytes decoded before it
};

struct Stream {
  std::vector<std::uint8_t> file;  // followed by kDeflateInputPadding zero bytes
  std::uint64_t firstBit = 0;
  std::vector<BlockEnd> ends;  // every block end, the stream's end last
  DeflateInput input(std::uint64_t fromByte = 0) const {
    return {file.data() + fromByte, file.size() - kDeflateInputPadding - fromByte, 8 * fromByte,
            true};
  }
};

Stream blocksOf(const std::string& gzip, std::size_t plainSize) {
  Stream stream;
  stream.file.assign(gzip.begin(), gzip.end());
  stream.file.resize(gzip.size() + kDeflateInputPadding);
  stream.firstBit = 8 * gzipHeaderLength(stream.file.data(), gzip.size());
  DeflateDecoder decoder(plainSize + 1);
  decoder.start(stream.firstBit);
  decoder.setInput(stream.input());
  for (;;) {
    const DeflateDecoder::Stop stop = decoder.decode();
    EXPECT_TRUE(stop == DeflateDecoder::Stop::blockEnd || stop == DeflateDecoder::Stop::streamEnd);
    if (stop != DeflateDecoder::Stop::blockEnd && stop != DeflateDecoder::Stop::streamEnd) break;
    stream.ends.push_back({decoder.bit(), decoder.outputSize()});
    if (stop == DeflateDecoder::Stop::streamEnd) break;
  }
  return stream;
}

// Up to `count` of the block ends, spread over the stream, the last always among them.
std::vector<BlockEnd> some(const std::vector<BlockEnd>& ends, std::size_t count) {
  std::vector<BlockEnd> chosen;
  for (std::size_t i = 0; i < ends.size(); i += std::max<std::size_t>(1, ends.size() / count)) {
    chosen.push_back(ends[i]);
  }
  if (chosen.back().bit != ends.back().bit) chosen.push_back(ends.back());
  return chosen;
}

using Stop = IsalBlockInflater::Stop;

// From the stream's start up to `until`, the input handed over `piece` bytes at a time.
Stop decodeTo(const Stream& stream, std::uint64_t until, std::size_t piece, std::string& out) {
  IsalBlockInflater inflater;
  const std::uint64_t end = stream.file.size() - kDeflateInputPadding;
  inflater.start(stream.input(), stream.firstBit, nullptr, 0);
  out.assign(stream.ends.back().output + 1, '\0');
  std::size_t produced = 0;
  for (;;) {
    const std::uint64_t from = inflater.inputByte();
    const std::uint64_t size = std::min<std::uint64_t>(piece, end - from);
    inflater.setInput({stream.file.data() + from, size, 8 * from, from + size == end});
    const Stop stop = inflater.decode(reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                      produced, until, true);
    if (stop == Stop::needInput) continue;
    out.resize(produced);
    if (stop == Stop::reached) {
      EXPECT_EQ(inflater.bit(), until);
    }
    return stop;
  }
}

TEST(IsalBlockInflater, StopsExactlyAtEachBlockEnd) {
  const std::string plain = support::maskedGenome(300'000, 5);
  for (const support::GzipTool& tool : support::gzipTools()) {
    const std::string data = tool.slow ? plain.substr(0, 30'000) : plain;
    const Stream stream = blocksOf(support::compressWith(tool, data), data.size());
    std::vector<std::uint64_t> blockEnds;
    for (const BlockEnd& end : stream.ends) blockEnds.push_back(end.bit);
    for (const BlockEnd& end : some(stream.ends, 12)) {
      if (end.bit == stream.ends.back().bit) continue;  // the stream's end is no block start
      // A fixed-Huffman block's header is read with its first bits; no chunk starts at one.
      const bool fixed = (peekAt(stream.input(), end.bit) >> 1 & 3) == 1;
      for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}}) {
        std::string out;
        const Stop stop = decodeTo(stream, end.bit, piece, out);
        if (fixed && stop == Stop::passed) continue;
        EXPECT_EQ(stop, Stop::reached) << tool.name << " at " << end.bit << ", pieces of " << piece;
        EXPECT_TRUE(out == data.substr(0, end.output)) << tool.name << " at " << end.bit;
      }
      for (std::uint64_t other : {end.bit - 1, end.bit + 1, end.bit + 8}) {
        if (std::count(blockEnds.begin(), blockEnds.end(), other)) continue;
        std::string out;
        const Stop stop = decodeTo(stream, other, 1 << 20, out);
        EXPECT_TRUE(stop == Stop::passed || stop == Stop::streamEnd) << tool.name << " " << other;
      }
    }
  }
}

// Every block, from its start with its window to its end: ISA-L holds back a block's last
// symbols when the input ends right after them, and must be shown a few bytes more.
TEST(IsalBlockInflater, StopsAtTheEndOfEveryBlock) {
  const std::string plain = support::maskedGenome(1'500'000, 8);
  std::set<unsigned> offsets;  // the starts' bits within their bytes
  for (const support::GzipTool& tool : support::gzipTools()) {
    const std::string data = tool.slow ? plain.substr(0, 30'000) : plain;
    const Stream stream = blocksOf(support::compressWith(tool, data), data.size());
    BlockEnd from{stream.firstBit, 0};
    for (const BlockEnd& to : stream.ends) {
      offsets.insert(from.bit % 8);
      if (to.bit == stream.ends.back().bit) break;
      const bool fixed = (peekAt(stream.input(), to.bit) >> 1 & 3) == 1;
      IsalBlockInflater inflater;
      inflater.start(stream.input(from.bit / 8), from.bit,
                     reinterpret_cast<const std::uint8_t*>(data.data()) + from.output,
                     std::min<std::size_t>(from.output, kDeflateWindow));
      std::string out(to.output - from.output + 1, '\0');
      std::size_t produced = 0;
      const Stop stop = inflater.decode(reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                        produced, to.bit, true);
      if (!fixed || stop != Stop::passed) {
        EXPECT_EQ(stop, Stop::reached) << tool.name << " at " << to.bit << ", " << inflater.bit();
        out.resize(produced);
        EXPECT_TRUE(out == data.substr(from.output, to.output - from.output)) << tool.name;
      }
      from = to;
    }
  }
  EXPECT_EQ(offsets.size(), 8u);
}

TEST(IsalBlockInflater, StartsAtAnyBlockEndWithItsWindow) {
  const std::string plain = support::maskedGenome(300'000, 6);
  for (const support::GzipTool& tool : support::gzipTools()) {
    const std::string data = tool.slow ? plain.substr(0, 30'000) : plain;
    const Stream stream = blocksOf(support::compressWith(tool, data), data.size());
    const std::uint64_t end = stream.ends.back().bit;
    for (const BlockEnd& at : some(stream.ends, 16)) {
      if (at.bit == end) continue;
      IsalBlockInflater inflater;
      inflater.start(stream.input(at.bit / 8), at.bit,
                     reinterpret_cast<const std::uint8_t*>(data.data()) + at.output,
                     std::min<std::size_t>(at.output, kDeflateWindow));
      EXPECT_TRUE(inflater.atBlockStart());
      EXPECT_EQ(inflater.bit(), at.bit);
      std::string out(data.size() - at.output + 1, '\0');
      std::size_t produced = 0;
      const Stop stop = inflater.decode(reinterpret_cast<std::uint8_t*>(out.data()), out.size(),
                                        produced, 8 * (stream.file.size() + 1), false);
      EXPECT_EQ(stop, Stop::streamEnd) << tool.name << " from " << at.bit;
      EXPECT_TRUE(inflater.ended());
      EXPECT_EQ(inflater.bit(), end) << tool.name << " from " << at.bit;
      out.resize(produced);
      EXPECT_TRUE(out == data.substr(at.output)) << tool.name << " from " << at.bit;
    }
  }
}

}  // namespace
}  // namespace keydist
