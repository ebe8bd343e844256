// One bzip2 block on its own. A block begins with a 48-bit magic number at any bit position and
// ends where the next block's magic, or the stream's end marker, begins; between them it carries
// its own CRC. Cut out at its bits and re-wrapped as a one-block stream (whose combined CRC is
// the block's), libbz2 decodes it anywhere, and checks it. Decoding it whole is also what tells
// a real block end from the magic's bit pattern met inside a block's data.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace keydist {

inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359;
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090;

// The first bit position from `from` on at which either magic begins, in the first `bits` bits
// of `bytes`; `bits` when there is none there.
std::uint64_t findBzip2Magic(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t bits);

// `bits` bits of `bytes` from bit `offset` on, as a one-block stream of block size `level`
// ('1' to '9'); with `close`, the end marker and the block's CRC as the stream's follow.
void wrapBzip2Block(const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t bits, char level,
                    bool close, std::vector<char>& wrapped);

// The block CRC in the 32 bits after the magic at bit `offset`.
std::uint32_t bzip2BlockCrc(const std::uint8_t* bytes, std::uint64_t offset);

// The memory libbz2 asks for, kept for the next block decoded on the same thread: without it,
// each block's 3.6 MB of tables would be mapped and faulted in afresh.
class Bzip2Memory {
 public:
  void* take(std::size_t size);
  void give(void* pointer);

 private:
  struct Area {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    bool taken = false;
  };
  std::vector<Area> areas_;
};

// libbz2 on one wrapped block, piece by piece.
class Bzip2BlockDecoder {
 public:
  enum class Step { more, done, failed, cutShort };

  explicit Bzip2BlockDecoder(Bzip2Memory& memory) : memory_(memory) {}
  ~Bzip2BlockDecoder() { stop(); }
  Bzip2BlockDecoder(const Bzip2BlockDecoder&) = delete;
  Bzip2BlockDecoder& operator=(const Bzip2BlockDecoder&) = delete;

  // Begins on `wrapped`, which must outlive the decoding.
  bool start(const std::vector<char>& wrapped);
  // Decodes into `out`, adding to `produced` what it wrote: more (`out` is full), done (the block
  // is whole and its CRC matches), failed, or cutShort (the bytes ended inside the block).
  Step decode(char* out, std::size_t capacity, std::size_t& produced);
  // Decodes the whole block and throws its bytes away: done, failed or cutShort.
  Step check();
  void stop();

 private:
  Bzip2Memory& memory_;
  bz_stream stream_{};
  bool started_ = false;
};

}  // namespace keydist
