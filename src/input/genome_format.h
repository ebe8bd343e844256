// What a genome file is, told from its first bytes and never from its name: text to scan, a
// compression to undo first, a 2bit genome, or a kind of file that is no genome at all (an
// archive, alignments, reads, one of keydist's own reports) and is refused with a line that says
// what to do instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keydist {

enum class GenomeFormat {
  text,  // anything that is not one of the kinds below: read as FASTA-style text
  gzip,
  zstd,
  xz,
  bzip2,
  twoBit,
  zip,
  tar,
  bam,
  cram,
  sam,
  fastq,
  sevenZip,
  rar,
  unixCompress,
  keydistReport,  // a report this tool wrote: named as the genome by a slip, never a genome
};

// As many leading bytes as formatOf() needs to tell every kind but FASTQ (a tar header's magic
// lies at byte 257).
inline constexpr std::size_t kMagicLookSize = 512;
// How far a FASTQ file's third line is looked for: reads can be long, but not this long.
inline constexpr std::size_t kFastqLookSize = 1 << 20;

// The kind of file that begins with `head`. `head` holds kMagicLookSize bytes, or the whole file
// when it is shorter. A file that begins with '@' is FASTQ only when its third line is in `head`
// and begins with '+'; for that, callers look up to kFastqLookSize bytes when head begins with '@'.
GenomeFormat formatOf(std::string_view head);

// Whether `head` may need more bytes than kMagicLookSize to be told apart.
bool mayBeFastq(std::string_view head);
// Whether the first three lines of `head` (whole, the third begun) are those of FASTQ reads.
bool looksLikeFastq(std::string_view head);

bool isCompression(GenomeFormat format);
// The compression's name as users know it ("gzip", "zstd", ...).
std::string_view compressionName(GenomeFormat format);

// For a kind of file that is refused: what it is and what to do, as the end of one error line.
// `inside` names the compression it was found in, or is empty. Empty for a format that is read.
std::string refusal(GenomeFormat format, std::string_view inside = {});

}  // namespace keydist
