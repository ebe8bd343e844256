// libzstd keeps its own window and stops at the end of every frame, so what is left here is to
// see that each frame begins with a frame's magic number, and to tell a clean end of the file
// from one inside a frame. Frames older than zstd 0.8 (2016) are not read.
#include "input/zstd/zstd_source.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <new>
#include <string_view>

namespace keydist {
namespace {

using namespace std::string_view_literals;

// Little-endian magic numbers: a zstd frame's, and the sixteen of skippable frames.
constexpr std::string_view kFrameMagic = "\x28\xb5\x2f\xfd"sv;
constexpr std::string_view kSkippableMagic = "\x50\x2a\x4d\x18"sv;
constexpr std::string_view kSkippableMask = "\xf0\xff\xff\xff"sv;

// Faults that say nothing about the data being damaged: this reader could not take it.
bool isUnsupported(ZSTD_ErrorCode code) {
  return code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_dictionary_wrong ||
         code == ZSTD_error_memory_allocation;
}

std::string describe(ZSTD_ErrorCode code) {
  switch (code) {
    case ZSTD_error_checksum_wrong:
      return "checksum mismatch (XXH64 of the frame's content)";
    case ZSTD_error_corruption_detected:
    case ZSTD_error_literals_headerWrong:
      return "invalid compressed block";
    case ZSTD_error_frameParameter_unsupported:
      return "invalid frame header";
    case ZSTD_error_srcSize_wrong:
      return "the content is not the size the frame header gives";
    case ZSTD_error_frameParameter_windowTooLarge:
      return "its window is larger than the 128 MiB this reader allows (made with --long?)";
    case ZSTD_error_dictionary_wrong:
      return "it was compressed with a dictionary";
    case ZSTD_error_memory_allocation:
      return "out of memory";
    default:
      return ZSTD_getErrorString(code);
  }
}

}  // namespace

void ZstdSource::FreeContext::operator()(ZSTD_DCtx_s* context) const {
  ZSTD_freeDCtx(context);
}

ZstdSource::ZstdSource(ByteSource& compressed, std::size_t inputSize, ZstdStart start)
    : input_(compressed, inputSize, start.offsetBefore),
      context_(ZSTD_createDCtx()),
      frame_(start.framesBefore) {
  if (!context_) throw std::bad_alloc();
}

ZstdSource::~ZstdSource() = default;

// Whatever follows a frame must be another frame; anything else would be bytes of the genome
// left unread, so it is a fault rather than an end. Returns false at the end of the file, and
// when fault_ has been set.
bool ZstdSource::startFrame() {
  if (!input_.gather(kFrameMagic.size())) {
    fail(DecodeFault::Kind::fileRead);
    return false;
  }
  if (input_.available() == 0) return false;
  if (!input_.beginsWith(kFrameMagic) && !input_.beginsWith(kSkippableMagic, kSkippableMask)) {
    if (frame_ > 0) {
      fail(DecodeFault::Kind::trailingData);
    } else {
      ++frame_;
      fail(DecodeFault::Kind::corrupt, "not zstd data");
    }
    return false;
  }
  ++frame_;
  if (input_.available() < kFrameMagic.size()) {
    // A beginning of a magic number and then the end of the file: a frame cut short.
    fail(DecodeFault::Kind::truncated);
    return false;
  }
  betweenFrames_ = false;
  return true;
}

std::ptrdiff_t ZstdSource::fail(DecodeFault::Kind kind, std::string reason) {
  // A fault between frames names the frame before it, whose end it is met at.
  fault_ = {kind, frame_, input_.offset(), std::move(reason)};
  return -1;
}

std::ptrdiff_t ZstdSource::read(char* buffer, std::size_t capacity) {
  if (fault_.kind != DecodeFault::Kind::none) return -1;
  ZSTD_outBuffer out{buffer, capacity, 0};
  while (out.pos == 0 && capacity != 0) {
    if (betweenFrames_ && !startFrame()) return fault_.kind == DecodeFault::Kind::none ? 0 : -1;
    if (input_.available() == 0 && input_.refill() == CompressedInput::Refill::failed) {
      return fail(DecodeFault::Kind::fileRead);
    }
    // With the file at its end the input is empty, and the call still hands out what the
    // decoder holds.
    ZSTD_inBuffer in{input_.next(), input_.available(), 0};
    const std::size_t result = ZSTD_decompressStream(context_.get(), &out, &in);
    input_.consume(in.pos);
    if (ZSTD_isError(result)) {
      const ZSTD_ErrorCode code = ZSTD_getErrorCode(result);
      return fail(isUnsupported(code) ? DecodeFault::Kind::unsupported : DecodeFault::Kind::corrupt,
                  describe(code));
    }
    if (result == 0) {
      betweenFrames_ = true;  // the frame is whole and all of it handed out
    } else if (in.pos == 0 && out.pos == 0) {
      // Nothing moved: the frame needs more than the file has left.
      if (DecodeFault::Kind stalled = input_.moreAfterStall(); stalled != DecodeFault::Kind::none) {
        return fail(stalled);
      }
    }
  }
  return static_cast<std::ptrdiff_t>(out.pos);
}

}  // namespace keydist
