// A later part is scanned by its own reader and matcher, counting bases and positions from the
// part's start, into a findings queue. The writing side carries one matcher through the whole
// genome: it scans the first part itself, and at each later part it feeds that matcher the
// part's first L - 1 bases (its head, with the headers among them) to find the occurrences across
// the boundary, ends its open row at the part's first occurrence, writes the part's rows shifted
// by the bases before it, and takes over the part's matcher where the part ended.
#include "scan/split_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "common/short_copy.h"

#include "scan/part_findings.h"

namespace keydist {
namespace {

// Keeps the part's first bases, as many as `head` holds, on their way to the matcher: the
// part's head. The writing side reads the head while the part's scan goes on, so the head never
// moves and `kept` tells, with release order, how much of it is written.
class HeadKeeper final : public BaseConsumer {
 public:
  HeadKeeper(BaseConsumer& inner, std::span<char> head, std::atomic<std::size_t>& kept)
      : inner_(inner), head_(head), kept_(kept) {}
  std::span<char> baseRoom() override { return room_ = inner_.baseRoom(); }
  void takeBases(std::size_t count) override {
    if (size_ < head_.size()) {
      const std::size_t more = std::min(count, head_.size() - size_);
      std::memcpy(head_.data() + size_, room_.data(), more);
      size_ += more;
      kept_.store(size_, std::memory_order_release);
    }
    inner_.takeBases(count);
  }
  void finish() override { inner_.finish(); }

 private:
  BaseConsumer& inner_;
  std::span<char> head_;
  std::atomic<std::size_t>& kept_;
  std::size_t size_ = 0;
  std::span<char> room_;
};

struct Part {
  Part(std::uint64_t from, std::uint64_t to, std::size_t budget, std::size_t headSize)
      : begin(from), end(to), findings(budget), head(headSize) {}
  std::uint64_t begin, end;  // where the part lies in the genome's bytes
  PartFindings findings;
  std::unique_ptr<ByteSource> bytes;  // the part's bytes through a reader of its own
  std::thread thread;                 // not joinable: the writing side scans the part itself
  // Set by the part's thread before it closes its findings, read by the writing side after.
  std::optional<FindingsRecorder> recorder;
  std::optional<KeyStringMatcher> matcher;
  std::vector<char> head;                 // the part's first L - 1 bases, written by its thread
  std::atomic<std::size_t> headKept = 0;  // how many of them are written
  GenomeReader::BaseTally tally;
  bool readFailed = false;
};

// Takes the bases and looked-at letters of a part's tally; `part` looked at no more letters than
// were left to look at.
void addTally(GenomeReader::BaseTally& total, const GenomeReader::BaseTally& part) {
  total.bases += part.bases;
  total.looked += part.looked;
  total.nucleotides += part.nucleotides;
}

// Throws away the bases it is given: a reader driven only for its tally.
class NoBases final : public BaseConsumer {
 public:
  std::span<char> baseRoom() override { return room_; }
  void takeBases(std::size_t) override {}
  void finish() override {}

 private:
  std::array<char, 4096> room_;
};

class SplitScan {
 public:
  SplitScan(PartReaders& readers, KeyStringMatcher& matcher, ReportTarget& writer,
            std::string_view keyString, std::int32_t recordLength, const SplitTuning& tuning,
            ScanObserver* observer)
      : readers_(readers),
        matcher_(matcher),
        writer_(writer),
        keyString_(keyString),
        recordLength_(recordLength),
        tuning_(tuning),
        observer_(observer),
        headSize_(keyString.size() - 1) {}

  // A part's own scan, on its thread: findings go to its queue, a cancelled queue stops it.
  void scanPart(Part& part) {
    part.recorder.emplace(part.findings);
    part.matcher.emplace(keyString_, recordLength_, *part.recorder, tuning_.engine,
                         tuning_.matcherChunk);
    GenomeReader reader(*part.bytes, tuning_.readBuffer, tuning_.engine);
    HeadKeeper consumer(*part.matcher, part.head, part.headKept);
    while (!part.findings.cancelled()) {
      const PieceKind kind = reader.nextRun(consumer);
      if (kind == PieceKind::header) part.findings.addHeader(reader.piece(), reader.basesHanded());
      if (kind == PieceKind::end || kind == PieceKind::readError) {
        part.readFailed = kind == PieceKind::readError;
        break;
      }
    }
    part.tally = reader.tally();
    part.findings.close();
  }

  // The writing side's scan of a part it reads itself, into the one matcher, from `bytes`.
  ScanEnd scanHere(ByteSource& bytes) {
    GenomeReader reader(bytes, tuning_.readBuffer, tuning_.engine);
    reader.lookAtFirst(GenomeReader::kLettersLooked - tally_.looked);
    const std::int64_t before = matcher_.baseCount();
    std::uint64_t chunks = 0;
    ScanEnd end = ScanEnd::complete;
    for (;;) {
      if (writer_.failed()) {
        end = ScanEnd::reportFailed;
        break;
      }
      const PieceKind kind = reader.nextRun(matcher_);
      if (kind == PieceKind::header) writeContig(reader.piece(), before + reader.basesHanded());
      if (kind == PieceKind::end) break;
      if (kind == PieceKind::readError) {
        end = ScanEnd::readError;
        break;
      }
      if (reader.chunksRead() != chunks) {
        chunks = reader.chunksRead();
        tell();
      }
    }
    addTally(tally_, reader.tally());
    return end;
  }

  // Writes a later part's findings as a scan of the whole genome would have written them.
  ScanEnd write(Part& part) {
    const std::int64_t before = matcher_.baseCount();
    std::size_t fed = 0;  // head bases given to the matcher
    auto feedHead = [&](std::size_t through) {
      through = std::min(through, part.headKept.load(std::memory_order_acquire));
      if (through > fed) matcher_.addBases(part.head.data() + fed, through - fed);
      fed = std::max(fed, through);
    };
    bool started = false;   // the part's first row has been met
    bool ownRowOn = false;  // the part's first row is none: the open row goes on through it
    SeriesBuffer series(recordLength_);
    std::vector<char> batch;
    while (part.findings.takeBatch(batch)) {
      PartFindings::forEach(batch, [&](const Finding& finding) {
        switch (finding.kind) {
          case Finding::Kind::header:
            if (!started) feedHead(static_cast<std::size_t>(finding.value));
            piece_.assign(finding.bytes);
            writeContig(piece_, before + finding.value);
            break;
          case Finding::Kind::rowStart:
            if (started) {
              writer_.startRow(before + finding.value, true);
              break;
            }
            started = true;
            feedHead(headSize_);
            if (!matcher_.rowStarted()) {  // the genome's first row
              writer_.startRow(before + 1, finding.count != 0);
              matcher_.rowWritten(before + 1);
            } else if (finding.count != 0) {
              matcher_.endRowAt(before + 1);
              writer_.startRow(before + 1, true);
            } else {
              ownRowOn = true;
            }
            break;
          case Finding::Kind::rowEnd:
            series.clear();
            series.append(finding.bytes.data(), finding.bytes.size());
            series.countMore(finding.count - static_cast<std::int64_t>(finding.bytes.size()));
            if (ownRowOn) {
              matcher_.appendToRow(series);
              matcher_.endRowAt(before + 1 + finding.value);
              ownRowOn = false;
            } else {
              writer_.endRow(finding.value, series);
            }
            break;
          case Finding::Kind::rows:
            writeRows(finding, before, ownRowOn);
            ownRowOn = false;
            break;
        }
      });
      if (writer_.failed()) return ScanEnd::reportFailed;
      tell();
    }
    addTally(tally_, lookedAt(part));
    if (!started) feedHead(part.head.size());  // fewer than L bases: the matcher had them all
    if (part.readFailed) return ScanEnd::readError;
    if (started) matcher_.takeOver(*part.matcher, before, !ownRowOn);
    return ScanEnd::complete;
  }

  // Occurrences in bulk, shifted by the `before` bases of the parts before: when the part's first
  // row is none (`ownRowOn`), the first occurrence ends the open row instead.
  void writeRows(const Finding& rows, std::int64_t before, bool ownRowOn) {
    const auto count = static_cast<std::size_t>(rows.count);
    offsets_.resize(count);
    std::memcpy(offsets_.data(), rows.bytes.data(), count * sizeof(std::uint32_t));
    const std::string_view bases = rows.bytes.substr(count * sizeof(std::uint32_t));
    bases_.assign(bases.begin(), bases.end());
    bases_.resize(bases.size() + kCopySlack);
    const std::int64_t start = before + rows.value;
    std::int64_t open = start;
    std::size_t first = 0;
    if (ownRowOn) {
      open = start + offsets_[0];
      SeriesBuffer series(recordLength_);
      series.append(bases_.data(), offsets_[0]);
      matcher_.appendToRow(series);
      matcher_.endRowAt(open);
      writer_.startRow(open, true);
      first = 1;
    }
    if (first < count)
      writer_.writeRows(bases_.data(), start, open, &offsets_[first], count - first);
  }

  // A later part's tally, its letters looked at being the genome's first ones: when the parts
  // before it held fewer letters than are looked at, its first ones are read again (they are a
  // megabyte at most, and only where the parts before it are mostly headers).
  GenomeReader::BaseTally lookedAt(Part& part) {
    const std::int64_t left = GenomeReader::kLettersLooked - tally_.looked;
    GenomeReader::BaseTally tally = part.tally;
    if (tally.looked <= left) return tally;
    std::unique_ptr<ByteSource> bytes = readers_.own(part.begin, part.end);
    if (!bytes) bytes = readers_.shared(part.begin, part.end);
    GenomeReader again(*bytes, 64 * 1024, tuning_.engine);
    again.lookAtFirst(left);
    NoBases none;
    for (PieceKind kind = PieceKind::sequence;
         again.tally().looked < left && kind != PieceKind::end && kind != PieceKind::readError;) {
      kind = again.nextRun(none);
    }
    tally.looked = again.tally().looked;
    tally.nucleotides = again.tally().nucleotides;
    return tally;
  }

  const GenomeReader::BaseTally& tally() const { return tally_; }
  void stopped() {
    if (observer_) observer_->scanStopped(counts());
  }

 private:
  void writeContig(const LinePiece& piece, std::int64_t basesBefore) {
    writer_.writeContig(piece, basesBefore);
    ++contigs_;
  }
  ScanCounts counts() const { return {matcher_.baseCount(), matcher_.occurrenceCount(), contigs_}; }
  void tell() {
    if (observer_) observer_->chunkScanned(counts());
  }

  PartReaders& readers_;
  KeyStringMatcher& matcher_;
  ReportTarget& writer_;
  std::string keyString_;
  std::int32_t recordLength_;
  const SplitTuning& tuning_;
  ScanObserver* observer_;
  const std::size_t headSize_;  // L - 1
  LinePiece piece_;
  std::vector<std::uint32_t> offsets_;  // a bulk finding's, for the writer
  std::vector<char> bases_;             // the same finding's bases, with the writer's slack
  GenomeReader::BaseTally tally_;
  std::int64_t contigs_ = 0;
};

// The first line start at or after `from`, looked for before `before`; 0 when there is none.
std::uint64_t lineStartFrom(PositionedFile& file, std::uint64_t from, std::uint64_t before) {
  before = std::min(before, from + kMostLookedFor);
  std::vector<char> block(std::min<std::uint64_t>(64 * 1024, before - from + 1));
  for (std::uint64_t at = from - 1; at + 1 < before;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), before - 1 - at));
    const std::ptrdiff_t got = file.readAt(block.data(), want, at);
    if (got <= 0) return 0;  // a read error is met, and told, by the scan itself
    const auto* feed =
        static_cast<const char*>(std::memchr(block.data(), '\n', static_cast<std::size_t>(got)));
    if (feed) return at + static_cast<std::uint64_t>(feed - block.data()) + 1;
    at += static_cast<std::uint64_t>(got);
  }
  return 0;
}

}  // namespace

std::vector<std::uint64_t> partStarts(PositionedFile& file, unsigned parts) {
  std::vector<std::uint64_t> starts = {0};
  const std::uint64_t size = file.size();
  std::unique_ptr<PositionedFile> looker = file.anotherReader();
  if (!looker || size == 0) return starts;
  for (unsigned i = 1; i < parts; ++i) {
    const std::uint64_t nominal = size * i / parts;
    const std::uint64_t next = size * (i + 1) / parts;
    if (nominal <= starts.back()) continue;
    const std::uint64_t start = lineStartFrom(*looker, nominal, next);
    if (start > starts.back() && start < size) starts.push_back(start);
  }
  return starts;
}

SplitEnd scanSplit(ByteSource& first, PartReaders& readers,
                   const std::vector<std::uint64_t>& starts, KeyStringMatcher& matcher,
                   ReportTarget& writer, std::string_view keyString, std::int32_t recordLength,
                   const SplitTuning& tuning, ScanObserver* observer) {
  SplitScan scan(readers, matcher, writer, keyString, recordLength, tuning, observer);
  std::vector<std::unique_ptr<Part>> parts;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : readers.end();
    parts.push_back(
        std::make_unique<Part>(starts[i], end, tuning.findingsBudget, keyString.size() - 1));
  }
  // Every started thread is stopped and joined on the way out, however the scan ends.
  struct Joiner {
    std::vector<std::unique_ptr<Part>>& parts;
    ~Joiner() {
      for (auto& part : parts) part->findings.cancel();
      for (auto& part : parts) {
        if (part->thread.joinable()) part->thread.join();
      }
    }
  } joiner{parts};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    Part& part = *parts[i];
    part.bytes = readers.own(part.begin, part.end);
    if (!part.bytes) continue;
    part.thread = tuning.starter->start([&scan, &part] { scan.scanPart(part); });
  }

  SplitEnd result;
  LimitedSource firstPart(first, parts.size() > 1 ? parts[1]->begin : UINT64_MAX);
  result.end = scan.scanHere(firstPart);
  for (std::size_t i = 1; i < parts.size() && result.end == ScanEnd::complete; ++i) {
    Part& part = *parts[i];
    // A part without a thread of its own is read here, by a reader of its own when it has one.
    if (part.thread.joinable()) {
      result.end = scan.write(part);
    } else {
      if (!part.bytes) part.bytes = readers.shared(part.begin, part.end);
      result.end = scan.scanHere(*part.bytes);
    }
    if (result.end == ScanEnd::readError) {
      result.failedInLaterPart = true;
      result.error = part.bytes->error();
      result.failure = part.bytes->failure();
    }
  }
  if (result.end == ScanEnd::complete) matcher.finish();
  result.tally = scan.tally();
  scan.stopped();
  return result;
}

SplitEnd scanSplit(ByteSource& first, PositionedFile& file,
                   const std::vector<std::uint64_t>& starts, KeyStringMatcher& matcher,
                   ReportTarget& writer, std::string_view keyString, std::int32_t recordLength,
                   const SplitTuning& tuning, ScanObserver* observer) {
  FileParts parts(file);
  return scanSplit(first, parts, starts, matcher, writer, keyString, recordLength, tuning,
                   observer);
}

}  // namespace keydist
