// The bzip2 block decoder against libbz2 as the judge: every block libbz2 writes decodes to its
// bytes; a block re-wrapped as a one-block stream that libbz2 decodes whole is whole for ours
// too, with the same bytes, under every single-bit flip; and a block cut at every bit is cut
// short or damaged just as libbz2 finds it. An old randomised block decodes as libbz2 decodes it.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/bzip2/bzip2_block.h"
#include "input/bzip2/bzip2_crc.h"
#include "input/bzip2/bzip2_decoder.h"
#include "support/compress_maker.h"
#include "support/drain.h"

namespace keydist {
namespace {

using Step = Bzip2BlockDecoder::Step;

struct Decoded {
  Step step = Step::failed;
  std::string bytes;
};

int bitAt(const std::string& bytes, std::uint64_t bit) {
  return (static_cast<std::uint8_t>(bytes[bit / 8]) >> (7 - bit % 8)) & 1;
}

// The block at bits [start, end) of `file` as a one-block stream; with `close`, the end marker
// and the block's CRC (the stream's, for one block) follow, as a marker follows a block.
std::string wrap(const std::string& file, std::uint64_t start, std::uint64_t end, char level,
                 bool close) {
  std::string out = std::string("BZh") + level;
  std::uint64_t used = 0;
  const auto put = [&](int bit) {
    if (used % 8 == 0) out.push_back(0);
    if (bit) out.back() = static_cast<char>(out.back() | (0x80 >> (used % 8)));
    ++used;
  };
  for (std::uint64_t bit = start; bit < end; ++bit) put(bitAt(file, bit));
  if (close) {
    for (int i = 47; i >= 0; --i) put(static_cast<int>((kBzip2EndMagic >> i) & 1));
    for (std::uint64_t bit = start + 48; bit < start + 80; ++bit) put(bitAt(file, bit));
  }
  return out;
}

Decoded libbz2(const std::string& wrapped) {
  bz_stream stream{};
  Decoded got;
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return got;
  std::string in = wrapped;
  stream.next_in = in.data();
  stream.avail_in = static_cast<unsigned>(in.size());
  std::vector<char> out(1 << 16);
  for (;;) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<unsigned>(out.size());
    const unsigned before = stream.avail_in;
    const int result = BZ2_bzDecompress(&stream);
    const std::size_t wrote = out.size() - stream.avail_out;
    got.bytes.append(out.data(), wrote);
    if (result == BZ_STREAM_END) got.step = Step::done;
    if (result == BZ_STREAM_END || result != BZ_OK) break;
    if (wrote == 0 && stream.avail_in == before) {
      got.step = Step::cutShort;
      break;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  return got;
}

Decoded ours(Bzip2BlockDecoder& decoder, const std::string& file, std::uint64_t start,
             std::uint64_t end, char level, bool closed) {
  Decoded got;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const std::size_t first = start / 8;
  EXPECT_TRUE(
      decoder.start(bytes + first, (end + 7) / 8 - first, start % 8, end - start, level, closed));
  std::vector<char> out(1000);  // small pieces: the writing resumes mid-run
  for (got.step = Step::more; got.step == Step::more;) {
    std::size_t produced = 0;
    got.step = decoder.decode(out.data(), out.size(), produced);
    got.bytes.append(out.data(), produced);
  }
  return got;
}

// The blocks of a one-stream file: [start, end) of each.
std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks(const std::string& file) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  const std::uint64_t bits = file.size() * 8;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
  for (std::uint64_t at = findBzip2Magic(bytes, 0, bits); at < bits;) {
    const std::uint64_t next = findBzip2Magic(bytes, at + 48, bits);
    if (bitAt(file, at + 2) == 1) found.emplace_back(at, next);  // 0x31: a block; 0x17 ends
    at = next;
  }
  return found;
}

std::string runs(std::size_t size, unsigned seed) {
  std::string text;
  std::uint32_t state = seed;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    const std::size_t length = (state >> 16) % 600;
    text.append(length % 3 == 0 ? length : length % 9,
                static_cast<char>("ACGTN\n\0\xff"[state % 8]));
  }
  text.resize(size);
  return text;
}

TEST(Bzip2Decoder, EveryBlockLibbz2WritesDecodesToItsBytes) {
  std::string bytes(300'000, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"genome", support::genomeText(700'000, 3)},
      {"runs", runs(600'000, 9)},
      {"all bytes", bytes},
      {"one byte", "A"},
      {"four", "AAAA"},
      {"five", "AAAAA"},
      {"runs of 255 and 256", std::string(255, 'C') + "G" + std::string(256, 'C')}};
  Bzip2BlockDecoder decoder;
  for (const auto& [name, text] : texts) {
    for (int level : {1, 9}) {
      const std::string file = support::bzip2Streams(text, {}, level);
      std::string decoded;
      for (const auto& [start, end] : blocks(file)) {
        const Decoded got = ours(decoder, file, start, end, static_cast<char>('0' + level), true);
        ASSERT_EQ(got.step, Step::done) << name << " at bit " << start;
        decoded += got.bytes;
      }
      EXPECT_TRUE(decoded == text) << name << " -" << level << ": " << decoded.size() << " bytes";
    }
  }
}

// Whole for ours exactly when whole for libbz2, with the same bytes; a block that runs past
// its bits fails (libbz2 may find those cut short: either way it is no block end).
TEST(Bzip2Decoder, EverySingleBitFlipIsJudgedAsLibbz2JudgesIt) {
  const std::string file =
      support::bzip2Streams(support::genomeText(3000, 7) + runs(800, 2), {}, 1);
  const auto [start, end] = blocks(file).at(0);
  Bzip2BlockDecoder decoder;
  for (std::uint64_t bit = start + 48; bit < end; ++bit) {
    std::string damaged = file;
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
    const Decoded judge = libbz2(wrap(damaged, start, end, '1', true));
    const Decoded got = ours(decoder, damaged, start, end, '1', true);
    ASSERT_EQ(got.step == Step::done, judge.step == Step::done) << "bit " << bit;
    if (got.step == Step::done) {
      ASSERT_TRUE(got.bytes == judge.bytes) << "bit " << bit;
    }
  }
}

TEST(Bzip2Decoder, ABlockCutAtEveryBitIsCutShortOrDamagedAsLibbz2FindsIt) {
  const std::string text = support::genomeText(2000, 11) + runs(2000, 4);
  for (const std::string& file :
       {support::bzip2Streams(text, {}, 1), support::bzip2Blocks(text, {100, 101}, 1)}) {
    const auto [start, end] = blocks(file).at(0);
    Bzip2BlockDecoder decoder;
    for (std::uint64_t cut = start + 48; cut <= end + 60 && cut <= file.size() * 8; ++cut) {
      std::string cutFile = file.substr(0, (cut + 7) / 8);
      if (cut % 8) cutFile.back() = static_cast<char>(cutFile.back() & (0xff00 >> (cut % 8)));
      const Decoded judge = libbz2(wrap(cutFile, start, cut, '1', false));
      const Decoded got = ours(decoder, cutFile, start, cut, '1', false);
      ASSERT_EQ(got.step, judge.step) << "cut at bit " << cut;
    }
  }
}

// The randomised bit set in a block, and its CRC made right for what libbz2 then decodes.
TEST(Bzip2Decoder, ARandomisedBlockDecodesAsLibbz2DecodesIt) {
  const std::string file =
      support::bzip2Streams(runs(700'000, 5) + support::genomeText(100'000, 1));
  const auto [start, end] = blocks(file).at(0);
  ASSERT_EQ(start, 32u);
  std::string randomised = file;
  randomised[14] = static_cast<char>(randomised[14] | 0x80);
  const std::string bytes = libbz2(wrap(randomised, start, end, '9', true)).bytes;
  const std::uint32_t crc =
      ~bzip2Crc(~0u, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (int i = 0; i < 4; ++i) randomised[10 + i] = static_cast<char>(crc >> (24 - 8 * i));
  const Decoded judge = libbz2(wrap(randomised, start, end, '9', true));
  ASSERT_EQ(judge.step, Step::done);
  Bzip2BlockDecoder decoder;
  const Decoded got = ours(decoder, randomised, start, end, '9', true);
  EXPECT_EQ(got.step, Step::done);
  EXPECT_TRUE(got.bytes == judge.bytes) << got.bytes.size() << " bytes";
}

}  // namespace
}  // namespace keydist
