// One bzip2 block decoded from its bits: the header, the Huffman-coded MTF symbols, the inverse
// BWT, then the initial run-length coding undone and the block CRC checked while the bytes are
// written. Every field is checked as it is read, in the order bzip2 reads them, so that a block
// cut short is told from a damaged one just as libbz2 tells them; a block is whole only when its
// CRC matches and it ends exactly where its bits end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace keydist {

class Bzip2BlockDecoder {
 public:
  enum class Step { more, done, failed, cutShort };

  Bzip2BlockDecoder();
  ~Bzip2BlockDecoder();
  Bzip2BlockDecoder(const Bzip2BlockDecoder&) = delete;
  Bzip2BlockDecoder& operator=(const Bzip2BlockDecoder&) = delete;

  // Reads the block whose magic begins at bit `offset` of the `size` bytes at `bytes` and which
  // takes the `bits` bits from there, in a stream of block size `level` ('1' to '9'). With
  // `closed`, a marker follows those bits and the block must end exactly there; otherwise the
  // file ends after them (the bytes past `size` are zeros), and a block that decodes is still
  // cut short, as the marker is missing.
  // The bytes need not outlive the call.
  // False only when there is no memory for it.
  bool start(const std::uint8_t* bytes, std::size_t size, std::uint64_t offset, std::uint64_t bits,
             char level, bool closed);
  // Decodes into `out`, adding to `produced` what it wrote: more (`out` is full), done (the block
  // is whole and its CRC matches), failed, or cutShort (the bits ended inside the block).
  Step decode(char* out, std::size_t capacity, std::size_t& produced);
  // Decodes the rest of the block and throws its bytes away: done, failed or cutShort.
  Step check();
  // Lets the block go; decode() then gives failed until the next start().
  void stop() { state_ = Step::failed; }

 private:
  struct Tables;
  class BitReader;

  bool readTables(BitReader& in);
  bool readSymbols(BitReader& in);
  Step trailer(BitReader& in, std::uint64_t bits);
  void unsort();
  template <bool randomised>
  std::size_t emit(std::uint8_t* out, std::size_t room);

  // Per BWT position: its byte, and above it the position after it in the text (next_) or the
  // one before it (back_); text_ is the block's bytes in order, before the run lengths.
  std::unique_ptr<std::uint32_t[]> next_, back_;
  std::unique_ptr<std::uint8_t[]> text_;
  std::size_t allocated_ = 0;
  std::unique_ptr<Tables> tables_;
  std::uint32_t blockSize_ = 0;  // the most bytes the BWT may hold
  Step state_ = Step::failed;    // more while bytes remain to be written
  Step after_ = Step::failed;    // what follows the bytes: done, failed or cutShort

  // The block read, and where the writing stands.
  std::uint32_t storedCrc_ = 0, crc_ = 0;
  std::uint32_t origPtr_ = 0, length_ = 0, at_ = 0;
  bool randomised_ = false;
  std::uint32_t randomIndex_ = 0, randomLeft_ = 0;
  int last_ = -1;             // the last byte written, -1 before the first
  unsigned same_ = 0;         // how many bytes in a row equal last_ (4: the next is a run length)
  std::uint32_t repeat_ = 0;  // copies of last_ still to write
  std::array<std::uint32_t, 256> counts_{};
};

}  // namespace keydist
