// Arbitrary bytes as a genome file through the genome source, every format it reads or refuses,
// read twice with different source chunks and read sizes (a 2bit genome through positioned reads
// of the same bytes). Both readings must decide the same about the file, refusing it or not;
// text must come out unchanged, and compressed data must give the same outcome, and on success
// the same bytes, however it is cut (gzip data the same bytes before a failure too); a refusal, a
// failure or an end is for good. Compressed data and 2bit genomes are read on no worker thread and
// on two, with exactly the same outcome (bgzip blocks, zstd frames and threaded xz blocks decode
// on them, and a 2bit genome's long index is checked by two); and any gzip data is also read
// through the bgzip reader directly, which must give the plain gzip reader's outcome. Gzip data is
// read once more in chunks of a few dozen bytes by the parallel inflater on two workers: the same
// bytes and the same failure. A text genome, and a 2bit genome read to its end, is also searched
// split into parts (a 2bit genome's meet at its middle sequence), at 2 and 3 threads with tiny
// reads and findings queues: the report of one thread, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "input/genome_source.h"
#include "input/gzip/bgzf_source.h"
#include "run/run_search.h"
#include "support/split_tuning.h"

namespace {

struct Outcome {
  keydist::GenomeSource::Opening opening = keydist::GenomeSource::Opening::genome;
  keydist::GenomeFormat format = keydist::GenomeFormat::text;
  std::string bytes;
  bool failed = false;
  std::string failure;
};

void drainInto(Outcome& out, keydist::ByteSource& source, std::size_t capacity) {
  std::vector<char> buffer(capacity);
  for (;;) {
    std::ptrdiff_t got = source.read(buffer.data(), capacity);
    if (got < -1 || got > static_cast<std::ptrdiff_t>(capacity)) std::abort();
    if (got <= 0) {
      out.failed = got < 0;
      out.failure = source.failure();
      if (out.failed && out.failure.empty()) std::abort();
      if (source.read(buffer.data(), capacity) != got) std::abort();
      return;
    }
    out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

Outcome drain(const std::string& file, std::size_t chunk, std::size_t capacity,
              unsigned decodeWorkers = 0, keydist::GzipChunking chunking = {}) {
  keydist::MemorySource memory(file, chunk);
  keydist::MemoryPositionedFile positioned(file);
  keydist::GenomeSource genome(memory, 4096, &positioned, decodeWorkers, &keydist::systemThreads(),
                               chunking);
  Outcome out;
  out.opening = genome.open();
  out.format = genome.format();
  drainInto(out, genome, capacity);
  return out;
}

// Gzip data through the bgzip reader itself (`workers` 0: the plain gzip reader instead).
Outcome inflate(const std::string& file, std::size_t chunk, std::size_t capacity, int workers) {
  keydist::MemorySource memory(file, chunk);
  Outcome out;
  if (workers < 0) {
    keydist::GzipSource gzip(memory, 4096);
    drainInto(out, gzip, capacity);
  } else {
    keydist::BgzfSource bgzf(memory, static_cast<unsigned>(workers), keydist::systemThreads(),
                             {2, 1}, 4096);
    drainInto(out, bgzf, capacity);
  }
  return out;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.opening == b.opening && a.format == b.format && a.bytes == b.bytes &&
         a.failed == b.failed && a.failure == b.failure;
}

// Refused both times or neither: a refusal is decided from the first bytes alone, and a damaged
// compressed file hands out the bytes inflated before the damage before telling it.
bool refusalsAgree(const Outcome& a, const Outcome& b) {
  using Opening = keydist::GenomeSource::Opening;
  return (a.opening == Opening::refused) == (b.opening == Opening::refused);
}

// "near byte" in a message is where the inflater stopped, which depends on where it began.
std::string withoutNearByte(std::string failure) {
  const std::size_t at = failure.find(" near byte ");
  if (at == std::string::npos) return failure;
  return failure.erase(at, failure.find(':', at) - at);
}

// The bgzip reader gives the bytes and message of the plain one, on any worker count.
void checkBgzfPath(const std::string& file, std::size_t chunk, std::size_t capacity) {
  const Outcome plain = inflate(file, chunk, capacity, -1);
  const Outcome none = inflate(file, chunk, capacity, 0);
  if (!same(none, inflate(file, chunk, capacity, 2))) std::abort();
  if (none.failed != plain.failed) std::abort();
  if (withoutNearByte(none.failure) != withoutNearByte(plain.failure)) std::abort();
  if (!none.failed && none.bytes != plain.bytes) std::abort();
}

// The report of a search of the text or 2bit genome `file` at `threads` threads, split into parts
// from the first byte on.
std::string searched(const std::string& file, unsigned threads, std::size_t size, int pick) {
  keydist::MemorySource memory(file, size);
  keydist::MemoryPositionedFile positioned(file);
  keydist::GenomeSource genome(memory, 4096, &positioned);
  if (genome.open() != keydist::GenomeSource::Opening::genome) std::abort();
  keydist::SearchSettings settings;
  settings.genomePath = "fuzz.fa";
  settings.reportPath = "fuzz.pev";
  const char* const keys[] = {"A", "AC", "ACGTA", "GATTACAGATTC"};
  settings.keyToken = keys[pick % 4];
  settings.keyLength = static_cast<std::int32_t>(settings.keyToken.size());
  settings.recordLength = pick / 4 % 5;
  const keydist::RunTuning tuning = keydist::support::splitTuning(threads, size);
  keydist::MemorySink report;
  const keydist::SearchEnd end = keydist::searchGenome(settings, genome, report, tuning);
  if (!end.scanned || !end.written) std::abort();
  return report.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Opening = keydist::GenomeSource::Opening;
  // Two bytes choose the first reading's chunk and read size; the rest is the file.
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 16 * (data[0] % 2 ? 1 : 97);
  const std::size_t capacity = 1 + data[1] % 16 * (data[1] % 2 ? 1 : 131);
  const std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);

  Outcome first = drain(file, chunk, capacity);
  Outcome second = drain(file, 1 << 16, 1 << 18);
  if (keydist::isCompression(first.format) || first.format == keydist::GenomeFormat::twoBit) {
    if (!same(first, drain(file, chunk, capacity, 2))) std::abort();
  }
  if (first.format == keydist::GenomeFormat::gzip) {
    checkBgzfPath(file, chunk, capacity);
    // Chunks that go on in ISA-L after a few bytes without a placeholder.
    const keydist::GzipChunking tiny{
        1 + data[0] % 61u, 1024, 2, 1, 4096, data[1] % 2 ? 1u << 30 : 200u, 1 + data[1] % 64u, 512};
    // Reading later members in larger pieces, it may fail while the file is opened rather than
    // after: with the same message.
    const Outcome parallel = drain(file, chunk, capacity, 2, tiny);
    if (!refusalsAgree(parallel, first)) std::abort();
    if (parallel.failed != first.failed) std::abort();
    if (withoutNearByte(parallel.failure) != withoutNearByte(first.failure)) std::abort();
    // Damaged or not: the bytes before a fault are the same at every thread count.
    if (parallel.bytes != first.bytes) std::abort();
  }
  if (first.format != second.format) std::abort();
  // A refusal is decided from the bytes alone; a compressed file may fail early or late
  // depending on how its bytes arrive (gzip data not), but never succeed one way and fail the
  // other.
  if (!refusalsAgree(first, second)) std::abort();
  if ((first.opening == Opening::refused) != (second.opening == Opening::refused)) return 0;
  if (first.opening == Opening::refused) {
    if (first.failure != second.failure || !first.bytes.empty()) std::abort();
    return 0;
  }
  if (first.format == keydist::GenomeFormat::text) {
    // Text passes unchanged: nothing of it is looked at but never handed on.
    if (first.failed || second.failed || first.bytes != file || second.bytes != file) std::abort();
    const std::string alone = searched(file, 1, 1 << 16, data[0]);
    for (unsigned threads : {2u, 3u}) {
      if (searched(file, threads, chunk, data[0]) != alone) std::abort();
    }
    return 0;
  }
  if (first.failed != second.failed) std::abort();
  if (!first.failed && first.bytes != second.bytes) std::abort();
  if (first.format == keydist::GenomeFormat::twoBit && !first.failed) {
    const std::string alone = searched(file, 1, 1 << 16, data[0]);
    for (unsigned threads : {2u, 3u}) {
      if (searched(file, threads, chunk, data[0]) != alone) std::abort();
    }
  }
  // Gzip data hands out the same bytes before a fault at every read size, and tells the same.
  if (first.format == keydist::GenomeFormat::gzip &&
      (first.bytes != second.bytes || first.failure != second.failure)) {
    std::abort();
  }
  return 0;
}
