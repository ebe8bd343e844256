// The reader cuts pieces out of one large read buffer, so a piece costs a memchr and a copy, not
// a system call, and the 255-byte boundaries fall exactly where byte-by-byte reading puts them.
#include "scan/genome_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace keydist {
namespace {

// byte -> the base it stands for, or 0 when it is no base.
constexpr std::array<char, 256> kBaseOf = [] {
  std::array<char, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c - 'a' + 'A');
  return table;
}();

}  // namespace

GenomeReader::GenomeReader(ByteSource& genome, std::size_t bufferSize)
    : genome_(genome), buffer_(std::max<std::size_t>(bufferSize, 1)) {}

// Returns false when the source has no byte to give: at its end, or after a read error.
bool GenomeReader::refill() {
  if (sourceEnded_ || failed_) return false;
  std::ptrdiff_t got = genome_.read(buffer_.data(), buffer_.size());
  if (got <= 0) {
    (got == 0 ? sourceEnded_ : failed_) = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  return true;
}

PieceKind GenomeReader::nextPiece() {
  std::size_t stored = 0;
  bool lineEnded = false;
  while (stored < LinePiece::kMaxStored && !lineEnded) {
    if (begin_ == end_ && !refill()) break;
    std::size_t room = std::min(LinePiece::kMaxStored - stored, end_ - begin_);
    const char* from = buffer_.data() + begin_;
    const void* feed = std::memchr(from, '\n', room);
    std::size_t take = feed ? static_cast<const char*>(feed) - from + 1 : room;
    std::memcpy(piece_.bytes.data() + stored, from, take);
    stored += take;
    begin_ += take;
    lineEnded = feed != nullptr;
  }
  if (failed_) {
    piece_.clear();
    return PieceKind::readError;
  }
  if (stored == 0) return PieceKind::end;

  std::memset(piece_.bytes.data() + stored, ' ', LinePiece::kSize - stored);
  piece_.bytes[stored] = 0;
  piece_.length = static_cast<int>(stored);

  bool startsLine = !midLine_;
  midLine_ = !lineEnded;
  if (startsLine) lineIsHeader_ = isHeader(piece_);
  if (!lineIsHeader_) return PieceKind::sequence;
  return startsLine ? PieceKind::header : PieceKind::headerTail;
}

bool isHeader(const LinePiece& piece) {
  return piece.length > 0 && piece.bytes[0] == '>';
}

void forEachBase(const LinePiece& piece, BaseConsumer& consumer) {
  for (int i = 0; i < piece.length; ++i) {
    if (char base = kBaseOf[piece.bytes[i]]) consumer.addBase(base);
  }
}

bool scanGenome(GenomeReader& reader, ReportWriter& writer, BaseConsumer& consumer) {
  for (;;) {
    switch (reader.nextPiece()) {
      case PieceKind::header:
        writer.writeContig(reader.piece());
        break;
      case PieceKind::headerTail:
        break;
      case PieceKind::sequence:
        forEachBase(reader.piece(), consumer);
        break;
      case PieceKind::end:
        consumer.finish();
        return true;
      case PieceKind::readError:
        return false;
    }
  }
}

}  // namespace keydist
