// libbz2 decodes one stream per initialisation, so the decoder is ended and started again at
// each stream's end; what follows a stream must then begin like a stream ("BZh" and the block
// size digit) or be the end of the file.
#include "input/bzip2_source.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <string_view>

namespace keydist {
namespace {

constexpr std::string_view kStreamMagic = "BZh";
constexpr std::size_t kStreamHeaderSize = 4;  // the magic and the block size, '1' to '9'

std::string describe(int result) {
  switch (result) {
    case BZ_DATA_ERROR:
      return "invalid compressed data or a CRC mismatch";
    case BZ_DATA_ERROR_MAGIC:
      return "not a bzip2 stream header";
    case BZ_MEM_ERROR:
      return "out of memory";
    default:
      return "the decoder stopped (libbz2 code " + std::to_string(result) + ")";
  }
}

}  // namespace

struct Bzip2Source::Decoder {
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { stop(); }

  int start() {
    stop();
    stream = bz_stream{};
    int result = BZ2_bzDecompressInit(&stream, 0, 0);
    started = result == BZ_OK;
    return result;
  }
  void stop() {
    if (started) BZ2_bzDecompressEnd(&stream);
    started = false;
  }

  bz_stream stream{};
  bool started = false;  // BZ2_bzDecompressInit succeeded and its memory is held
};

Bzip2Source::Bzip2Source(ByteSource& compressed, std::size_t inputSize)
    : input_(compressed, std::min<std::size_t>(inputSize, UINT_MAX)),
      decoder_(std::make_unique<Decoder>()) {}

Bzip2Source::~Bzip2Source() = default;

// Whatever follows a stream must be another stream; anything else would be bytes of the genome
// left unread, so it is a fault rather than an end. Returns false at the end of the file, and
// when fault_ has been set.
bool Bzip2Source::startStream() {
  decoder_->stop();  // the last stream's memory goes before the next stream's is taken
  if (!input_.gather(kStreamHeaderSize)) {
    fail(DecodeFault::Kind::fileRead);
    return false;
  }
  if (input_.available() == 0) return false;
  const char blockSize = input_.available() >= kStreamHeaderSize ? input_.next()[3] : '9';
  if (!input_.beginsWith(kStreamMagic) || blockSize < '1' || blockSize > '9') {
    if (stream_ > 0) {
      fail(DecodeFault::Kind::trailingData);
    } else {
      ++stream_;
      fail(DecodeFault::Kind::corrupt, "not bzip2 data");
    }
    return false;
  }
  ++stream_;
  if (input_.available() < kStreamHeaderSize) {
    fail(DecodeFault::Kind::truncated);
    return false;
  }
  int started = decoder_->start();
  if (started != BZ_OK) {
    fail(DecodeFault::Kind::unsupported, describe(started));
    return false;
  }
  betweenStreams_ = false;
  return true;
}

std::ptrdiff_t Bzip2Source::fail(DecodeFault::Kind kind, std::string reason) {
  fault_ = {kind, stream_, input_.offset(), std::move(reason)};
  return -1;
}

std::ptrdiff_t Bzip2Source::read(char* buffer, std::size_t capacity) {
  if (fault_.kind != DecodeFault::Kind::none) return -1;
  bz_stream& s = decoder_->stream;
  const auto room = static_cast<unsigned>(std::min<std::size_t>(capacity, UINT_MAX));
  unsigned availOut = room;
  while (availOut == room && room != 0) {
    if (betweenStreams_ && !startStream()) return fault_.kind == DecodeFault::Kind::none ? 0 : -1;
    if (input_.available() == 0 && input_.refill() == CompressedInput::Refill::failed) {
      return fail(DecodeFault::Kind::fileRead);
    }
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(input_.next()));
    s.avail_in = static_cast<unsigned>(input_.available());
    s.next_out = buffer + (room - availOut);
    s.avail_out = availOut;
    const int result = BZ2_bzDecompress(&s);
    const std::size_t taken = input_.available() - s.avail_in;
    input_.consume(taken);
    const bool moved = taken != 0 || s.avail_out != availOut;
    availOut = s.avail_out;
    if (result == BZ_STREAM_END) {
      betweenStreams_ = true;
      continue;
    }
    if (result != BZ_OK) {
      return fail(
          result == BZ_MEM_ERROR ? DecodeFault::Kind::unsupported : DecodeFault::Kind::corrupt,
          describe(result));
    }
    if (!moved) {
      // Nothing moved: the stream needs more than the file has left.
      if (DecodeFault::Kind stalled = input_.moreAfterStall(); stalled != DecodeFault::Kind::none) {
        return fail(stalled);
      }
    }
  }
  return static_cast<std::ptrdiff_t>(room - availOut);
}

}  // namespace keydist
