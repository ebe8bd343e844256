// Each frame or stream is compressed in one call with room for the worst case, so no loop is
// needed; a library that does not finish throws, failing the test that asked.
#include "support/compress_maker.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

#include "support/scratch.h"

namespace keydist::support {
namespace {

using Compress = std::function<std::string(std::string_view)>;

// Builds compressed test input from data cut at given offsets. The zstd, xz and bzip2 stream
// makers pass a one-shot compressor to eachPiece, which joins the results, so n cuts give n + 1
// independent frames or streams, empty pieces included; bzip2Blocks instead keeps one stream open
// across its cuts. throughTool gets its output from an installed program.
std::string eachPiece(std::string_view data, const std::vector<std::size_t>& cuts,
                      const Compress& compress) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out += compress(data.substr(from, cut - from));
    from = cut;
  }
  return out + compress(data.substr(from));
}

// Shifting the value, not copying its memory, gives the same order on every host: 300 becomes 2c
// 01 00 00.
std::string littleEndian32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace

std::string zstdFrames(std::string_view data, const std::vector<std::size_t>& cuts, int level,
                       bool checksum) {
  return eachPiece(data, cuts, [&](std::string_view piece) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    std::string out(ZSTD_compressBound(piece.size()), '\0');
    std::size_t size = ZSTD_compress2(context, out.data(), out.size(), piece.data(), piece.size());
    ZSTD_freeCCtx(context);
    // The one return value is either a length or an error code, so it must be tested before the
    // resize. The context is already freed, so this throw does not leak it.
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    out.resize(size);
    return out;
  });
}

std::string xzStreams(std::string_view data, const std::vector<std::size_t>& cuts,
                      std::uint32_t preset, int check) {
  return eachPiece(data, cuts, [&](std::string_view piece) {
    std::string out(lzma_stream_buffer_bound(piece.size()), '\0');
    // The encoder starts writing at this offset and moves it past the last byte written, so it
    // must begin at 0.
    std::size_t size = 0;
    lzma_ret result =
        lzma_easy_buffer_encode(preset, static_cast<lzma_check>(check), nullptr,
                                reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(),
                                reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size());
    if (result != LZMA_OK) throw std::runtime_error("xz did not finish a stream");
    out.resize(size);
    return out;
  });
}

std::string bzip2Streams(std::string_view data, const std::vector<std::size_t>& cuts,
                         int blockSize) {
  return eachPiece(data, cuts, [&](std::string_view piece) {
    // bzip2's worst case is 1% more than the input plus 600 bytes. The size goes in as this room
    // and comes back as the length used.
    std::string out(piece.size() + piece.size() / 100 + 600, '\0');
    auto size = static_cast<unsigned>(out.size());
    int result = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(piece.data()),
                                          static_cast<unsigned>(piece.size()), blockSize, 0, 0);
    if (result != BZ_OK) throw std::runtime_error("bzip2 did not finish a stream");
    out.resize(size);
    return out;
  });
}

std::string bzip2Blocks(std::string_view data, const std::vector<std::size_t>& cuts,
                        int blockSize) {
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, blockSize, 0, 0) != BZ_OK) throw std::runtime_error("bzip2");
  std::string out;
  std::vector<char> room(1 << 16);
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : data.size();
    stream.next_in = const_cast<char*>(data.data() + from);
    stream.avail_in = static_cast<unsigned>(to - from);
    // A flush ends the current block but leaves the stream open, so bytes on either side of a cut
    // never share a block; the last piece finishes the stream.
    const int action = i < cuts.size() ? BZ_FLUSH : BZ_FINISH;
    for (int result = BZ_FLUSH_OK;;) {
      stream.next_out = room.data();
      stream.avail_out = static_cast<unsigned>(room.size());
      result = BZ2_bzCompress(&stream, action);
      out.append(room.data(), room.size() - stream.avail_out);
      // BZ_RUN_OK ends a flush and BZ_STREAM_END a finish; the other two OK codes mean output is
      // still pending, so the same action is repeated with the room emptied.
      if (result == BZ_RUN_OK || result == BZ_STREAM_END) break;
      if (result != BZ_FLUSH_OK && result != BZ_FINISH_OK) throw std::runtime_error("bzip2");
    }
    from = to;
  }
  BZ2_bzCompressEnd(&stream);
  return out;
}

std::optional<std::string> throughTool(const std::string& command, std::string_view data) {
  static std::map<std::string, bool> installed;
  const std::string program = command.substr(0, command.find(' '));
  auto [known, added] = installed.try_emplace(program);
  // Only a program's first call adds an entry and asks the shell; later calls reuse the answer,
  // even if the options differ.
  if (added) {
    known->second = std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
  }
  if (!known->second) return {};
  ScratchDir scratch;
  writeFile(scratch / "in", data);
  const std::string line =
      command + " < " + (scratch / "in").string() + " > " + (scratch / "out").string();
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return readFile(scratch / "out");
}

// A decoder passes over this frame by its length field. The format sets aside 16 magic numbers, so
// the variant runs from 0 to 15.
std::string zstdSkippableFrame(std::string_view payload, unsigned variant) {
  return littleEndian32(ZSTD_MAGIC_SKIPPABLE_START + variant) +
         littleEndian32(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

// The xz format takes null padding only in multiples of four bytes; the size is not checked here.
std::string xzPadding(std::size_t size) {
  return std::string(size, '\0');
}

}  // namespace keydist::support
