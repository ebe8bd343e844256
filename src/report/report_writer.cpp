// Report layout. The literals here are the report format users' scripts read; change none of
// their bytes.
#include "report/report_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace keydist {
namespace {

constexpr std::string_view kRule =
    "\n===============================================================================";
constexpr std::string_view kTitles = "\n  Position  Distance  Series of Bases ...";
constexpr std::string_view kDashes = "\n---------- ---------  --------------- ...";

// Contig blocks keep printable ASCII up to '}' and drop everything else, the tilde included.
bool printableInContig(unsigned char byte) {
  return byte >= 32 && byte <= 125;
}

}  // namespace

std::size_t formatField(std::int64_t value, int width, char* out) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 characters hold every 64-bit value
  auto length = static_cast<std::size_t>(end - digits);
  std::size_t pad = length < static_cast<std::size_t>(width) ? width - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, digits, length);
  return pad + length;
}

ReportWriter::ReportWriter(ByteSink& sink, std::int32_t recordLength, std::size_t bufferSize)
    : sink_(sink), layout_(recordLength) {
  storage_.resize(std::max(bufferSize, kMinBufferSize));
  buffer_ = storage_.data();
  size_ = storage_.size();
}

ReportWriter::ReportWriter(ByteSink& sink, std::int32_t recordLength, unsigned rowWorkers,
                           ThreadStarter& starter, DenseRowSettings dense)
    : ReportWriter(sink, recordLength) {
  denseRows_ = std::max<std::size_t>(dense.denseRows, 1);
  workersWanted_ = rowWorkers;
  starter_ = &starter;
  // A segment holds the writer's bytes while a job is open and still more than a row.
  const std::size_t segmentSize =
      dense.segmentSize > 0 ? dense.segmentSize : RowWorkers::segmentSizeFor(rowWorkers);
  segmentSize_ =
      std::clamp(segmentSize, 4 * rowRoom(layout_.recordLength()), RowWorkers::kPoolBytes / 4);
}

bool ReportWriter::startWorkers() {
  const unsigned wanted = workersWanted_;
  workersWanted_ = 0;  // asked once: a pool that cannot be had is not asked for again
  if (!flush()) return false;
  if (beforeWorkers_) beforeWorkers_();
  // The writer's own large buffer, now empty, is given back before the pool takes its memory.
  UnsetBuffer<char>().swap(storage_);
  workers_ =
      std::make_unique<RowWorkers>(sink_, layout_.recordLength(), wanted, *starter_, segmentSize_);
  if (workers_->workers() == 0) {
    workers_.reset();
    storage_.resize(kBufferSize);
    buffer_ = storage_.data();
    return false;
  }
  // Room for the rows and contig blocks between dense runs, so that a sparse stretch does not
  // end a job early; at most half a segment, which must still take a row once these lead it.
  const std::size_t rowBytes = rowRoom(layout_.recordLength());
  storage_.resize(
      std::max(2 * rowBytes, std::min<std::size_t>(kScratchSize, workers_->segmentSize() / 2)));
  buffer_ = workers_->current();
  size_ = workers_->segmentSize();
  used_ = 0;
  return true;
}

ReportWriter::~ReportWriter() = default;

void ReportWriter::writeHeading(std::string_view keyToken, std::string_view genomePath) {
  put("\nPositions and Distances of the Key-string -");
  put(keyToken);
  put("- in Genome File -");
  put(genomePath);
  put("-");
  put(kRule);
  put("\n");
  put(kTitles);
  put(kDashes);
  put("\n");
}

// The block shows the piece's whole buffer, filtered. Past its stored bytes the buffer holds a 0
// (dropped) and spaces (kept), so only the stored bytes are looked at, each without a branch:
// some assemblies have a million contigs, and a branch a byte over the padding cost a third of
// such a run.
void ReportWriter::writeContig(const LinePiece& piece) {
  char line[LinePiece::kSize];
  std::size_t kept = 0;
  const auto stored = static_cast<std::size_t>(piece.length);
  for (std::size_t i = 0; i < stored; ++i) {
    line[kept] = static_cast<char>(piece.bytes[i]);
    kept += printableInContig(piece.bytes[i]);
  }
  const std::size_t padding = LinePiece::kMaxStored - stored;
  std::memset(line + kept, ' ', padding);
  kept += padding;
  put("\n\nCONTIG: ");
  put({line, kept});
  put("\n\n");
}

void ReportWriter::writeClosingRow(std::int64_t distance, const SeriesBuffer& series) {
  endRow(distance, series);
  put("\n");
}

void ReportWriter::writeFooter() {
  put(kDashes);
  put(kTitles);
}

std::int64_t ReportWriter::writeRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                                     const std::uint32_t* offsets, std::size_t count) {
  if (count >= denseRows_ && (workers_ || (workersWanted_ > 0 && startWorkers())) &&
      !workers_->failed()) {
    return handOff(bases, basesStart, open, offsets, count);
  }
  return formatHere(bases, basesStart, open, offsets, count);
}

std::int64_t ReportWriter::formatHere(const char* bases, std::int64_t basesStart, std::int64_t open,
                                      const std::uint32_t* offsets, std::size_t count) {
  // As many rows at a time as are sure to fit, so that the row loop checks no room.
  const std::size_t most = rowRoom(layout_.recordLength());
  while (count > 0) {
    std::size_t fit = (size_ - used_) / most;
    if (fit == 0) {
      nextBuffer();
      continue;
    }
    std::size_t rows = std::min(fit, count);
    char* end =
        formatRows(buffer_ + used_, bases, basesStart, open, offsets, rows, layout_, position_);
    used_ = static_cast<std::size_t>(end - buffer_);
    open = basesStart + offsets[rows - 1];
    offsets += rows;
    count -= rows;
  }
  return open;
}

std::int64_t ReportWriter::handOff(const char* bases, std::int64_t basesStart, std::int64_t open,
                                   const std::uint32_t* offsets, std::size_t count) {
  while (count > 0) {
    const RowRun run{bases, basesStart, open, offsets, count};
    const bool jobOpen = workers_->jobOpen();
    // With a job open, the writer's bytes go with the rows; else the job starts after them.
    const std::size_t literal = jobOpen ? used_ : 0;
    std::size_t rows = workers_->rowsThatFit(used_, literal, run);
    if (rows == 0) {
      if (jobOpen) {
        endJob();  // the job is full: the next one starts in a fresh segment
        continue;
      }
      if (used_ > 0) {
        nextBuffer();  // the rest of the segment is too small: so is the next one's start
        continue;
      }
      // Not one row fits a segment with the bases it spans: that row is formatted here.
      rows = 1;
      formatHere(bases, basesStart, open, offsets, rows);
    } else {
      workers_->addRows(used_, {storage_.data(), literal}, run, rows);
      buffer_ = storage_.data();
      size_ = storage_.size();
      used_ = 0;
    }
    open = basesStart + offsets[rows - 1];
    offsets += rows;
    count -= rows;
  }
  return open;
}

void ReportWriter::endJob() {
  char* next = workers_->seal(0);
  std::memcpy(next, storage_.data(), used_);
  buffer_ = next;
  size_ = workers_->segmentSize();
}

bool ReportWriter::flush() {
  if (workers_) {
    if (workers_->jobOpen()) endJob();
    if (used_ > 0) buffer_ = workers_->seal(used_);
    used_ = 0;
    workers_->drain();
    return !workers_->failed();
  }
  if (used_ > 0 && !failed_) failed_ = !sink_.write({buffer_, used_});
  used_ = 0;
  return !failed_;
}

void ReportWriter::nextBuffer() {
  if (!workers_) {
    flush();
  } else if (workers_->jobOpen()) {
    endJob();
  } else {
    buffer_ = workers_->seal(used_);
    used_ = 0;
  }
}

void ReportWriter::put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == size_) nextBuffer();
    std::size_t n = std::min(bytes.size(), size_ - used_);
    std::memcpy(buffer_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

}  // namespace keydist
