// The report file's byte layout: heading, contig blocks, rows, closing row and footer; a row's own
// bytes are in row_format.h. Everything goes through one output buffer flushed to the sink in
// large writes, or with row workers through a pool of them written in report order; a failed
// write is remembered and surfaces in flush().
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "common/byte_io.h"
#include "common/line_piece.h"
#include "common/series_buffer.h"
#include "common/short_copy.h"
#include "common/threads.h"
#include "common/unset_buffer.h"
#include "report/field_format.h"
#include "report/report_target.h"
#include "report/row_format.h"
#include "report/row_workers.h"

namespace keydist {

// How a writer with row workers hands dense runs of rows to them. Tests shrink both.
struct DenseRowSettings {
  // A run of at least this many rows is formatted by the workers. Below it, copying its offsets
  // and bases takes the writer's thread about as long as formatting them (a key-string of four
  // bases, some 64 rows a chunk, gains nothing; one of three, some 256, does).
  std::size_t denseRows = 128;
  // Bytes of each segment buffer of the pool, 0 for RowWorkers::segmentSizeFor(workers); at
  // least four times the room of the longest row.
  std::size_t segmentSize = 0;
};

class ReportWriter final : public ReportTarget {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;
  // Room for the longest row (R = 20000) and then some, whatever size is asked for.
  static constexpr std::size_t kMinBufferSize = 1 << 16;

  // Every row formatted on the caller's thread, into one buffer of `bufferSize` bytes.
  ReportWriter(ByteSink& sink, std::int32_t recordLength, std::size_t bufferSize = kBufferSize);
  // Dense runs of rows formatted by up to `rowWorkers` threads started through `starter`, fewer
  // when some cannot be started; with 0 (or none started) the same as the constructor above.
  // The threads and their pool are started at the first dense run, so a report without one costs
  // neither. The bytes are the same whatever the number of workers.
  ReportWriter(ByteSink& sink, std::int32_t recordLength, unsigned rowWorkers,
               ThreadStarter& starter, DenseRowSettings dense = {});
  // Stops and joins every worker.
  ~ReportWriter() override;
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Called once, on the writer's thread, just before the row workers are started at the first
  // dense run: for the run to hand them threads it was using for something else.
  void beforeWorkersStart(std::function<void()> hook) { beforeWorkers_ = std::move(hook); }

  // The threads formatting rows besides the caller's: 0 while every row is formatted here, which
  // is so until the first dense run.
  std::size_t rowWorkers() const { return workers_ ? workers_->workers() : 0; }

  void writeHeading(std::string_view keyToken, std::string_view genomePath) override;
  void writeContig(const LinePiece& piece);
  // The block shows the header wherever it falls; the report counts no contig positions.
  void writeContig(const LinePiece& piece, std::int64_t) override { writeContig(piece); }
  // Rows are written once per occurrence, so these stay in the header to be inlined. The first
  // row looks the same whether or not it is an occurrence.
  void startRow(std::int64_t position, bool) override { startRow(position); }
  void startRow(std::int64_t position) {
    char* out = room(1 + kFieldRoom);
    out[0] = '\n';
    used_ += 1 + position_.write(position, out + 1);
  }

  void endRow(std::int64_t distance, const SeriesBuffer& series) override {
    char* out = room(kRowEndRoom + shownOf(series.count(), layout_.recordLength()));
    char* end =
        putRowEnd(out, distance, series.stored().data(), series.count(), layout_.recordLength());
    used_ = static_cast<std::size_t>(end - buffer_);
  }

  // Occurrences in bulk, where every row lies within one run of bases: bases[i] is position
  // basesStart + i, followed by kCopySlack readable bytes. For each position basesStart + o,
  // o in `offsets` (ascending), ends the open row, which starts at `open` within the run, and
  // starts the next. Returns the position of the row left open. Same bytes as endRow and
  // startRow. With row workers, a dense run goes to them; the bases and offsets are copied, so
  // the caller may reuse both on return.
  std::int64_t writeRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                         const std::uint32_t* offsets, std::size_t count) override;

  void writeClosingRow(std::int64_t distance, const SeriesBuffer& series) override;
  void writeFooter() override;

  // Hands every byte written so far to the sink, in order. True when all of them reached it.
  bool flush() override;
  // A write to the sink has failed: every byte from then on is dropped.
  bool failed() const override { return workers_ ? workers_->failed() : failed_; }

 private:
  // The next `n` free bytes of the buffer (n < rowRoom(R)), moving to the next buffer first when
  // fewer are left.
  char* room(std::size_t n) {
    if (size_ - used_ < n) nextBuffer();
    return buffer_ + used_;
  }
  // The buffer is full: written to the sink, or with workers, put in line behind the others.
  void nextBuffer();
  // Ends the open job (the writer's bytes since its last piece lead the next segment).
  void endJob();
  void put(std::string_view bytes);
  // At the first dense run: the bytes so far to the sink, then the pool. False when the workers
  // are not to be had (or the sink has failed); rows are then formatted here, as without them.
  bool startWorkers();
  std::int64_t formatHere(const char* bases, std::int64_t basesStart, std::int64_t open,
                          const std::uint32_t* offsets, std::size_t count);
  std::int64_t handOff(const char* bases, std::int64_t basesStart, std::int64_t open,
                       const std::uint32_t* offsets, std::size_t count);

  // The writer's own bytes while a job is open.
  static constexpr std::size_t kScratchSize = 16 * 1024;

  ByteSink& sink_;
  RowLayout layout_;  // R and the rows' bytes for it
  std::size_t denseRows_ = 0;
  // Workers wanted and how, until the first dense run starts them; 0 once they are running, or
  // when none are to be had.
  unsigned workersWanted_ = 0;
  ThreadStarter* starter_ = nullptr;
  std::size_t segmentSize_ = 0;
  std::function<void()> beforeWorkers_;  // may be empty
  std::unique_ptr<RowWorkers> workers_;  // null while every row is formatted here
  // Without workers, the buffer. With them, the writer's bytes while a job is open in the
  // current segment: they become the job's next piece, as they must follow its rows.
  UnsetBuffer<char> storage_;  // only the bytes written are read
  char* buffer_ = nullptr;     // storage_, or the current segment when no job is open
  std::size_t size_ = 0;       // invariant: size_ >= 2 * rowRoom(R), used_ <= size_
  std::size_t used_ = 0;
  bool failed_ = false;  // without workers: a write to the sink failed; later bytes are dropped
  PositionColumn position_;
};

}  // namespace keydist
