// The compressed report formats, each a series of blocks that decode on their own: BGZF (the
// blocked gzip of bgzip, htslib and tabix; every gzip reader reads it too) deflated by ISA-L, and
// zstd frames. Any prefix of whole blocks, with the format's end, is a complete file.
#pragma once

#include <algorithm>
#include <memory>

#include "report/block_compressor.h"

namespace keydist {

class BgzfCodec final : public BlockCodec {
 public:
  // bgzip's own block: the most that still fits one BGZF block when it does not compress.
  static constexpr std::size_t kBlockSize = 0xff00;
  static constexpr int kDefaultLevel = 1;  // ISA-L's levels run 0 to 3

  // `blockSize` at most kBlockSize; tests make blocks tiny.
  explicit BgzfCodec(int level = kDefaultLevel, std::size_t blockSize = kBlockSize)
      : level_(level), blockSize_(std::clamp<std::size_t>(blockSize, 1, kBlockSize)) {}
  std::size_t blockSize() const override { return blockSize_; }
  std::size_t outputBound() const override { return 1 << 16; }
  std::unique_ptr<BlockEncoder> encoder() const override;
  // The empty block that marks a BGZF file's end.
  std::string_view trailer() const override;
  bool blockWhenEmpty() const override { return false; }

 private:
  int level_;
  std::size_t blockSize_;
};

class ZstdCodec final : public BlockCodec {
 public:
  static constexpr std::size_t kBlockSize = 1 << 20;
  static constexpr int kDefaultLevel = 1;

  explicit ZstdCodec(int level = kDefaultLevel, std::size_t blockSize = kBlockSize)
      : level_(level), blockSize_(std::max<std::size_t>(blockSize, 1)) {}
  std::size_t blockSize() const override { return blockSize_; }
  std::size_t outputBound() const override;
  std::unique_ptr<BlockEncoder> encoder() const override;
  std::string_view trailer() const override { return {}; }
  bool blockWhenEmpty() const override { return true; }

 private:
  int level_;
  std::size_t blockSize_;
};

}  // namespace keydist
