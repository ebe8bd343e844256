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

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_io.h"
#include "common/handed_piece.h"
#include "common/threads.h"
#include "common/unzeroed_buffer.h"
#include "input/gzip/deflate_decoder.h"
#include "input/gzip/gzip_source.h"
#include "input/gzip/isal_block_inflater.h"

namespace keydist {

// How a file is cut; tests make the chunks tiny.
struct GzipChunking {
  // Compressed bytes of each chunk: a chunk costs a block search and, in a genome, about 240 kB
  // (750 kB out) decoded with the window unknown before ISA-L takes over, so larger chunks
  // waste less; the chunks being decoded cost memory.
  std::size_t chunkSize = 2u << 20;
  std::size_t chunkOutput = 8u << 20;  // a chunk's decoding stops after this many bytes
  std::size_t minimumChunks = 4;       // smaller files are read by one GzipSource
  // With one decode worker this is slower than ISA-L alone: finding the blocks and decoding
  // until the window is known make a file cost about one and a half times ISA-L's work.
  unsigned minimumWorkers = 2;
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

class ParallelGzipSource final : public ByteSource {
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

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  // The decoded bytes are lent from the piece they are in, valid until the next call.
  bool lends() const override { return true; }
  std::ptrdiff_t lend(const char*& bytes) override;
  int error() const override;
  std::string failure() const override;

  // Whether a file of `size` bytes is worth cutting into chunks for `workers` threads.
  static bool worthChunking(std::uint64_t size, unsigned workers, const GzipChunking& chunking);
  std::size_t workerCount() const { return threads_.size(); }
  // Chunks whose guessed start the real decoding reached, so far.
  std::uint64_t chunksTaken() const { return chunksTaken_; }

 private:
  struct Chunk {
    std::uint64_t index = 0;
    bool ready = false;
    bool found = false;          // a start was found and decoded from
    std::uint64_t startBit = 0;  // where, in the file's bits
    ByteBuffer input;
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
    ByteBuffer bytes;
    std::size_t bytesFrom = 0;
    std::size_t size = 0;
  };
  enum class Mode { parallel, gzip, ended, failed };

  void work();
  bool takeChunk(std::unique_lock<std::mutex>& lock);
  void decodeChunk(Chunk& chunk);
  bool decodeFrom(Chunk& chunk, const DeflateInput& input, std::uint64_t bit,
                  std::uint64_t regionEnd);
  bool mayEndMember(const DeflateInput& input, std::uint64_t bit) const;
  void goOnInIsal(Chunk& chunk, const DeflateInput& input, std::uint64_t regionEnd);
  bool readAt(ByteBuffer& into, std::uint64_t offset, std::size_t size);
  Chunk& awaitChunk();
  void releaseChunk();
  void stopWorkers();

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
  std::ptrdiff_t nextPiece();

  ByteSource& file_;
  PositionedFile& positioned_;
  const GzipChunking chunking_;
  const std::size_t inputSize_;
  std::uint64_t fileSize_;
  std::uint64_t chunkCount_;
  std::vector<Chunk> chunks_;
  std::vector<std::thread> threads_;

  // Guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable chunkFreed_;  // workers wait here for a chunk to decode (or to stop)
  std::condition_variable chunkReady_;  // the reading thread waits here for its chunk
  std::uint64_t nextChunk_ = 1;         // the next chunk a decoder takes; 0 is the reader's own
  std::uint64_t consumerChunk_ = 1;     // the next chunk the real decoding may reach
  std::atomic<bool> stopping_ = false;

  // The reading thread's own.
  Mode mode_ = Mode::parallel;
  bool begun_ = false;
  std::unique_ptr<IsalBlockInflater> spine_;  // the real decoding
  // A taken chunk's decoder, going on to the end of the block it ended in.
  std::unique_ptr<DeflateDecoder> carried_;
  bool carrying_ = false;
  bool memberDecoded_ = false;  // the real decoding ended the member at memberEndBit_
  std::uint64_t memberEndBit_ = 0;
  ByteBuffer spineInput_;
  std::vector<std::uint16_t> resolving_;  // each unit's byte, while the window stands
  // The member's last kDeflateWindow bytes (fewer while memberBytes_ is smaller).
  std::vector<std::uint8_t> window_;
  std::uint64_t memberBytes_ = 0;
  std::uint32_t crc_ = 0;  // of the member's bytes so far
  // Bytes go out from a piece: the last decoded stretch, or what the GzipSource gave. A new
  // piece is made only once the last went out whole, so in the parallel mode every byte of the
  // member decoded so far has gone out.
  ByteBuffer decoded_;
  std::vector<std::uint8_t> gzipOut_;
  HandedPiece piece_;
  std::uint64_t chunksTaken_ = 0;
  std::unique_ptr<ByteSource> tail_;  // the file after the first member
  std::unique_ptr<GzipSource> gzip_;  // reads the rest: later members, or all after a fault
  std::string mismatch_;              // set when the fallback disagrees with what went out
};

}  // namespace keydist
