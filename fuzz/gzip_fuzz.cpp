// Arbitrary bytes as a genome file through the genome source, read twice with different source
// chunks and read sizes. Plain bytes must come out unchanged; gzip data must give the same
// outcome, and on success the same bytes, however it is cut; a failure or an end is for good.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "scan/genome_source.h"
#include "scan/gzip_source.h"

namespace {

struct Outcome {
  std::string bytes;
  bool failed = false;
};

Outcome drain(const std::string& file, std::size_t chunk, std::size_t capacity) {
  keydist::MemorySource memory(file, chunk);
  keydist::GenomeSource genome(memory, 4096);
  std::vector<char> buffer(capacity);
  Outcome out;
  for (;;) {
    std::ptrdiff_t got = genome.read(buffer.data(), capacity);
    if (got < -1 || got > static_cast<std::ptrdiff_t>(capacity)) std::abort();
    if (got <= 0) {
      out.failed = got < 0;
      if (out.failed && genome.failure().empty()) std::abort();
      if (genome.read(buffer.data(), capacity) != got) std::abort();
      return out;
    }
    out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two bytes choose the first reading's chunk and read size; the rest is the file.
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 16 * (data[0] % 2 ? 1 : 97);
  const std::size_t capacity = 1 + data[1] % 16 * (data[1] % 2 ? 1 : 131);
  const std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);

  Outcome first = drain(file, chunk, capacity);
  Outcome second = drain(file, 1 << 16, 1 << 18);
  if (!keydist::startsWithGzipMagic(file.data(), file.size())) {
    if (first.failed || second.failed || first.bytes != file || second.bytes != file) std::abort();
    return 0;
  }
  if (first.failed != second.failed) std::abort();
  if (!first.failed && first.bytes != second.bytes) std::abort();
  return 0;
}
