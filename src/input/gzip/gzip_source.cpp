// ISA-L inflates into a piece of fixed size that is lent out (or copied, for a reader that does
// not borrow). The library checks each member's header, CRC-32 and length itself; what is left
// here is to start the next member where one ends and to tell a clean end of file from one
// inside a member. ISA-L's calls depend on the file alone: each member starts a piece of its own
// with its first byte at the front of a full input buffer, input buffers are filled whole, and
// pieces are filled whole. How many bytes ISA-L gives before damage depends on how its input and
// output are cut, so this is what makes a damaged file read the same at every read size.
#include "input/gzip/gzip_source.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keydist {
namespace {

// Below this an input buffer could hold less than a gzip header, which the inflater may want
// whole before it moves.
constexpr std::size_t kMinInputSize = 4096;
// ISA-L's history is 32 KiB; a piece several times that keeps it on its fast path.
constexpr std::size_t kPieceSize = 256 * 1024;

const char* describe(int inflateResult) {
  switch (inflateResult) {
    case ISAL_INVALID_BLOCK:
      return "invalid deflate block";
    case ISAL_INVALID_SYMBOL:
      return "invalid deflate code";
    case ISAL_INVALID_LOOKBACK:
      return "a back-reference reaches before the start of the data";
    case ISAL_INVALID_WRAPPER:
      return "not a valid gzip header";
    case ISAL_UNSUPPORTED_METHOD:
      return "compression method is not deflate";
    case ISAL_INCORRECT_CHECKSUM:
      return "checksum mismatch (CRC-32 or length)";
    default:
      return "the inflater stopped";
  }
}

}  // namespace

std::size_t gzipHeaderLength(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint8_t kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;
  std::size_t at = 10;
  if (size < at) return 0;
  const std::uint8_t flags = bytes[3];
  if (flags & kExtra) {
    if (size < at + 2) return 0;
    at += 2 + (bytes[at] | std::size_t{bytes[at + 1]} << 8);
  }
  for (std::uint8_t text : {kName, kComment}) {
    if (!(flags & text)) continue;
    const void* nul = at < size ? std::memchr(bytes + at, 0, size - at) : nullptr;
    if (nul == nullptr) return 0;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes) + 1;
  }
  if (flags & kHeaderCrc) at += 2;
  return at <= size ? at : 0;
}

bool startsWithGzipMagic(const char* bytes, std::size_t size) {
  return size >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

GzipSource::GzipSource(ByteSource& compressed, std::size_t inputSize, GzipStart start)
    : compressed_(compressed),
      input_(std::max(inputSize, kMinInputSize)),
      state_(std::make_unique<inflate_state>()),
      output_(kPieceSize),
      inputOffset_(start.offsetBefore),
      member_(std::max<std::uint64_t>(start.membersBefore, 1)),
      betweenMembers_(start.membersBefore > 0) {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_GZIP;
  state_->next_in = input_.data();
  state_->avail_in = 0;
}

GzipSource::~GzipSource() = default;

// Keeps the bytes the inflater has not taken and fills the rest of the buffer behind them.
// Returns false when nothing more came: at the end of the file, or after a read error (then
// fault_ is set; a read error after some bytes is told on the next call, once they are inflated).
bool GzipSource::refillInput() {
  inflate_state& s = *state_;
  if (inputEnded_ || fault_ != Fault::none) return false;
  if (sourceFailed_) {
    fail(Fault::compressedSource);
    return false;
  }
  std::memmove(input_.data(), s.next_in, s.avail_in);
  s.next_in = input_.data();
  if (s.avail_in == input_.size()) {
    // The inflater would not move with a whole buffer before it: nothing more can help it.
    fail(Fault::corrupt, ISAL_INVALID_WRAPPER);
    return false;
  }
  const std::uint32_t before = s.avail_in;
  while (s.avail_in < input_.size()) {
    std::ptrdiff_t got = compressed_.read(reinterpret_cast<char*>(input_.data()) + s.avail_in,
                                          input_.size() - s.avail_in);
    if (got <= 0) {
      sourceFailed_ = got < 0;
      inputEnded_ = got == 0;
      break;
    }
    s.avail_in += static_cast<std::uint32_t>(got);
    inputOffset_ += static_cast<std::uint64_t>(got);
  }
  if (s.avail_in != before) return true;
  if (sourceFailed_) fail(Fault::compressedSource);
  return false;
}

// The inflater misreads a header with its own CRC when the header comes to it in parts, so each
// member's header is gathered whole in the input buffer first. Returns false when fault_ is set.
bool GzipSource::gatherHeader() {
  while (gzipHeaderLength(state_->next_in, state_->avail_in) == 0) {
    if (!refillInput()) {
      if (fault_ == Fault::none) fail(Fault::truncated);
      return false;
    }
  }
  headerPending_ = false;
  return true;
}

// Whatever follows a member must be another member; anything else would be bytes of the genome
// left unread, so it is a fault rather than an end. Returns false when fault_ has been set.
bool GzipSource::startNextMember() {
  inflate_state& s = *state_;
  // The member's first byte goes to the front of a full buffer, wherever the last one ended.
  if (s.avail_in < input_.size()) refillInput();
  if (fault_ != Fault::none) return false;
  const char* next = reinterpret_cast<const char*>(s.next_in);
  if (!startsWithGzipMagic(next, s.avail_in)) {
    // A lone first byte of the magic at the very end is a member cut short, not foreign data.
    bool cutShort = s.avail_in == 1 && next[0] == '\x1f';
    if (cutShort) ++member_;
    fail(cutShort ? Fault::truncated : Fault::trailingData);
    return false;
  }
  // The inflate state forgets its buffers on reset; the next member's first bytes are in place.
  std::uint8_t* nextIn = s.next_in;
  std::uint32_t availIn = s.avail_in;
  std::uint8_t* nextOut = s.next_out;
  std::uint32_t availOut = s.avail_out;
  isal_inflate_reset(&s);
  s.crc_flag = ISAL_GZIP;
  s.next_in = nextIn;
  s.avail_in = availIn;
  s.next_out = nextOut;
  s.avail_out = availOut;
  ++member_;
  headerPending_ = true;
  betweenMembers_ = false;
  return true;
}

std::ptrdiff_t GzipSource::fail(Fault fault, int inflateResult) {
  fault_ = fault;
  inflateResult_ = inflateResult;
  faultOffset_ = inputOffset_ - state_->avail_in;
  return -1;
}

// Fills the output piece from its start until it is full, a member ends (the next starts a piece
// of its own) or the file ends, and returns how many bytes it holds (0 at the end, -1 on a fault).
// A fault met after some bytes leaves them in the piece and is told by the next call.
std::ptrdiff_t GzipSource::inflatePiece() {
  if (fault_ != Fault::none) return -1;
  inflate_state& s = *state_;
  const auto room = static_cast<std::uint32_t>(output_.size());
  s.next_out = output_.data();
  s.avail_out = room;
  while (s.avail_out > 0) {
    if (betweenMembers_ || s.block_state == ISAL_BLOCK_FINISH) {
      if (s.avail_out != room) break;
      // Only the end of the file may follow a finished member without being one.
      if (s.avail_in == 0 && !refillInput()) return fault_ == Fault::none ? 0 : -1;
      if (!startNextMember()) return -1;
    }
    if (headerPending_ && !gatherHeader()) break;
    if (s.avail_in == 0 && !refillInput() && fault_ != Fault::none) break;

    const std::uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
    const auto stateBefore = s.block_state;
    int result = isal_inflate(&s);
    if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT && result != ISAL_OUT_OVERFLOW) {
      fail(Fault::corrupt, result);
      break;
    }
    bool moved = s.avail_in != inBefore || s.avail_out != outBefore || s.block_state != stateBefore;
    if (!moved && !refillInput()) {
      if (fault_ == Fault::none) fail(Fault::truncated);
      break;
    }
  }
  const std::size_t produced = room - s.avail_out;
  if (produced == 0) return fault_ != Fault::none ? -1 : 0;
  return static_cast<std::ptrdiff_t>(produced);
}

void GzipSource::advance() {
  takeRead(output_.data(), inflatePiece());
}

int GzipSource::error() const {
  if (fault_ == Fault::compressedSource) return compressed_.error();
  return fault_ == Fault::none ? 0 : EIO;
}

std::string GzipSource::failure() const {
  switch (fault_) {
    case Fault::none:
      return {};
    case Fault::compressedSource:
      return compressed_.failure();
    case Fault::truncated:
      return "gzip data is truncated: the file ends inside member " + std::to_string(member_);
    case Fault::trailingData:
      return "the file goes on after gzip member " + std::to_string(member_) +
             " with bytes that are not gzip data, from byte " + std::to_string(faultOffset_);
    case Fault::corrupt:
      break;
  }
  return "gzip data is corrupt in member " + std::to_string(member_) + " near byte " +
         std::to_string(faultOffset_) + ": " + describe(inflateResult_);
}

}  // namespace keydist
