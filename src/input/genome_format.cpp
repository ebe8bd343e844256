// Magic numbers of the files a genome download may hand a user. Each test looks at fixed leading
// bytes only, so a FASTA file, whose first byte is '>' or a letter, never matches one.
#include "input/genome_format.h"

#include <algorithm>

namespace keydist {
namespace {

bool startsWith(std::string_view head, std::string_view magic) {
  return head.substr(0, magic.size()) == magic;
}

// A tar header block: "ustar" at byte 257, as POSIX and GNU tar both write it.
bool isTarHeader(std::string_view head) {
  return head.size() >= 262 && head.substr(257, 5) == "ustar";
}

// A zstd skippable frame: magic 0x184D2A50 to 0x184D2A5F, little-endian.
bool isZstdSkippable(std::string_view head) {
  return head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xf0) == 0x50 &&
         head.substr(1, 3) == std::string_view("\x2a\x4d\x18", 3);
}

}  // namespace

GenomeFormat formatOf(std::string_view head) {
  using std::string_view;
  struct Magic {
    string_view bytes;
    GenomeFormat format;
  };
  static constexpr Magic kMagics[] = {
      {string_view("\x1f\x8b", 2), GenomeFormat::gzip},
      {string_view("\x28\xb5\x2f\xfd", 4), GenomeFormat::zstd},
      {string_view("\xfd"
                   "7zXZ\0",
                   6),
       GenomeFormat::xz},
      {string_view("\x43\x27\x41\x1a", 4), GenomeFormat::twoBit},
      {string_view("\x1a\x41\x27\x43", 4), GenomeFormat::twoBit},
      {string_view("PK\x03\x04", 4), GenomeFormat::zip},
      {string_view("PK\x05\x06", 4), GenomeFormat::zip},  // an empty archive
      {string_view("PK\x07\x08", 4), GenomeFormat::zip},  // one part of a split archive
      {string_view("BAM\x01", 4), GenomeFormat::bam},
      {string_view("CRAM", 4), GenomeFormat::cram},
      {string_view("@HD\t", 4), GenomeFormat::sam},
      {string_view("@SQ\t", 4), GenomeFormat::sam},
      {string_view("7z\xbc\xaf\x27\x1c", 6), GenomeFormat::sevenZip},
      {string_view("Rar!\x1a\x07", 6), GenomeFormat::rar},
      {string_view("\x1f\x9d", 2), GenomeFormat::unixCompress},
  };
  for (const Magic& magic : kMagics) {
    if (startsWith(head, magic.bytes)) return magic.format;
  }
  if (isZstdSkippable(head)) return GenomeFormat::zstd;
  // "BZh" and the block size, then the first block's magic (pi in BCD) or the end of an
  // empty stream: three letters alone are too common at the start of a text.
  if (head.size() >= 10 && startsWith(head, "BZh") && head[3] >= '1' && head[3] <= '9' &&
      (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59" ||
       head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90")) {
    return GenomeFormat::bzip2;
  }
  if (isTarHeader(head)) return GenomeFormat::tar;
  // The first line of every report's heading: the answers were given in the wrong order.
  if (startsWith(head, "\nPositions and Distances of the Key-string -")) {
    return GenomeFormat::keydistReport;
  }
  if (looksLikeFastq(head)) return GenomeFormat::fastq;
  return GenomeFormat::text;
}

bool mayBeFastq(std::string_view head) {
  return startsWith(head, "@");
}

bool looksLikeFastq(std::string_view head) {
  if (!mayBeFastq(head)) return false;
  std::size_t first = head.find('\n');
  if (first == std::string_view::npos) return false;
  std::size_t second = head.find('\n', first + 1);
  return second != std::string_view::npos && second + 1 < head.size() && head[second + 1] == '+';
}

bool isCompression(GenomeFormat format) {
  return !compressionName(format).empty();
}

std::string_view compressionName(GenomeFormat format) {
  switch (format) {
    case GenomeFormat::gzip:
      return "gzip";
    case GenomeFormat::zstd:
      return "zstd";
    case GenomeFormat::xz:
      return "xz";
    case GenomeFormat::bzip2:
      return "bzip2";
    default:
      return {};
  }
}

std::string refusal(GenomeFormat format, std::string_view inside) {
  const std::string within = inside.empty() ? "" : " inside " + std::string(inside) + " data";
  const std::string unpack = ": unpack the genome file from it first";
  const std::string aligned =
      ", not a genome: give the FASTA genome file the reads were aligned to instead";
  switch (format) {
    case GenomeFormat::zip:
      return "it is a zip archive" + within + unpack;
    case GenomeFormat::tar:
      return "it is a tar archive" + within + unpack;
    case GenomeFormat::bam:
      // A BAM file is always gzip (BGZF) data; only another compression is worth naming.
      return "it is a BAM alignment file" + (inside == "gzip" ? "" : within) + aligned;
    case GenomeFormat::cram:
      return "it is a CRAM alignment file" + within + aligned;
    case GenomeFormat::sam:
      return "it is a SAM alignment file" + within + aligned;
    case GenomeFormat::fastq:
      return "it holds reads with qualities, not a genome (FASTQ" + within +
             "): give a FASTA genome file instead";
    case GenomeFormat::sevenZip:
      return "it is a 7z archive" + within +
             ", an unsupported compression: unpack the genome file from it first (7z x)";
    case GenomeFormat::rar:
      return "it is a rar archive" + within +
             ", an unsupported compression: unpack the genome file from it first";
    case GenomeFormat::unixCompress:
      return "it is compressed with Unix compress (.Z)" + within +
             ", an unsupported compression: decompress it first (uncompress or gzip -d)";
    case GenomeFormat::keydistReport:
      return "it is a keydist report" + within + ", not a genome";
    case GenomeFormat::twoBit:
      if (inside.empty()) return {};
      return "it is a 2bit genome" + within +
             ": decompress it first, 2bit genomes are read uncompressed";
    case GenomeFormat::gzip:
    case GenomeFormat::zstd:
    case GenomeFormat::xz:
    case GenomeFormat::bzip2:
      if (inside.empty()) return {};
      return "it is " + std::string(compressionName(format)) + " data" + within +
             ", compressed twice: decompress the outer layer first";
    case GenomeFormat::text:
      break;
  }
  return {};
}

}  // namespace keydist
