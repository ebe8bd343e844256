// Arbitrary bytes as a genome file through the genome source, every format it reads or refuses,
// read twice with different source chunks and read sizes (a 2bit genome through positioned reads
// of the same bytes). Both readings must decide the same about the file; text must come out
// unchanged, and compressed data must give the same outcome, and on success the same bytes,
// however it is cut; a refusal, a failure or an end is for good.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "scan/genome_source.h"

namespace {

struct Outcome {
  keydist::GenomeSource::Opening opening = keydist::GenomeSource::Opening::genome;
  keydist::GenomeFormat format = keydist::GenomeFormat::text;
  std::string bytes;
  bool failed = false;
  std::string failure;
};

Outcome drain(const std::string& file, std::size_t chunk, std::size_t capacity) {
  keydist::MemorySource memory(file, chunk);
  keydist::MemoryPositionedFile positioned(file);
  keydist::GenomeSource genome(memory, 4096, &positioned);
  Outcome out;
  out.opening = genome.open();
  out.format = genome.format();
  std::vector<char> buffer(capacity);
  for (;;) {
    std::ptrdiff_t got = genome.read(buffer.data(), capacity);
    if (got < -1 || got > static_cast<std::ptrdiff_t>(capacity)) std::abort();
    if (got <= 0) {
      out.failed = got < 0;
      out.failure = genome.failure();
      if (out.failed && out.failure.empty()) std::abort();
      if (genome.read(buffer.data(), capacity) != got) std::abort();
      return out;
    }
    out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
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
  if (first.format != second.format) std::abort();
  // A refusal is decided from the bytes alone; a compressed file may fail early or late
  // depending on how its bytes arrive, but never succeed one way and fail the other.
  if ((first.opening == Opening::refused) != (second.opening == Opening::refused)) std::abort();
  if (first.opening == Opening::refused) {
    if (first.failure != second.failure || !first.bytes.empty()) std::abort();
    return 0;
  }
  if (first.format == keydist::GenomeFormat::text) {
    // Text passes unchanged: nothing of it is looked at but never handed on.
    if (first.failed || second.failed || first.bytes != file || second.bytes != file) std::abort();
    return 0;
  }
  if (first.failed != second.failed) std::abort();
  if (!first.failed && first.bytes != second.bytes) std::abort();
  return 0;
}
