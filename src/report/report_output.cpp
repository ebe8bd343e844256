// Picks the writer and the sink under it once, from the report file's name.
#include "report/report_output.h"

#include "report/report_codecs.h"

namespace keydist {

ReportOutput::ReportOutput(const ReportFile& file, ByteSink& sink, std::string_view keyString,
                           std::int32_t recordLength, unsigned workers, ThreadStarter& starter,
                           DenseRowSettings dense, std::size_t blockSize)
    : sink_(sink) {
  switch (file.compression) {
    case ReportCompression::bgzf:
      codec_ = std::make_unique<BgzfCodec>(BgzfCodec::kDefaultLevel,
                                           blockSize ? blockSize : BgzfCodec::kBlockSize);
      break;
    case ReportCompression::zstd:
      codec_ = std::make_unique<ZstdCodec>(ZstdCodec::kDefaultLevel,
                                           blockSize ? blockSize : ZstdCodec::kBlockSize);
      break;
    case ReportCompression::none:
      break;
  }
  if (codec_) compressor_ = std::make_unique<BlockCompressor>(sink, *codec_, workers, starter);
  ByteSink& out = compressor_ ? static_cast<ByteSink&>(*compressor_) : sink;
  if (file.layout == ReportLayout::bed) {
    bed_.emplace(out, keyString);
  } else {
    pev_.emplace(out, recordLength, workers, starter, dense);
  }
}

bool ReportOutput::close() {
  const bool flushed = target().flush();
  // A compressed stream is ended whatever came before, so what did reach it can be read.
  const bool ended = !compressor_ || compressor_->finish();
  return flushed && ended;
}

}  // namespace keydist
