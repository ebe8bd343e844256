// The genome reader alone, over in-memory genomes: where pieces are cut, how each is classified,
// which bytes are bases, and how a read error ends the scan. Every case runs with read buffers
// and source chunks from one byte up, so pieces straddle every refill boundary.
#include "scan/genome_reader.h"

#include "report/report_writer.h"
#include "scan/key_string_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/counts_recorder.h"
#include "support/failing_source.h"

namespace keydist {
namespace {

// One piece as "<kind><bytes>": H header, T header tail, S sequence.
std::vector<std::string> piecesOf(const std::string& genome, std::size_t bufferSize,
                                  std::size_t chunk) {
  MemorySource source(genome, chunk);
  GenomeReader reader(source, bufferSize);
  std::vector<std::string> pieces;
  for (;;) {
    PieceKind kind = reader.nextPiece();
    if (kind == PieceKind::end || kind == PieceKind::readError) break;
    const char mark = kind == PieceKind::header ? 'H' : kind == PieceKind::headerTail ? 'T' : 'S';
    pieces.push_back(mark + std::string(reader.piece().stored()));
    const auto& bytes = reader.piece().bytes;
    EXPECT_EQ(bytes[reader.piece().length], 0);
    std::size_t spaces = std::count(bytes.begin() + reader.piece().length + 1, bytes.end(), ' ');
    EXPECT_EQ(spaces, bytes.size() - reader.piece().length - 1) << "padding after the zero byte";
  }
  EXPECT_EQ(reader.nextPiece(), PieceKind::end) << "end is said again";
  return pieces;
}

const std::size_t kBufferSizes[] = {
    1, 2, 3, 7, 254, 255, 256, 1000, GenomeReader::kDefaultBufferSize};
const std::size_t kChunks[] = {1, 5, 1 << 20};

struct PieceCase {
  const char* name;
  std::string genome;
  std::vector<std::string> pieces;
};

const PieceCase kPieceCases[] = {
    {"empty file", "", {}},
    {"demo genome",
     ">one\nCCGAT\nTgaT\n>two\nTGAGA\n",
     {"H>one\n", "SCCGAT\n", "STgaT\n", "H>two\n", "STGAGA\n"}},
    {"carriage returns stay in the piece", ">a\r\nAC\r\n", {"H>a\r\n", "SAC\r\n"}},
    {"empty lines are sequence pieces", "\n\nA\n", {"S\n", "S\n", "SA\n"}},
    {"a ';' line is sequence", ";note ACG\n", {"S;note ACG\n"}},
    {"'>' inside a line", "AC>GT\n", {"SAC>GT\n"}},
    {"last sequence line without a line feed", "ACGT\nTT", {"SACGT\n", "STT"}},
    {"last header line without a line feed", "ACGT\n>end", {"SACGT\n", "H>end"}},
    {"a lone '>' line", ">\nA\n", {"H>\n", "SA\n"}},
    {"sequence line of 254 bytes",
     std::string(254, 'A') + "\nC\n",
     {"S" + std::string(254, 'A') + "\n", "SC\n"}},
    {"sequence line of 255 bytes",
     std::string(255, 'A') + "\nC\n",
     {"S" + std::string(255, 'A'), "S\n", "SC\n"}},
    {"sequence line of 256 bytes",
     std::string(256, 'A') + "\nC\n",
     {"S" + std::string(255, 'A'), "SA\n", "SC\n"}},
    {"sequence line of 511 bytes",
     std::string(511, 'A') + "\nC\n",
     {"S" + std::string(255, 'A'), "S" + std::string(255, 'A'), "SA\n", "SC\n"}},
    {"header line of 254 bytes",
     ">" + std::string(253, 'h') + "\nC\n",
     {"H>" + std::string(253, 'h') + "\n", "SC\n"}},
    {"header line of 255 bytes",
     ">" + std::string(254, 'h') + "\nC\n",
     {"H>" + std::string(254, 'h'), "T\n", "SC\n"}},
    {"header line of 256 bytes",
     ">" + std::string(255, 'h') + "\nC\n",
     {"H>" + std::string(254, 'h'), "Th\n", "SC\n"}},
    {"header line of 511 bytes",
     ">" + std::string(510, 'h') + "\nC\n",
     {"H>" + std::string(254, 'h'), "T" + std::string(255, 'h'), "Th\n", "SC\n"}},
    {"a long sequence line's piece that begins with '>' is sequence",
     std::string(255, 'A') + ">GT\n",
     {"S" + std::string(255, 'A'), "S>GT\n"}},
    {"a long header's piece that begins with '>' is still the header",
     ">" + std::string(254, 'h') + ">ACGT\nC\n",
     {"H>" + std::string(254, 'h'), "T>ACGT\n", "SC\n"}},
    {"a long last line without a line feed",
     std::string(300, 'A'),
     {"S" + std::string(255, 'A'), "S" + std::string(45, 'A')}},
    {"a long last header without a line feed",
     ">" + std::string(299, 'h'),
     {"H>" + std::string(254, 'h'), "T" + std::string(45, 'h')}},
};

TEST(GenomeReader, CutsAndClassifiesPieces) {
  for (const auto& c : kPieceCases) {
    for (std::size_t bufferSize : kBufferSizes) {
      for (std::size_t chunk : kChunks) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", buffer " << bufferSize << ", chunk " << chunk);
        EXPECT_EQ(piecesOf(c.genome, bufferSize, chunk), c.pieces);
      }
    }
  }
}

// Records bases as they arrive and "$" for finish().
class BaseRecorder final : public BaseConsumer {
 public:
  std::span<char> baseRoom() override { return room; }
  void takeBases(std::size_t count) override { events.append(room, count); }
  void finish() override { events += '$'; }
  std::string events;
  char room[5];  // small, so runs are handed over in several parts
};

TEST(GenomeReader, TurnsLettersIntoBases) {
  struct Case {
    std::string text;
    std::string bases;
  } cases[] = {
      {"ACGTN", "ACGTN"},
      {"AcGt acgtn\r\n", "ACGTACGTN"},
      {"RYKMSWBDHVUX", "RYKMSWBDHVUX"},
      {"rykmswbdhvux", "RYKMSWBDHVUX"},  // soft-masked ambiguity codes are bases too
      {"0123456789 \t\r\n*-.;>", ""},
      {"@[`{", ""},  // the neighbours of the letters
      {"A\x80Z\xC3\xA9z\xFF", "AZZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LinePiece piece;
    piece.assign(c.text);
    BaseRecorder recorder;
    forEachBase(piece, recorder);
    EXPECT_EQ(recorder.events, c.bases);
  }
}

// Scans into a recorder; contig blocks go to a report writer whose bytes are returned as well.
struct Scan {
  bool complete;
  std::string bases;
  std::string report;
};

Scan scan(ByteSource& source, std::size_t bufferSize = GenomeReader::kDefaultBufferSize,
          Engine engine = bestEngine()) {
  MemorySink sink;
  ReportWriter writer(sink, 80);
  GenomeReader reader(source, bufferSize, engine);
  BaseRecorder recorder;
  bool complete = scanGenome(reader, writer, recorder) == ScanEnd::complete;
  writer.flush();
  return {complete, recorder.events, sink.bytes()};
}

// The block of a header piece that stored `stored`: its printable bytes, then 255 - n spaces.
std::string block(const std::string& stored) {
  std::string shown;
  for (char c : stored) {
    if (c >= ' ' && c <= '}') shown += c;
  }
  return "\n\nCONTIG: " + shown + std::string(255 - stored.size(), ' ') + "\n\n";
}

TEST(GenomeReader, ScansTheWholeGenome) {
  struct Case {
    const char* name;
    std::string genome;
    std::string bases;
    std::string blocks;
  } cases[] = {
      {"empty genome", "", "$", ""},
      {"two contigs", ">one\nAC\r\ngt\n>two\r\nTTx\n", "ACGTTTX$",
       block(">one\n") + block(">two\r\n")},
      {"digits and spaces", "\n12 34\n  \n", "$", ""},
      {"no final line feed on a sequence line", ">c\nACG", "ACG$", block(">c\n")},
      {"no final line feed on a header line", "AC\n>last", "AC$", block(">last")},
      {"a long header's tail gives nothing", ">" + std::string(400, 'A') + "\nC\n", "C$",
       block(">" + std::string(254, 'A'))},
      {"a long line's later '>' piece gives bases", std::string(255, 'a') + ">cg\n",
       std::string(255, 'A') + "CG$", ""},
      {"a '>' inside a line is no header", "ACGT>AC\nA>\n>h\n", "ACGTACA$", block(">h\n")},
      {"long lines of letters with line ends and junk",
       std::string(100, 'c') + "\r\n" + std::string(70, 'G') + " 1-2*\n>x\n" +
           std::string(64, 't') + "\n",
       std::string(100, 'C') + std::string(70, 'G') + std::string(64, 'T') + "$", block(">x\n")},
  };
  for (Engine engine : availableEngines()) {
    for (const auto& c : cases) {
      for (std::size_t bufferSize : {std::size_t{3}, std::size_t{100}, std::size_t{65536}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", buffer " << bufferSize << ", " << engineName(engine));
        MemorySource source(c.genome, 7);
        Scan result = scan(source, bufferSize, engine);
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.bases, c.bases);
        EXPECT_EQ(result.report, c.blocks);
      }
    }
  }
}

TEST(GenomeReader, AReadErrorStopsTheScanWithoutFinishing) {
  for (std::string genome : {std::string(), std::string(">c\nACGT\nAC")}) {
    SCOPED_TRACE(genome);
    support::FailingSource source(genome);
    Scan result = scan(source, 4);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.bases.find('$'), std::string::npos) << "finish() was called";
    // Every byte read before the fault gave its bases, the cut line's too: the report goes as
    // far as the genome could be read.
    EXPECT_EQ(result.bases, genome.empty() ? "" : "ACGTAC");
  }
}

class RefusingSink final : public ByteSink {
 public:
  bool write(std::string_view) override { return false; }
  int error() const override { return ENOSPC; }
};

// A full disk must not cost a scan of the rest of a large genome: nothing more can reach it.
TEST(GenomeReader, AReportThatCannotBeWrittenStopsTheScan) {
  const std::string genome = ">c\n" + std::string(8 << 20, 'A');  // a row per base
  MemorySource memory(genome, 1 << 16);
  CountingSource source(memory);
  RefusingSink sink;
  ReportWriter writer(sink, 80);
  GenomeReader reader(source, 1 << 16);
  KeyStringMatcher matcher("A", 80, writer);
  EXPECT_EQ(scanGenome(reader, writer, matcher), ScanEnd::reportFailed);
  EXPECT_LT(source.count(), genome.size() / 4);
}

// The watched scan hears from it at most once per chunk the reader takes (a header line read
// across several tiny chunks is one call), never per run or base: the genome's many short lines
// add no calls. The counts stop where reading stopped.
TEST(GenomeReader, AWatchedScanIsToldOncePerChunk) {
  std::string genome;
  for (int contig = 0; contig < 300; ++contig) genome += ">c\nGAATTCAC\nTT\n";
  struct Case {
    std::size_t bufferSize;
    bool failing;
  };
  for (Case c : {Case{1, false}, Case{7, false}, Case{1000, false}, Case{1 << 20, false},
                 Case{7, true}, Case{1000, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "buffer " << c.bufferSize << (c.failing ? ", failing" : ""));
    MemorySource memory(genome, 1 << 16);
    support::FailingSource failing(genome, genome.size() / 2);
    ByteSource& source = c.failing ? static_cast<ByteSource&>(failing) : memory;
    MemorySink sink;
    ReportWriter writer(sink, 80);
    GenomeReader reader(source, c.bufferSize);
    KeyStringMatcher matcher("GAATTC", 80, writer);
    support::CountsRecorder recorder;
    ScanEnd end = scanGenome(reader, writer, matcher, recorder);
    EXPECT_EQ(end, c.failing ? ScanEnd::readError : ScanEnd::complete);
    EXPECT_LE(static_cast<std::uint64_t>(recorder.chunks), reader.chunksRead());
    EXPECT_GE(recorder.chunks, 1);
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_FALSE(recorder.outOfOrder);
    if (!c.failing) {
      EXPECT_EQ(reader.chunksRead(), (genome.size() + c.bufferSize - 1) / c.bufferSize);
      if (c.bufferSize > genome.size()) {
        EXPECT_EQ(recorder.chunks, 1);
      }
      EXPECT_EQ(recorder.last.bases, 300 * 10);
      EXPECT_EQ(recorder.last.occurrences, 300);
      EXPECT_EQ(recorder.last.contigs, 300);
    } else {
      EXPECT_EQ(recorder.last.bases, matcher.baseCount());
      EXPECT_LT(recorder.last.contigs, 300);
    }
  }
}

}  // namespace
}  // namespace keydist
