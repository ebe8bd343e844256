// Reads the genome file front to back in pieces of at most 255 bytes that end at a line feed,
// tells contig headers from sequence text, and hands bases to a consumer. Memory is fixed: one
// read buffer of a size chosen at construction and the one LinePiece, both reused for every read.
// A source that lends its bytes is read in place instead, and the reader's buffer is not made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_io.h"
#include "common/line_piece.h"
#include "common/unset_buffer.h"
#include "report/report_target.h"
#include "scan/base_consumer.h"
#include "scan/scan_kernels.h"
#include "scan/scan_observer.h"

namespace keydist {

enum class PieceKind {
  header,      // the first piece of a line that begins with '>'
  headerTail,  // a later piece of such a line: neither bases nor a block
  sequence,    // any piece of any other line, whatever its own first byte
  end,         // the genome has ended; every later call says so again
  readError,   // reading failed; the source's failure() tells why
};

class GenomeReader {
 public:
  static constexpr std::size_t kDefaultBufferSize = 256 * 1024;

  explicit GenomeReader(ByteSource& genome, std::size_t bufferSize = kDefaultBufferSize,
                        Engine engine = bestEngine());
  GenomeReader(const GenomeReader&) = delete;
  GenomeReader& operator=(const GenomeReader&) = delete;

  // Fills piece() with the next read: bytes up to and including the next line feed, at most 255
  // of them, then a zero byte and spaces. A last line without a line feed is a piece like any
  // other; `end` comes only once no byte is left.
  PieceKind nextPiece();
  const LinePiece& piece() const { return piece_; }
  // How many times the buffer has been filled from the genome: a clock a watcher can cheaply
  // compare against, as it moves once per chunk.
  std::uint64_t chunksRead() const { return chunksRead_; }
  // Bases nextRun() has handed over so far: where the next contig starts, less one.
  std::int64_t basesHanded() const { return tally_.bases; }

  // The bases handed out in bulk so far, and among the first kLettersLooked of them how many
  // were A, C, G, T or N: enough to tell a genome from protein or a binary file read as text.
  struct BaseTally {
    std::int64_t bases = 0;
    std::int64_t looked = 0;
    std::int64_t nucleotides = 0;
  };
  static constexpr std::int64_t kLettersLooked = 1 << 20;
  const BaseTally& tally() const { return tally_; }
  // Looks at only the first `letters` (at most kLettersLooked) letters: for a part of the genome
  // read on its own, after as many letters as were looked at before it. Before the first read.
  void lookAtFirst(std::int64_t letters) { lettersToLook_ = letters; }

  // The same genome in bulk: `header` with the header's first piece in piece() (its later pieces
  // are skipped), or `sequence` once the bases of the sequence text up to the next header line or
  // the end of the buffer have gone to `consumer` (at least one base), or `end`, or `readError`.
  // Gives exactly the blocks and bases that nextPiece() gives; the two may be mixed.
  PieceKind nextRun(BaseConsumer& consumer);

 private:
  bool refill();
  std::size_t sequenceRunEnd() const;
  std::size_t handOverBases(std::size_t stop, BaseConsumer& consumer);
  void lookAtLetters(const char* bases, std::size_t count);

  ByteSource& genome_;
  const bool lending_;          // the source lends its bytes; buffer_ stays empty
  UnsetBuffer<char> buffer_;    // the bytes read, when the source does not lend them
  const char* data_ = nullptr;  // the bytes at hand: buffer_'s or the source's
  std::size_t begin_ = 0;       // next byte not yet handed out; invariant: begin_ <= end_
  std::size_t end_ = 0;
  bool sourceEnded_ = false;  // the source said end once; it is not asked again
  bool failed_ = false;
  bool midLine_ = false;       // the last piece stopped at 255 bytes before its line ended
  bool lineIsHeader_ = false;  // the class of the line the last piece belongs to
  std::uint64_t chunksRead_ = 0;
  BaseTally tally_;
  std::int64_t lettersToLook_ = kLettersLooked;
  LinePiece piece_;
  const ScanKernels& kernels_;
};

// True when the piece's first byte is the header mark '>'.
bool isHeader(const LinePiece& piece);

// Hands the piece's bases to the consumer in order: 'A' to 'Z' as they are, 'a' to 'z' as their
// capitals; every other byte is skipped.
void forEachBase(const LinePiece& piece, BaseConsumer& consumer);

enum class ScanEnd {
  complete,      // the whole genome was read and finish() called
  readError,     // reading failed part way; the reader's source tells why
  reportFailed,  // the report could no longer be written, so reading stopped: no byte more would
                 // have reached it
};

// The scan loop: contig blocks to the writer, bases to the consumer, finish() at the end. A scan
// that stops early never calls finish().
ScanEnd scanGenome(GenomeReader& reader, ReportTarget& writer, BaseConsumer& consumer);

class KeyStringMatcher;

// The same scan, watched: the observer hears the matcher's counts once per chunk read and once
// when the scan stops. Gives the same report as the scan above.
ScanEnd scanGenome(GenomeReader& reader, ReportTarget& writer, KeyStringMatcher& matcher,
                   ScanObserver& observer);

}  // namespace keydist
