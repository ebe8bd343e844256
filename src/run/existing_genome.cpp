// A FASTA file is one whose text, after any whitespace, begins with a header line; a genome that
// opens with bases and no header is rare enough, and such a file looks like any other text.
#include "run/existing_genome.h"

#include "common/byte_io.h"
#include "input/genome_source.h"

namespace keydist {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first byte of the text after leading whitespace, or -1 when none comes within `most` bytes.
int firstNonSpace(ByteSource& text, std::size_t most) {
  char buffer[4096];
  for (std::size_t looked = 0; looked < most;) {
    std::ptrdiff_t got = text.read(buffer, sizeof buffer);
    if (got <= 0) return -1;
    for (std::ptrdiff_t i = 0; i < got; ++i) {
      if (!isSpace(buffer[i])) return static_cast<unsigned char>(buffer[i]);
    }
    looked += static_cast<std::size_t>(got);
  }
  return -1;
}

}  // namespace

std::string genomeKindIn(int fd) {
  FdSource file(fd);
  // No positioned reads and no workers: a 2bit file is then refused as a genome source, but its
  // kind is known all the same, and nothing is decoded beyond the first pieces.
  GenomeSource genome(file);
  const GenomeSource::Opening opening = genome.open();
  const std::string inside =
      genome.compressed() ? " inside " + std::string(compressionName(genome.format())) + " data"
                          : "";
  if (genome.contentFormat() == GenomeFormat::twoBit) return "2bit" + inside;
  if (opening != GenomeSource::Opening::genome) return {};
  if (firstNonSpace(genome, 1 << 20) != '>') return {};
  return "FASTA" + inside;
}

}  // namespace keydist
