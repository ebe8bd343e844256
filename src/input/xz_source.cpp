// The decoder is started afresh for each stream (liblzma reuses its memory), rather than told to
// run on through concatenated streams itself, because only then is it known where a stream ends:
// that is what tells bytes after the last stream from damage inside one, and numbers streams.
#include "input/xz_source.h"

#include <lzma.h>

#include <new>
#include <string_view>

namespace keydist {
namespace {

constexpr std::string_view kStreamMagic(
    "\xfd"
    "7zXZ\0",
    6);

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

XzSource::XzSource(ByteSource& compressed, std::size_t inputSize)
    : input_(compressed, inputSize), decoder_(std::make_unique<Decoder>()) {}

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
  if (input_.available() < kStreamMagic.size()) {
    fail(DecodeFault::Kind::truncated);
    return false;
  }
  lzma_ret started =
      lzma_stream_decoder(&decoder_->stream, UINT64_MAX, LZMA_TELL_UNSUPPORTED_CHECK);
  if (started != LZMA_OK) {
    fail(DecodeFault::Kind::unsupported, describe(started));
    return false;
  }
  betweenStreams_ = false;
  return true;
}

std::ptrdiff_t XzSource::fail(DecodeFault::Kind kind, std::string reason) {
  fault_ = {kind, stream_, input_.offset(), std::move(reason)};
  return -1;
}

std::ptrdiff_t XzSource::read(char* buffer, std::size_t capacity) {
  if (fault_.kind != DecodeFault::Kind::none) return -1;
  lzma_stream& s = decoder_->stream;
  s.next_out = reinterpret_cast<std::uint8_t*>(buffer);
  s.avail_out = capacity;
  while (s.avail_out == capacity && capacity != 0) {
    if (betweenStreams_ && !startStream()) return fault_.kind == DecodeFault::Kind::none ? 0 : -1;
    if (input_.available() == 0 && input_.refill() == CompressedInput::Refill::failed) {
      return fail(DecodeFault::Kind::fileRead);
    }
    s.next_in = input_.next();
    s.avail_in = input_.available();
    const std::size_t outBefore = s.avail_out;
    const lzma_ret result = lzma_code(&s, LZMA_RUN);
    const std::size_t taken = input_.available() - s.avail_in;
    input_.consume(taken);
    switch (result) {
      case LZMA_OK:
        break;
      case LZMA_STREAM_END:
        betweenStreams_ = true;
        continue;
      case LZMA_UNSUPPORTED_CHECK:
        // Decoding could go on, but the genome would be read unchecked.
        return fail(DecodeFault::Kind::unsupported,
                    "its integrity check (type " + std::to_string(lzma_get_check(&s)) +
                        ") is of a kind this liblzma cannot verify");
      case LZMA_BUF_ERROR:
        return fail(DecodeFault::Kind::truncated);
      case LZMA_DATA_ERROR:
      case LZMA_FORMAT_ERROR:
        return fail(DecodeFault::Kind::corrupt, describe(result));
      default:
        return fail(DecodeFault::Kind::unsupported, describe(result));
    }
    if (taken == 0 && s.avail_out == outBefore) {
      // Nothing moved: the stream needs more than the file has left.
      if (DecodeFault::Kind stalled = input_.moreAfterStall(); stalled != DecodeFault::Kind::none) {
        return fail(stalled);
      }
    }
  }
  return static_cast<std::ptrdiff_t>(capacity - s.avail_out);
}

}  // namespace keydist
