// An arbitrary genome, key-string and R through the genome source, reader, matcher and writer into
// memory, on every engine this CPU runs and with read buffers and matcher chunks of any size,
// compared byte for byte with the plain model of the report. Every other engine runs the scan
// watched, as at a terminal, and its final counts must be the model's too. Last, the same through
// the threaded run (dense rows on workers, started at the first dense run) with tiny thresholds
// and segments, writing the report file a name picks: PEV or BED, plain, BGZF or zstd in tiny
// blocks, decoded and held against the model's report or BED file. Any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/byte_io.h"
#include "input/genome_source.h"
#include "run/run_search.h"
#include "scan/scan_kernels.h"
#include "support/counts_recorder.h"
#include "support/report_decoders.h"
#include "support/report_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Six bytes of settings, then the key-string's bases, then the genome.
  if (size < 6) return 0;
  const std::size_t keyLength = 1 + data[0] % 64;
  const int recordLength = data[1] % 4 == 0 ? data[2] * 80 : data[2] % 90;
  const std::size_t readBuffer = 1 + data[3] * (data[3] % 2 ? 1 : 67);
  const std::size_t sourceChunk = 1 + data[4] * 257;
  const std::size_t matcherChunk = 1 + data[5] * (data[5] % 2 ? 1 : 67);
  const std::uint8_t threadBytes[3] = {data[0], data[1], data[2]};
  data += 6;
  size -= 6;
  if (size < keyLength) return 0;
  std::string key;
  for (std::size_t i = 0; i < keyLength; ++i) key += "ACGTN"[data[i] % 5];
  const std::string genome(reinterpret_cast<const char*>(data) + keyLength, size - keyLength);
  // The model reads plain text; compressed and refused files have a target of their own.
  {
    keydist::MemorySource file(genome);
    keydist::GenomeSource probe(file);
    if (probe.open() != keydist::GenomeSource::Opening::genome ||
        probe.format() != keydist::GenomeFormat::text) {
      return 0;
    }
  }

  keydist::SearchSettings settings;
  settings.genomePath = "fuzz.fa";
  settings.reportPath = "fuzz.pev";
  settings.keyLength = static_cast<std::int32_t>(keyLength);
  settings.keyToken = key;
  settings.recordLength = recordLength;
  const std::string model = keydist::support::modelReport(genome, key, settings.keyLength,
                                                          recordLength, settings.genomePath);
  const keydist::support::ModelCounts counts = keydist::support::modelCounts(genome, key);
  bool watched = false;
  for (keydist::Engine engine : keydist::availableEngines()) {
    watched = !watched;
    keydist::support::CountsRecorder recorder;
    keydist::MemorySource file(genome, sourceChunk);
    keydist::GenomeSource source(file);
    keydist::MemorySink sink;
    keydist::GenomeReader reader(source, readBuffer, engine);
    keydist::ReportWriter writer(sink, recordLength, keydist::ReportWriter::kMinBufferSize);
    bool scanned = keydist::writeReport(settings, reader, writer, engine, matcherChunk,
                                        watched ? &recorder : nullptr);
    if (!scanned || !writer.flush() || sink.bytes() != model) std::abort();
    if (watched &&
        (recorder.stops != 1 || recorder.outOfOrder || recorder.last.bases != counts.bases ||
         recorder.last.occurrences != counts.occurrences ||
         recorder.last.contigs != counts.contigs)) {
      std::abort();
    }
  }
  keydist::RunTuning tuning;
  tuning.threads = 2 + threadBytes[0] % 3;
  tuning.readBuffer = readBuffer;
  tuning.matcherChunk = matcherChunk;
  // Now and then a threshold most chunks stay under: the workers then start late, or never.
  tuning.dense.denseRows = threadBytes[1] % 4 == 3 ? 24 : 1 + threadBytes[1] % 3;
  tuning.dense.segmentSize = 1 + threadBytes[2] * 64;
  tuning.reportBlock = 1 + threadBytes[2] % 8 * 97;
  const char* const names[] = {"fuzz.pev", "fuzz.pev.gz", "fuzz.pev.zst",
                               "fuzz.bed", "fuzz.bed.gz", "fuzz.bed.zst"};
  const std::string name = names[threadBytes[0] / 3 % 6];
  settings.reportPath = name;
  keydist::MemorySource file(genome, sourceChunk);
  keydist::GenomeSource source(file);
  keydist::MemorySink sink;
  const keydist::SearchEnd end = keydist::searchGenome(settings, source, sink, tuning);
  if (!end.scanned || !end.written) std::abort();
  std::optional<std::string> plain = sink.bytes();
  if (name.ends_with(".gz")) plain = keydist::support::gunzipAll(sink.bytes());
  if (name.ends_with(".zst")) plain = keydist::support::unzstdAll(sink.bytes());
  if (name.find(".bed") == std::string::npos) {
    if (plain != model) std::abort();
  } else {
    const keydist::support::ModelBed bed = keydist::support::modelBed(genome, key);
    if (plain != bed.lines || end.leftOutOfBed != bed.leftOut) std::abort();
  }
  return 0;
}
