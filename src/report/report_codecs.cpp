// BGZF blocks: the gzip header with the BC extra field giving the block's size, raw deflate, the
// CRC-32 and length. A block that would not shrink enough to fit 64 KiB is stored as it is.
// zstd: one frame a block, with its content size and checksum, so zstd -t checks every byte.
#include "report/report_codecs.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace keydist {
namespace {

constexpr std::size_t kBgzfHeaderBytes = 18;
constexpr std::size_t kBgzfTrailerBytes = 8;
constexpr std::size_t kBgzfMostBlock = 1 << 16;

// The end-of-file block bgzip writes: an empty block with the same header.
constexpr char kBgzfEnd[] =
    "\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0";

void putLittle(char* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::size_t levelBufferSize(int level) {
  switch (level) {
    case 0:
      return ISAL_DEF_LVL0_DEFAULT;
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

class BgzfEncoder final : public BlockEncoder {
 public:
  explicit BgzfEncoder(int level)
      : level_(level),
        levelBuffer_(levelBufferSize(level)),
        stream_(std::make_unique<isal_zstream>()) {}

  std::size_t encode(const char* in, std::size_t size, char* out) override {
    const std::size_t room = kBgzfMostBlock - kBgzfHeaderBytes - kBgzfTrailerBytes;
    // The stream, 80 KiB of which the stateless deflate reads little, was zeroed once with the
    // encoder (the init sets only some of the fields read); zeroing it a block cost more than
    // the block's own bytes.
    isal_zstream& stream = *stream_;
    isal_deflate_stateless_init(&stream);
    stream.level = static_cast<std::uint32_t>(level_);
    stream.level_buf = levelBuffer_.data();
    stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer_.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in));
    stream.avail_in = static_cast<std::uint32_t>(size);
    stream.next_out = reinterpret_cast<std::uint8_t*>(out + kBgzfHeaderBytes);
    stream.avail_out = static_cast<std::uint32_t>(room);
    std::size_t deflated = 0;
    if (isal_deflate_stateless(&stream) == COMP_OK) {
      deflated = stream.total_out;
    } else {
      // One stored block, final: its header byte, LEN and its complement, then the bytes.
      char* block = out + kBgzfHeaderBytes;
      block[0] = 1;
      putLittle(block + 1, static_cast<std::uint32_t>(size), 2);
      putLittle(block + 3, static_cast<std::uint32_t>(~size & 0xffff), 2);
      std::memcpy(block + 5, in, size);
      deflated = 5 + size;
    }
    const std::size_t total = kBgzfHeaderBytes + deflated + kBgzfTrailerBytes;
    std::memcpy(out, kBgzfEnd, kBgzfHeaderBytes - 2);
    putLittle(out + 16, static_cast<std::uint32_t>(total - 1), 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    putLittle(out + total - 8, crc32_gzip_refl(0, bytes, size), 4);
    putLittle(out + total - 4, static_cast<std::uint32_t>(size), 4);
    return total;
  }

 private:
  int level_;
  std::vector<std::uint8_t> levelBuffer_;
  std::unique_ptr<isal_zstream> stream_;
};

class ZstdEncoder final : public BlockEncoder {
 public:
  ZstdEncoder(int level, std::size_t bound) : context_(ZSTD_createCCtx()), bound_(bound) {
    if (context_ == nullptr) return;
    ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1);
  }
  ~ZstdEncoder() override { ZSTD_freeCCtx(context_); }
  ZstdEncoder(const ZstdEncoder&) = delete;
  ZstdEncoder& operator=(const ZstdEncoder&) = delete;

  std::size_t encode(const char* in, std::size_t size, char* out) override {
    if (context_ == nullptr) return 0;
    const std::size_t made = ZSTD_compress2(context_, out, bound_, in, size);
    return ZSTD_isError(made) ? 0 : made;
  }

 private:
  ZSTD_CCtx* context_;
  std::size_t bound_;
};

}  // namespace

std::unique_ptr<BlockEncoder> BgzfCodec::encoder() const {
  return std::make_unique<BgzfEncoder>(level_);
}

std::string_view BgzfCodec::trailer() const {
  return {kBgzfEnd, sizeof kBgzfEnd - 1};
}

std::size_t ZstdCodec::outputBound() const {
  return ZSTD_compressBound(blockSize_);
}

std::unique_ptr<BlockEncoder> ZstdCodec::encoder() const {
  return std::make_unique<ZstdEncoder>(level_, outputBound());
}

}  // namespace keydist
