// Looking costs a few hundred bytes held at the start (up to a megabyte for a file that begins
// like FASTQ reads); after them, a plain file goes to the caller's buffer with the same large reads
// as without looking, and a compressed one through its decoder.
#include "input/genome_source.h"

#include <algorithm>
#include <cerrno>

#include "input/bzip2/bzip2_blocks_source.h"
#include "input/gzip/bgzf_source.h"
#include "input/gzip/parallel_gzip_source.h"
#include "input/two_bit/two_bit_source.h"
#include "input/xz/xz_source.h"
#include "input/zstd/zstd_frames_source.h"

namespace keydist {
namespace {

// True once `head` holds the start of its third line, so FASTQ can be told from text.
bool thirdLineBegun(std::string_view head) {
  std::size_t first = head.find('\n');
  if (first == std::string_view::npos) return false;
  std::size_t second = head.find('\n', first + 1);
  return second != std::string_view::npos && second + 1 < head.size();
}

std::unique_ptr<ByteSource> makeDecoder(GenomeFormat format, ByteSource& compressed,
                                        std::size_t bufferSize, unsigned workers,
                                        ThreadStarter& threads, PositionedFile* positioned) {
  switch (format) {
    case GenomeFormat::gzip:
      return std::make_unique<GzipSource>(compressed, bufferSize);
    case GenomeFormat::zstd:
      return std::make_unique<ZstdFramesSource>(compressed, workers, threads, bufferSize);
    case GenomeFormat::xz:
      return std::make_unique<XzSource>(compressed, bufferSize, workers, positioned);
    case GenomeFormat::bzip2:
      return std::make_unique<Bzip2BlocksSource>(compressed, workers, threads, bufferSize);
    default:
      return nullptr;
  }
}

}  // namespace

GenomeFormat lookAtFormat(LookaheadSource& source) {
  std::string_view head = source.look(kMagicLookSize);
  for (std::size_t size = kMagicLookSize;
       mayBeFastq(head) && !thirdLineBegun(head) && head.size() == size && size < kFastqLookSize;) {
    size = std::min(size * 8, kFastqLookSize);
    head = source.look(size);
  }
  return formatOf(head);
}

GenomeSource::GenomeSource(ByteSource& file, std::size_t compressedBufferSize,
                           PositionedFile* positioned, unsigned decodeWorkers,
                           ThreadStarter* threads, GzipChunking chunking)
    : file_(file),
      compressedBufferSize_(compressedBufferSize),
      positioned_(positioned),
      decodeWorkers_(decodeWorkers),
      threads_(threads),
      chunking_(chunking) {}

GenomeSource::~GenomeSource() = default;

GenomeSource::Opening GenomeSource::open() {
  if (!opened_) {
    opened_ = true;
    opening_ = decide();
  }
  return opening_;
}

GenomeSource::Opening GenomeSource::decide() {
  format_ = lookAtFormat(file_);
  contentFormat_ = format_;
  if (file_.failed()) return fail(file_);
  if (format_ == GenomeFormat::text) {
    bytes_ = &file_;
    return Opening::genome;
  }
  if (format_ == GenomeFormat::twoBit) return openTwoBit();
  if (!isCompression(format_)) return refuse(refusal(format_));
  // Bgzip data goes to the same inflater at every worker count, none included, so one thread
  // and many give the same bytes and messages.
  const std::string_view head = file_.look(kMagicLookSize);
  if (format_ == GenomeFormat::gzip && startsWithBgzfHeader(head.data(), head.size())) {
    decoder_ = std::make_unique<BgzfSource>(file_, decodeWorkers_, *threads_, BgzfSizes{},
                                            compressedBufferSize_);
  } else if (format_ == GenomeFormat::gzip && positioned_ != nullptr && decodeWorkers_ > 0 &&
             ParallelGzipSource::worthChunking(positioned_->size(), decodeWorkers_, chunking_)) {
    // A regular file of several chunks: inflated on the workers too, the same bytes and messages.
    decoder_ = std::make_unique<ParallelGzipSource>(file_, *positioned_, decodeWorkers_, *threads_,
                                                    chunking_, compressedBufferSize_);
  } else {
    decoder_ =
        makeDecoder(format_, file_, compressedBufferSize_, decodeWorkers_, *threads_, positioned_);
  }
  if (!decoder_) {
    return refuse("it is " + std::string(compressionName(format_)) +
                  " data, which this build of keydist cannot decompress");
  }
  content_ = std::make_unique<LookaheadSource>(*decoder_);
  const GenomeFormat inner = lookAtFormat(*content_);
  contentFormat_ = inner;
  if (content_->failed()) return fail(*content_);
  if (inner != GenomeFormat::text) return refuse(refusal(inner, compressionName(format_)));
  bytes_ = content_.get();
  return Opening::genome;
}

// The whole index and every record are checked here, before the report exists.
GenomeSource::Opening GenomeSource::openTwoBit() {
  if (positioned_ == nullptr) {
    return refuse(
        "it is a 2bit genome, which is read at many places and so must be a regular file, not a "
        "pipe or a device: copy it to a file first");
  }
  // A spare thread shares the check. The text is then made on the thread that scans it: a
  // genome large enough is split at its middle sequence, each part's text made and scanned by a
  // thread of its own (see TwoBitParts), as moving the text between cores costs about as much as
  // making it.
  twobit::CheckSharing sharing;
  if (decodeWorkers_ > 0) sharing.threads = threads_;
  auto twoBit = std::make_unique<TwoBitSource>(*positioned_, TwoBitSource::kDefaultReadSize,
                                               twobit::bestUnpack(), sharing);
  const bool whole = twoBit->check();
  twoBit_ = twoBit.get();
  decoder_ = std::move(twoBit);
  if (!whole) return fail(*decoder_);
  bytes_ = decoder_.get();
  return Opening::genome;
}

GenomeSource::Opening GenomeSource::refuse(std::string reason) {
  reason_ = std::move(reason);
  error_ = EINVAL;
  return Opening::refused;
}

GenomeSource::Opening GenomeSource::fail(const ByteSource& source) {
  reason_ = source.failure();
  error_ = source.error() ? source.error() : EIO;
  return Opening::unreadable;
}

std::ptrdiff_t GenomeSource::read(char* buffer, std::size_t capacity) {
  if (open() != Opening::genome) return -1;
  return bytes_->read(buffer, capacity);
}

bool GenomeSource::lends() const {
  return opened_ && bytes_ != nullptr && bytes_->lends();
}

std::ptrdiff_t GenomeSource::lend(const char*& bytes) {
  if (open() != Opening::genome) return -1;
  return bytes_->lend(bytes);
}

void GenomeSource::failedElsewhere(int error, std::string reason) {
  failedElsewhere_ = true;
  error_ = error;
  reason_ = std::move(reason);
}

int GenomeSource::error() const {
  if (failedElsewhere_) return error_;
  if (!opened_) return 0;
  return bytes_ ? bytes_->error() : error_;
}

std::string GenomeSource::failure() const {
  if (failedElsewhere_) return reason_;
  if (!opened_) return {};
  return bytes_ ? bytes_->failure() : reason_;
}

}  // namespace keydist
