// The genome file's bytes as the genome holds them. open() tells from the file's first bytes,
// never its name, what the file is: text is handed on byte for byte, a compressed file is
// decompressed while it is read (and its first decompressed bytes are looked at the same way),
// and a file that is no genome (an archive, alignments, reads) is refused. All of that happens
// before a byte is read out, so the run can refuse a file before it creates the report. The file
// is read once, front to back, and may be a pipe; only a 2bit genome, whose index says where each
// sequence lies, is read at many places, through the file's positioned reads. Bgzip data is
// inflated by BgzfSource on the worker threads it is given, with the same bytes for any number;
// an ordinary gzip file that is a regular file of several chunks, by ParallelGzipSource.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/byte_io.h"
#include "common/threads.h"
#include "input/genome_format.h"
#include "input/gzip/gzip_source.h"
#include "input/gzip/parallel_gzip_source.h"
#include "input/lookahead_source.h"
#include "input/two_bit/two_bit_source.h"

namespace keydist {

class GenomeSource final : public ByteSource {
 public:
  // `positioned` is the same file read at any offset, when it is a regular file; without it a
  // 2bit genome is refused. `decodeWorkers` threads, started through `threads`, decompress the
  // data where its format allows (0: it is decompressed on the reading thread); an ordinary gzip
  // file is cut into chunks as `chunking` says when it is a regular file of several of them.
  explicit GenomeSource(ByteSource& file,
                        std::size_t compressedBufferSize = GzipSource::kDefaultInputSize,
                        PositionedFile* positioned = nullptr, unsigned decodeWorkers = 0,
                        ThreadStarter* threads = &systemThreads(), GzipChunking chunking = {});
  ~GenomeSource() override;
  GenomeSource(const GenomeSource&) = delete;
  GenomeSource& operator=(const GenomeSource&) = delete;

  enum class Opening {
    genome,      // a genome the reader can take
    refused,     // no genome: failure() says what it is and what to do instead
    unreadable,  // reading or decompressing its first bytes failed: failure() tells why
  };
  // Looks at the first bytes and decides; later calls give the same answer. read() calls it
  // when it has not been called.
  Opening open();

  // The genome's bytes; -1 from the first call on when open() did not find a genome.
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override;
  // Known after open(), and fixed from then on: whether the genome's bytes can be lent in place
  // (bgzip data can, from the inflater's own buffers).
  bool lends() const override;
  std::ptrdiff_t lend(const char*& bytes) override;
  int error() const override;
  std::string failure() const override;

  // Known after open(): what the file is, and whether it is decompressed as it is read.
  GenomeFormat format() const { return format_; }
  bool compressed() const { return isCompression(format_); }
  // The same file read at any offset, when it is a regular file; null for a pipe.
  PositionedFile* positioned() const { return positioned_; }
  // Another reader of the file failed where this one would have: from now on error() and
  // failure() tell its reason, as if this one had met it.
  void failedElsewhere(int error, std::string reason);

  // Known after open(): a 2bit genome's checked source, which the bytes are read from; null for
  // any other genome.
  const TwoBitSource* twoBit() const { return twoBit_; }

  // Known after open(): what the bytes inside the compression are (a refused kind included), or
  // the file's own kind when it is not compressed.
  GenomeFormat contentFormat() const { return contentFormat_; }

 private:
  Opening decide();
  Opening openTwoBit();
  Opening refuse(std::string reason);
  Opening fail(const ByteSource& source);

  LookaheadSource file_;
  std::size_t compressedBufferSize_;
  PositionedFile* positioned_;
  unsigned decodeWorkers_;
  ThreadStarter* threads_;
  GzipChunking chunking_;
  std::unique_ptr<ByteSource> decoder_;       // set for a compressed file or a 2bit genome
  const TwoBitSource* twoBit_ = nullptr;      // decoder_, for a 2bit genome
  std::unique_ptr<LookaheadSource> content_;  // the decoder's bytes, looked at like the file's
  ByteSource* bytes_ = nullptr;               // where reads go once open() found a genome
  bool opened_ = false;
  Opening opening_ = Opening::genome;
  GenomeFormat format_ = GenomeFormat::text;
  GenomeFormat contentFormat_ = GenomeFormat::text;
  std::string reason_;            // why open() found no genome
  int error_ = 0;                 // the system's error behind reason_, when there is one
  bool failedElsewhere_ = false;  // reason_ and error_ are another reader's
};

// The kind of file `source` begins with, from as many of its bytes as it takes to tell; they stay
// in `source` to be read.
GenomeFormat lookAtFormat(LookaheadSource& source);

}  // namespace keydist
