// An ordinary (not bgzip) gzip file inflated on several threads. The compressed bytes of the
// first member are cut into chunks; a worker looks for a block start in its chunk and decodes
// from there with the window unknown, and once its last 32 KiB hold no placeholder, goes on in
// ISA-L with them as the window. The reading thread decodes the member front to back in ISA-L,
// and takes a chunk's output only when its own decoding ends a block exactly where that chunk's
// decoding began: then the chunk's placeholders are replaced from the real window. Otherwise the
// guess is dropped and the reading thread decodes on, so the bytes never depend on a guess.
// Anything unusual (damage, a checksum, a read error) sends the whole file to a GzipSource from
// its first byte, which skips what went out already: the messages are those of one thread.
// Members after the first are read by a GzipSource too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/threads.h"
#include "common/unset_buffer.h"
#include "input/gzip/deflate_decoder.h"
#include "input/gzip/gzip_source.h"
#include "input/gzip/isal_block_inflater.h"
#include "input/ordered_ring.h"
#include "input/piece_source.h"

namespace keydist {

// How a file is cut; tests make the chunks tiny.
struct GzipChunking {
  // Compressed bytes of each chunk: a chunk costs a block search and, in a genome, about 240 kB
  // (750 kB out) decoded with the window unknown before ISA-L takes over, some 6 ms in all, so
  // larger chunks waste less; the chunks being decoded cost memory. At 4 MiB, two threads decode
  // a gzip -6 genome in 0.75 of one thread's time on 1.2 times its CPU (at 2 MiB: 0.88 and 1.55).
  std::size_t chunkSize = 4u << 20;
  // A chunk's decoding stops after this many bytes, the real decoding going on from there: a
  // genome's 4 MiB give about 13 MB, so the last few hundred kB of a chunk are the reading
  // thread's, and two threads stay within 64 MiB.
  std::size_t chunkOutput = 12u << 20;
  std::size_t minimumChunks = 4;  // smaller files are read by one GzipSource
  // Decoding beside the reading thread pays from one worker on.
  unsigned minimumWorkers = 1;
  std::size_t spineInput = 256 * 1024;  // compressed bytes the reading thread reads at a time
  // A file whose first this many compressed bytes give no chunk to take has blocks too long to
  // find (or fixed-Huffman ones): it goes to the one-thread inflater, which is faster alone.
  std::uint64_t findingLimit = 8u << 20;
  // A chunk's decoding goes on in ISA-L at a block end after this many bytes without a
  // placeholder: the whole window, or fewer in tests (then a back-reference reaching past them
  // ends the chunk's decoding where ISA-L took over).
  std::size_t isalWindow = kDeflateWindow;
  // Units keydist's decoder holds for a chunk (at most chunkOutput): the stretch before ISA-L
  // takes over. A chunk whose placeholders last longer ends there, the real decoding going on.
  std::size_t guessOutput = 2u << 20;
};

class ParallelGzipSource final : public PieceSource {
 public:
  // `file` is the same file as `positioned`, not yet read: a fallback reads it from the start.
  // `workers` threads are started through `threads`; the caller's thread decodes chunks too.
  ParallelGzipSource(ByteSource& file, PositionedFile& positioned, unsigned workers,
                     ThreadStarter& threads, GzipChunking chunking = {},
                     std::size_t inputSize = GzipSource::kDefaultInputSize);
  // Stops and joins every worker, wherever the reading stands.
  ~ParallelGzipSource() override;
  ParallelGzipSource(const ParallelGzipSource&) = delete;
  ParallelGzipSource& operator=(const ParallelGzipSource&) = delete;

  // Fills the buffer from as many pieces as it takes (the decoded bytes are lent from the piece
  // they are in).
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  int error() const override;
  std::string failure() const override;

  // Whether a file of `size` bytes is worth cutting into chunks for `workers` threads.
  static bool worthChunking(std::uint64_t size, unsigned workers, const GzipChunking& chunking);
  std::size_t workerCount() const { return chunks_.workerCount(); }
  // Chunks whose guessed start the real decoding reached, so far.
  std::uint64_t chunksTaken() const { return chunksTaken_; }

 private:
  // Buffers reused chunk after chunk, swapped between the chunks and the real decoding: growing
  // one leaves its new bytes unset, as they are always written before they are read.
  using Bytes = UnsetBuffer<std::uint8_t>;
  struct Chunk {
    std::uint64_t index = 0;
    bool found = false;          // a start was found and decoded from
    std::uint64_t startBit = 0;  // where, in the file's bits
    Bytes input;
    std::unique_ptr<DeflateDecoder> decoder;
    // How the decoding ended after the decoder's `units`: at `endBit`, a block end; or going
    // on in `inflater` (from a block end); or in the middle of a block, the decoder's output
    // full or its input all read.
    enum class End { atBlockEnd, inIsal, inBlock };
    std::unique_ptr<IsalBlockInflater> inflater;
    End end = End::atBlockEnd;
    std::size_t units = 0;
    std::uint64_t endBit = 0;
    // The output as bytes from `bytesFrom` on (after the last placeholder), `size` in all: that
    // work is the decoding thread's, not the reading thread's.
    Bytes bytes;
    std::size_t bytesFrom = 0;
    std::size_t size = 0;
  };

  void decodeChunk(Chunk& chunk);
  bool decodeFrom(Chunk& chunk, const DeflateInput& input, std::uint64_t bit,
                  std::uint64_t regionEnd);
  bool mayEndMember(const DeflateInput& input, std::uint64_t bit) const;
  // Whether keydist's decoder, stopped at `bit` short of the stream's end, has decoded from the
  // file's last bytes: in a cut file ISA-L stops a few bytes before the last whole symbol, so
  // such bytes are left to the one-thread reader, which says how far a cut stream goes.
  bool nearFileEnd(std::uint64_t bit) const { return bit / 8 + kCutMargin > fileSize_; }
  static constexpr std::uint64_t kCutMargin = 64;
  void goOnInIsal(Chunk& chunk, const DeflateInput& input, std::uint64_t regionEnd);
  bool readAt(Bytes& into, std::uint64_t offset, std::size_t size);
  // Room for a chunk's bytes: its decoding may run a match past chunkOutput. Every output
  // buffer is given it, so swapping them never leaves one to grow again.
  std::size_t outputRoom() const { return chunking_.chunkOutput + 512; }

  void begin();
  void step();
  void adopt(Chunk& chunk);
  void stepCarried();
  void restartCarried();
  bool emit(const std::uint16_t* units, std::size_t narrowedFrom, std::size_t size);
  bool restartSpine(std::uint64_t bit);
  bool refillSpine();
  void finishMember();
  void fallBack();
  void advance() override;

  ByteSource& file_;
  PositionedFile& positioned_;
  const GzipChunking chunking_;
  const std::size_t inputSize_;
  std::uint64_t fileSize_;
  std::uint64_t chunkCount_;
  // From chunk 1 on (0 is the reading thread's own); its head is the next chunk the real
  // decoding may reach.
  OrderedRing<Chunk> chunks_;

  // The reading thread's own.
  bool begun_ = false;
  std::unique_ptr<IsalBlockInflater> spine_;  // the real decoding
  // A taken chunk's decoder, going on to the end of the block it ended in.
  std::unique_ptr<DeflateDecoder> carried_;
  bool carrying_ = false;
  bool memberDecoded_ = false;  // the real decoding ended the member at memberEndBit_
  std::uint64_t memberEndBit_ = 0;
  Bytes spineInput_;
  std::vector<std::uint16_t> resolving_;  // each unit's byte, while the window stands
  // The member's last kDeflateWindow bytes (fewer while memberBytes_ is smaller).
  std::vector<std::uint8_t> window_;
  std::uint64_t memberBytes_ = 0;
  std::uint32_t crc_ = 0;  // of the member's bytes so far
  // Bytes go out from a piece: the last decoded stretch, or what the GzipSource gave. A new
  // piece is made only once the last went out whole, so in the parallel mode every byte of the
  // member decoded so far has gone out.
  Bytes decoded_;
  std::vector<std::uint8_t> gzipOut_;
  std::uint64_t chunksTaken_ = 0;
  std::unique_ptr<ByteSource> tail_;  // the file after the first member
  std::unique_ptr<GzipSource> gzip_;  // reads the rest: later members, or all after a fault
  std::string mismatch_;              // set when the fallback disagrees with what went out
};

}  // namespace keydist
