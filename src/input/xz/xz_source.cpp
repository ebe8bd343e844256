// The decoder is started afresh for each stream (liblzma reuses its memory), rather than told to
// run on through concatenated streams itself, because only then is it known where a stream ends:
// that is what tells bytes after the last stream from damage inside one, and numbers streams.
#include "input/xz/xz_source.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace keydist {
namespace {

constexpr std::string_view kStreamMagic(
    "\xfd"
    "7zXZ\0",
    6);
constexpr std::size_t kStreamHeaderSize = 12;
// In a block header's flags: the compressed size and the uncompressed size follow.
constexpr std::uint8_t kBlockSizesPresent = 0x40 | 0x80;

std::string describe(lzma_ret result) {
  switch (result) {
    case LZMA_FORMAT_ERROR:
      return "not an xz stream header";
    case LZMA_DATA_ERROR:
      return "invalid compressed data, or a check, header or index that does not match";
    case LZMA_OPTIONS_ERROR:
      return "it uses a filter or option this liblzma does not support";
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return "out of memory";
    default:
      return "the decoder stopped (liblzma code " + std::to_string(static_cast<int>(result)) + ")";
  }
}

}  // namespace

struct XzSource::Decoder {
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { lzma_end(&stream); }

  lzma_stream stream = LZMA_STREAM_INIT;
};

XzSource::XzSource(ByteSource& compressed, std::size_t inputSize, unsigned workers,
                   PositionedFile* positioned, XzStart start)
    : input_(compressed, inputSize, start.offsetBefore),
      decoder_(std::make_unique<Decoder>()),
      workers_(workers),
      positioned_(positioned),
      inputSize_(inputSize),
      stream_(start.streamsBefore) {}

XzSource::~XzSource() = default;

// Takes the null bytes after a stream, counting them into `padding`. Returns false when reading
// the file failed (then fault_ is set).
bool XzSource::skipPadding(std::uint64_t& padding) {
  for (;;) {
    while (input_.available() > 0 && *input_.next() == 0) {
      input_.consume(1);
      ++padding;
    }
    if (input_.available() > 0) return true;
    switch (input_.refill()) {
      case CompressedInput::Refill::more:
        break;
      case CompressedInput::Refill::ended:
        return true;
      case CompressedInput::Refill::failed:
        fail(DecodeFault::Kind::fileRead);
        return false;
    }
  }
}

// Whatever follows a stream and its padding must be another stream; anything else would be
// bytes of the genome left unread, so it is a fault rather than an end. Returns false at the end
// of the file, and when fault_ has been set.
bool XzSource::startStream() {
  std::uint64_t padding = 0;
  if (stream_ > 0 && !skipPadding(padding)) return false;
  if (!input_.gather(kStreamMagic.size())) {
    fail(DecodeFault::Kind::fileRead);
    return false;
  }
  const bool another = input_.available() > 0 && input_.beginsWith(kStreamMagic);
  if (input_.available() > 0 && !another) {
    if (stream_ > 0) {
      fail(DecodeFault::Kind::trailingData);
    } else {
      ++stream_;
      fail(DecodeFault::Kind::corrupt, "not xz data");
    }
    return false;
  }
  if (padding % 4 != 0) {
    fail(DecodeFault::Kind::corrupt, "the stream padding after it is " + std::to_string(padding) +
                                         " bytes, not a multiple of four");
    return false;
  }
  if (!another) return false;  // the end of the file, after a whole stream
  ++stream_;
  streamOffset_ = input_.offset();
  if (input_.available() < kStreamMagic.size()) {
    fail(DecodeFault::Kind::truncated);
    return false;
  }
  threaded_ = positioned_ != nullptr && blocksSayTheirSizes();
  streamOut_ = 0;
  lzma_ret started;
  if (threaded_) {
    lzma_mt options{};
    options.flags = LZMA_TELL_UNSUPPORTED_CHECK;
    options.threads = workers_ + 1;
    options.memlimit_threading = kThreadedMemory;
    options.memlimit_stop = UINT64_MAX;
    started = lzma_stream_decoder_mt(&decoder_->stream, &options);
  } else {
    started = lzma_stream_decoder(&decoder_->stream, UINT64_MAX, LZMA_TELL_UNSUPPORTED_CHECK);
  }
  if (started != LZMA_OK) {
    fail(DecodeFault::Kind::unsupported, describe(started));
    return false;
  }
  betweenStreams_ = false;
  return true;
}

// Whether the stream's first block header, after the stream header, gives both its sizes: what
// lets the threaded decoder split the stream. Looked at, not taken; the bytes decide alone.
bool XzSource::blocksSayTheirSizes() {
  if (!input_.gather(kStreamHeaderSize + 2) || input_.available() < kStreamHeaderSize + 2) {
    return false;  // the decoder meets the end or the read error itself
  }
  const std::uint8_t* block = input_.next() + kStreamHeaderSize;
  return block[0] != 0 && (block[1] & kBlockSizesPresent) == kBlockSizesPresent;
}

void XzSource::fail(DecodeFault::Kind kind, std::string reason) {
  fault_ = {kind, stream_, input_.offset(), std::move(reason)};
}

// After a fault inside a threaded stream: the stream again from its start, on one thread, past
// the bytes already handed out. A read error is told as it is: the file did not give its bytes.
void XzSource::decodeAgain() {
  if (!threaded_ || betweenStreams_ || fault_.kind == DecodeFault::Kind::fileRead) return;
  threaded_ = false;
  range_ = std::make_unique<PositionedRange>(*positioned_, streamOffset_);
  again_ = std::make_unique<XzSource>(*range_, inputSize_, 0, nullptr,
                                      XzStart{stream_ - 1, streamOffset_});
  againOut_.resize(kAgainOutSize);
  skipLeft_ = streamOut_;
}

// The one-thread decoder is always asked for the same amounts from the stream's start: how many
// bytes of damaged data it gives before the fault depends on where its output stops.
std::ptrdiff_t XzSource::readAgain(char* buffer, std::size_t capacity) {
  while (againTaken_ == againSize_) {
    const std::ptrdiff_t got = again_->read(againOut_.data(), againOut_.size());
    if (got <= 0) return got;
    againSize_ = static_cast<std::size_t>(got);
    againTaken_ = static_cast<std::size_t>(std::min<std::uint64_t>(skipLeft_, againSize_));
    skipLeft_ -= againTaken_;
  }
  const std::size_t n = std::min(capacity, againSize_ - againTaken_);
  std::memcpy(buffer, againOut_.data() + againTaken_, n);
  againTaken_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

int XzSource::error() const {
  return again_ ? again_->error() : fault_.error(input_.file());
}

std::string XzSource::failure() const {
  return again_ ? again_->failure() : fault_.describe(input_.file(), "xz", "stream");
}

// Bytes decoded before a fault go out first, and the fault with the next call: the threaded
// decoder hands out a block's bytes in steps that depend on its threads, so only then does every
// thread count give the same bytes before the same fault.
std::ptrdiff_t XzSource::read(char* buffer, std::size_t capacity) {
  if (fault_.kind != DecodeFault::Kind::none && !again_) decodeAgain();
  if (again_) return capacity == 0 ? 0 : readAgain(buffer, capacity);
  if (fault_.kind != DecodeFault::Kind::none) return -1;
  lzma_stream& s = decoder_->stream;
  s.next_out = reinterpret_cast<std::uint8_t*>(buffer);
  s.avail_out = capacity;
  while (s.avail_out == capacity && capacity != 0 && fault_.kind == DecodeFault::Kind::none) {
    if (betweenStreams_ && !startStream()) break;
    decodeStep();
  }
  const std::size_t produced = capacity - s.avail_out;
  if (produced == 0 && fault_.kind != DecodeFault::Kind::none) {
    // The fault is told by this call: the one-thread decoder takes over first, if it will.
    decodeAgain();
    return again_ ? readAgain(buffer, capacity) : -1;
  }
  return static_cast<std::ptrdiff_t>(produced);
}

// One call of the decoder on the input there is, with the file read on when it needs more.
void XzSource::decodeStep() {
  lzma_stream& s = decoder_->stream;
  if (input_.available() == 0 && input_.refill() == CompressedInput::Refill::failed) {
    readFailed_ = true;
  }
  s.next_in = input_.next();
  s.avail_in = input_.available();
  const std::size_t outBefore = s.avail_out;
  // At the end of the file, or at a read error, the threaded decoder is told that no more input
  // comes, and then hands out all its threads could decode before it says the stream stops.
  const bool noMore = input_.ended() || readFailed_;
  const lzma_action action = noMore ? LZMA_FINISH : LZMA_RUN;
  const lzma_ret result = lzma_code(&s, action);
  streamOut_ += outBefore - s.avail_out;
  const std::size_t taken = input_.available() - s.avail_in;
  input_.consume(taken);
  switch (result) {
    case LZMA_OK:
      break;
    case LZMA_STREAM_END:
      betweenStreams_ = true;
      return;
    case LZMA_UNSUPPORTED_CHECK:
      // Decoding could go on, but the genome would be read unchecked.
      fail(DecodeFault::Kind::unsupported, "its integrity check (type " +
                                               std::to_string(lzma_get_check(&s)) +
                                               ") is of a kind this liblzma cannot verify");
      return;
    case LZMA_BUF_ERROR:
      fail(readFailed_ ? DecodeFault::Kind::fileRead : DecodeFault::Kind::truncated);
      return;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
      fail(DecodeFault::Kind::corrupt, describe(result));
      return;
    default:
      fail(DecodeFault::Kind::unsupported, describe(result));
      return;
  }
  if (taken == 0 && s.avail_out == outBefore) {
    // Nothing moved: the stream needs more than the file has left, once it has been told so.
    const DecodeFault::Kind stalled = input_.moreAfterStall();
    readFailed_ = readFailed_ || stalled == DecodeFault::Kind::fileRead;
    if (stalled != DecodeFault::Kind::none && noMore) fail(stalled);
  }
}

}  // namespace keydist
