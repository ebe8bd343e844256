// The report as its file's name asks for it: the PEV report or the BED file, written straight to
// the file or through a block compressor. The scan writes through target() whichever it is, and
// close() hands on every byte and ends a compressed stream, after a good scan or a cut-off one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/byte_io.h"
#include "common/threads.h"
#include "report/bed_writer.h"
#include "report/block_compressor.h"
#include "report/report_file.h"
#include "report/report_writer.h"

namespace keydist {

class ReportOutput {
 public:
  // `workers` threads format dense PEV rows, and as many compress blocks; `keyString` is the
  // key-string as searched. A refused name is never written: the caller refuses it first.
  // `blockSize`, when not 0, bounds the compressed blocks' input; tests make it tiny.
  ReportOutput(const ReportFile& file, ByteSink& sink, std::string_view keyString,
               std::int32_t recordLength, unsigned workers, ThreadStarter& starter,
               DenseRowSettings dense = {}, std::size_t blockSize = 0);
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  ReportTarget& target() { return bed_ ? static_cast<ReportTarget&>(*bed_) : *pev_; }
  // The PEV writer, for a hook on its row workers; null for a BED file.
  ReportWriter* pevWriter() { return pev_ ? &*pev_ : nullptr; }

  // Every byte written reaches the sink, a compressed stream ended after them. True when all of
  // them got there; else the sink given to the writer tells why (see error()).
  bool close();
  // Why writing failed: the compressor's reason, or the sink's.
  int error() const { return compressor_ ? compressor_->error() : sink_.error(); }

  // Occurrences the BED file left out; none for a PEV report.
  std::optional<std::int64_t> leftOut() const {
    return bed_ ? std::optional(bed_->leftOut()) : std::nullopt;
  }

 private:
  ByteSink& sink_;
  // Declared before the writers, so it outlives them.
  std::unique_ptr<BlockCodec> codec_;
  std::unique_ptr<BlockCompressor> compressor_;
  std::optional<ReportWriter> pev_;
  std::optional<BedWriter> bed_;
};

}  // namespace keydist
