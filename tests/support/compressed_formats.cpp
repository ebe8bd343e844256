// The tails are the edges of "another frame or stream, or the end": a beginning of a magic
// number cut short is a truncated next part, anything else other data, except what the format
// itself allows after a part (zstd skippable frames, xz stream padding in fours).
#include "support/compressed_formats.h"

#include <gtest/gtest.h>

#include "input/bzip2/bzip2_blocks_source.h"
#include "input/xz/xz_source.h"
#include "input/zstd/zstd_source.h"
#include "support/compress_maker.h"

namespace keydist::support {
namespace {

// Builds one table with a row per format, pairing the reader's opener with two makers of test data
// and a list of tails, each with the failure it should give. The tail messages count parts, so
// they hold only after a file of exactly two data frames or streams. A row and a file made for it
// go to decompress, which opens the row's reader over the file in memory and drains it.
template <typename Source>
std::unique_ptr<ByteSource> openAs(ByteSource& compressed, std::size_t inputSize) {
  return std::make_unique<Source>(compressed, inputSize);
}

// The bzip2 reader with no worker: blocks decoded on the reading thread, as on one thread.
std::unique_ptr<ByteSource> openBzip2(ByteSource& compressed, std::size_t inputSize) {
  return std::make_unique<Bzip2BlocksSource>(compressed, 0, systemThreads(), inputSize);
}

// Pieces made by `make`, each followed by `between`; cuts as in the makers.
std::string joined(std::string_view data, const Cuts& cuts,
                   const std::function<std::string(std::string_view)>& make,
                   const std::string& between) {
  std::string out;
  std::size_t from = 0;
  // Cuts must ascend, since a cut below `from` would wrap the unsigned length. Cuts {2, 2} of
  // "abcdef" give "ab", an empty piece and "cdef".
  for (std::size_t cut : cuts) {
    out += make(data.substr(from, cut - from)) + between;
    from = cut;
  }
  return out + make(data.substr(from)) + between;
}

std::string zstdVariant(std::string_view data, const Cuts& cuts) {
  auto frame = [](std::string_view piece) { return zstdFrames(piece, {}, 1); };
  // The leading skippable frame makes the reader pass over one before it has seen any data.
  return zstdSkippableFrame("index", 15) +
         joined(data, cuts, frame, zstdSkippableFrame(std::string(300, 'x'), 3));
}

std::string xzVariant(std::string_view data, const Cuts& cuts) {
  auto stream = [](std::string_view piece) { return xzStreams(piece, {}, 0, 1); };  // CRC-32
  // Eight null bytes are two groups of four, so the padding is valid between streams and at the
  // end.
  return joined(data, cuts, stream, xzPadding(8));
}

std::string bzip2Variant(std::string_view data, const Cuts& cuts) {
  return bzip2Streams(data, cuts, 1);  // 100 kB blocks: several in a large stream
}

// Other data right after the second frame or stream.
std::string other(const std::string& name, const std::string& unit) {
  // The braces stay in the text as a placeholder, because the file's size is not known here.
  return "the file goes on after " + name + " " + unit + " 2 with bytes that are not " + name +
         " data, from byte {end}";
}

std::vector<Tail> commonTails(const std::string& name, const std::string& unit,
                              const std::vector<std::string>& cutShort) {
  const std::string foreign = other(name, unit);
  const std::string truncated = name + " data is truncated: the file ends inside " + unit + " 3";
  // None of these starts with the first byte of a zstd, xz or bzip2 magic number, so the same
  // three serve every format.
  std::vector<Tail> tails = {
      {"x", foreign}, {">contig\nACGT\n", foreign}, {"\x01\x02\x03\x04", foreign}};
  for (const auto& bytes : cutShort) tails.push_back({bytes, truncated});
  return tails;
}

std::vector<Tail> with(std::vector<Tail> tails, const std::vector<Tail>& more) {
  tails.insert(tails.end(), more.begin(), more.end());
  return tails;
}

}  // namespace

const std::vector<Format>& formats() {
  using namespace std::string_literals;
  // An empty skippable frame is 8 bytes long and counts as frame 3, so the byte after it is at
  // {end+8}.
  const std::string zstdOther =
      "the file goes on after zstd frame 3 with bytes that are not zstd data, from byte {end+8}";
  // Padding is no stream of its own: the count stays at 2 while the offset moves on by its four
  // bytes.
  const std::string xzOther =
      "the file goes on after xz stream 2 with bytes that are not xz data, from byte {end+4}";
  // The lambdas supply the makers' default arguments, which a function pointer would not carry. In
  // the xz tails the literal is split after \xfd because the hex escape would take the 7 as
  // another digit, and the s suffix keeps the null byte at the end.
  static const std::vector<Format> all = {
      {"zstd", "frame", openAs<ZstdSource>,
       [](std::string_view data, const Cuts& cuts) { return zstdFrames(data, cuts); }, zstdVariant,
       with(commonTails("zstd", "frame",
                        {"\x28", "\x28\xb5\x2f", "\x28\xb5\x2f\xfd", "\x5f\x2a\x4d",
                         "\x50\x2a\x4d\x18\x08\0\0\0abc"}),
            {{zstdSkippableFrame("", 0), ""},
             {zstdSkippableFrame("", 0) + "x", zstdOther},
             {std::string(4, '\0'), other("zstd", "frame")},
             {"\x28\xb5\x2f\xfc", other("zstd", "frame")}})},
      {"xz", "stream", openAs<XzSource>,
       [](std::string_view data, const Cuts& cuts) { return xzStreams(data, cuts); }, xzVariant,
       with(commonTails("xz", "stream",
                        {"\xfd",
                         "\xfd"
                         "7zXZ",
                         "\xfd"
                         "7zXZ\0"s}),
            {{std::string(4, '\0'), ""},
             {std::string(12, '\0'), ""},
             {std::string(4, '\0') + "x", xzOther},
             {std::string(3, '\0'),
              "xz data is corrupt in stream 2 near byte {end+3}: the stream "
              "padding after it is 3 bytes, not a multiple of four"},
             {std::string(5, '\0') + xzStreams(""),
              "xz data is corrupt in stream 2 near byte {end+5}: the stream padding after it is "
              "5 bytes, not a multiple of four"}})},
      {"bzip2", "stream", openBzip2,
       [](std::string_view data, const Cuts& cuts) { return bzip2Streams(data, cuts); },
       bzip2Variant,
       with(
           commonTails("bzip2", "stream", {"B", "BZ", "BZh", "BZh9", "BZh91AY&SY"}),
           {{"BZh0", other("bzip2", "stream")}, {std::string(4, '\0'), other("bzip2", "stream")}})},
  };
  return all;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Format's namespace.
void PrintTo(const Format& format, std::ostream* out) {
  *out << format.name;
}

Drained decompress(const Format& format, const std::string& file, std::size_t chunk,
                   std::size_t capacity, std::size_t inputSize) {
  // Declared before the reader that takes it by reference, so it is destroyed after it.
  MemorySource memory(file, chunk);
  auto source = format.open(memory, inputSize);
  return drain(*source, capacity);
}

}  // namespace keydist::support
