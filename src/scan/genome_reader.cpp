// The reader cuts pieces out of one large read buffer, so a piece costs a memchr and a copy, not
// a system call, and the 255-byte boundaries fall exactly where byte-by-byte reading puts them.
// In bulk, only headers need pieces: every piece of a sequence line gives all of its letters, so
// the text between two header lines goes through the base kernel whole, lines and all.
#include "scan/genome_reader.h"

#include "scan/key_string_matcher.h"

#include <algorithm>
#include <cstring>

namespace keydist {

GenomeReader::GenomeReader(ByteSource& genome, std::size_t bufferSize, Engine engine)
    : genome_(genome), lending_(genome.lends()), kernels_(kernelsFor(engine)) {
  if (!lending_) buffer_.resize(std::max<std::size_t>(bufferSize, 1));
  data_ = buffer_.data();
}

// Returns false when the source has no byte to give: at its end, or after a read error.
bool GenomeReader::refill() {
  if (sourceEnded_ || failed_) return false;
  const char* lent = nullptr;
  std::ptrdiff_t got = lending_ ? genome_.lend(lent) : genome_.read(buffer_.data(), buffer_.size());
  if (got <= 0) {
    (got == 0 ? sourceEnded_ : failed_) = true;
    return false;
  }
  if (lending_) data_ = lent;
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  ++chunksRead_;
  return true;
}

PieceKind GenomeReader::nextPiece() {
  std::size_t stored = 0;
  bool lineEnded = false;
  while (stored < LinePiece::kMaxStored && !lineEnded) {
    if (begin_ == end_ && !refill()) break;
    std::size_t room = std::min(LinePiece::kMaxStored - stored, end_ - begin_);
    const char* from = data_ + begin_;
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

PieceKind GenomeReader::nextRun(BaseConsumer& consumer) {
  for (;;) {
    if (begin_ == end_ && !refill()) return failed_ ? PieceKind::readError : PieceKind::end;
    if (midLine_ && lineIsHeader_) {  // the rest of a long header line gives nothing
      const char* from = data_ + begin_;
      const void* feed = std::memchr(from, '\n', end_ - begin_);
      begin_ = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - data_) + 1 : end_;
      midLine_ = feed == nullptr;
      continue;
    }
    if (!midLine_ && data_[begin_] == '>') return nextPiece();

    std::size_t stop = sequenceRunEnd();
    std::size_t handed = handOverBases(stop, consumer);
    begin_ = stop;
    midLine_ = data_[stop - 1] != '\n';
    lineIsHeader_ = false;
    if (handed > 0) return PieceKind::sequence;
  }
}

// Turns the text from begin_ to stop into bases written straight into the consumer's room, and
// returns how many there were.
std::size_t GenomeReader::handOverBases(std::size_t stop, BaseConsumer& consumer) {
  std::size_t handed = 0;
  for (std::size_t at = begin_; at < stop;) {
    std::span<char> room = consumer.baseRoom();
    std::size_t take = std::min(stop - at, room.size());  // a base per byte at most
    std::size_t bases = kernels_.toBases(data_ + at, take, room.data());
    if (tally_.looked < lettersToLook_) lookAtLetters(room.data(), bases);
    if (bases > 0) consumer.takeBases(bases);
    handed += bases;
    at += take;
  }
  tally_.bases += static_cast<std::int64_t>(handed);
  return handed;
}

// Counts the nucleotide letters among the first bases, up to lettersToLook_ in all.
void GenomeReader::lookAtLetters(const char* bases, std::size_t count) {
  count = std::min(count, static_cast<std::size_t>(lettersToLook_ - tally_.looked));
  // Without branches (| rather than ||): a branch a base on random letters mispredicts about half
  // the time, and the first MiB then cost more than the search of the whole rest.
  std::int64_t nucleotides = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char b = bases[i];
    nucleotides += (b == 'A') | (b == 'C') | (b == 'G') | (b == 'T') | (b == 'N');
  }
  tally_.looked += static_cast<std::int64_t>(count);
  tally_.nucleotides += nucleotides;
}

// The first header line's start after begin_ in the buffer, or the buffer's end. begin_ itself
// is no header's start: the caller has dealt with that.
std::size_t GenomeReader::sequenceRunEnd() const {
  const char* const first = data_ + begin_;
  const char* const last = data_ + end_;
  for (const char* at = first + 1; at < last; ++at) {
    at = static_cast<const char*>(std::memchr(at, '>', static_cast<std::size_t>(last - at)));
    if (at == nullptr) break;
    if (at[-1] == '\n') return static_cast<std::size_t>(at - data_);
  }
  return end_;
}

bool isHeader(const LinePiece& piece) {
  return piece.length > 0 && piece.bytes[0] == '>';
}

void forEachBase(const LinePiece& piece, BaseConsumer& consumer) {
  std::string_view text = piece.stored();
  char bases[LinePiece::kSize];
  consumer.addBases(bases, kernels::toBasesPortable(text.data(), text.size(), bases));
}

namespace {

// The scan loop, with `afterRun` called after every run the reader gives. The unwatched scan
// passes a call that does nothing, so its loop compiles to exactly what it was before.
template <typename AfterRun>
ScanEnd scanLoop(GenomeReader& reader, ReportTarget& writer, BaseConsumer& consumer,
                 AfterRun&& afterRun) {
  for (;;) {
    if (writer.failed()) return ScanEnd::reportFailed;
    PieceKind kind = reader.nextRun(consumer);
    afterRun(kind);
    switch (kind) {
      case PieceKind::header:
        writer.writeContig(reader.piece(), reader.basesHanded());
        break;
      case PieceKind::headerTail:  // not given in bulk
      case PieceKind::sequence:    // its bases have gone to the consumer
        break;
      case PieceKind::end:
        consumer.finish();
        return ScanEnd::complete;
      case PieceKind::readError:
        return ScanEnd::readError;
    }
  }
}

}  // namespace

ScanEnd scanGenome(GenomeReader& reader, ReportTarget& writer, BaseConsumer& consumer) {
  return scanLoop(reader, writer, consumer, [](PieceKind) {});
}

ScanEnd scanGenome(GenomeReader& reader, ReportTarget& writer, KeyStringMatcher& matcher,
                   ScanObserver& observer) {
  ScanCounts counts;
  std::uint64_t chunksSeen = reader.chunksRead();
  auto tally = [&] {
    counts.bases = matcher.baseCount();
    counts.occurrences = matcher.occurrenceCount();
  };
  ScanEnd end = scanLoop(reader, writer, matcher, [&](PieceKind kind) {
    if (kind == PieceKind::header) ++counts.contigs;
    if (reader.chunksRead() == chunksSeen) return;
    chunksSeen = reader.chunksRead();
    tally();
    observer.chunkScanned(counts);
  });
  tally();
  observer.scanStopped(counts);
  return end;
}

}  // namespace keydist
