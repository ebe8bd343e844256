// Files that are no genome, through the built executable: each is told from its first bytes
// (whatever its name), refused with one line that says what it is and what to do, exit status 1,
// and an existing report file is left byte for byte as it was. Text that merely looks odd is
// still read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/gzip_maker.h"
#include "support/scratch.h"
#include "support/tool_runner.h"
#include "support/two_bit_maker.h"

namespace keydist {
namespace {

using support::readFile;
using support::writeFile;

// A tar archive's first header block (POSIX ustar), then the member's data.
std::string tarArchive(const std::string& name, const std::string& data) {
  std::string block(512, '\0');
  block.replace(0, name.size(), name);
  block.replace(100, 7, "0000644");
  block.replace(124, 11, "00000000033");
  block.replace(257, 8,
                std::string("ustar\0"
                            "00",
                            8));
  return block + data + std::string(512 - data.size() % 512, '\0');
}

const std::string kGenome = ">chr1\nACGTACGTGATC\n";
const std::string kReads = "@read1\nACGTNACGT\n+\nIIIIIIIII\n@read2\nACGT\n+\nIIII\n";
const std::string kEarlierReport = "an earlier report\n";

struct Refused {
  std::string name;
  std::string file;
  std::string reason;  // after "keydist: cannot use genome file 'g.fa': "
};

std::string reason(const std::string& what, const std::string& todo) {
  return what + ": " + todo;
}
const std::string kUnpack = "unpack the genome file from it first";
const std::string kAligned = "give the FASTA genome file the reads were aligned to instead";

const std::vector<Refused> kRefused = {
    {"Zip", "PK\x03\x04\x14\x00\x00\x00\x08\x00" + kGenome, reason("it is a zip archive", kUnpack)},
    {"EmptyZip", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
     reason("it is a zip archive", kUnpack)},
    {"Tar", tarArchive("genome.fa", kGenome), reason("it is a tar archive", kUnpack)},
    {"GzipTar", support::gzipMembers(tarArchive("genome.fa", kGenome)),
     reason("it is a tar archive inside gzip data", kUnpack)},
    {"Bam", support::gzipMembers(std::string("BAM\x01\x00\x00\x00\x00", 8)),
     "it is a BAM alignment file, not a genome: " + kAligned},
    {"Cram", std::string("CRAM\x03\x00", 6) + std::string(20, '\0'),
     "it is a CRAM alignment file, not a genome: " + kAligned},
    {"Sam", "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:12\n",
     "it is a SAM alignment file, not a genome: " + kAligned},
    {"Fastq", kReads,
     "it holds reads with qualities, not a genome (FASTQ): give a FASTA genome file instead"},
    {"FastqWithCrLf", "@r1 x\r\nACGT\r\n+\r\nIIII\r\n",
     "it holds reads with qualities, not a genome (FASTQ): give a FASTA genome file instead"},
    {"FastqOfLongReads",
     "@long\n" + std::string(200'000, 'A') + "\n+\n" + std::string(200'000, 'I'),
     "it holds reads with qualities, not a genome (FASTQ): give a FASTA genome file instead"},
    {"GzipFastq", support::gzipMembers(kReads),
     "it holds reads with qualities, not a genome (FASTQ inside gzip data): give a FASTA genome "
     "file instead"},
    {"SevenZip", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + kGenome,
     "it is a 7z archive, an unsupported compression: unpack the genome file from it first (7z x)"},
    {"Rar", std::string("Rar!\x1a\x07\x01\x00", 8) + kGenome,
     "it is a rar archive, an unsupported compression: unpack the genome file from it first"},
    {"UnixCompress", std::string("\x1f\x9d\x90", 3) + kGenome,
     "it is compressed with Unix compress (.Z), an unsupported compression: decompress it first "
     "(uncompress or gzip -d)"},
    {"GzipTwice", support::gzipMembers(support::gzipMembers(kGenome)),
     "it is gzip data inside gzip data, compressed twice: decompress the outer layer first"},
    {"GzipTwoBit", support::gzipMembers(std::string("\x43\x27\x41\x1a\0\0\0\0", 8)),
     "it is a 2bit genome inside gzip data: decompress it first, 2bit genomes are read "
     "uncompressed"},
};

class RefusedGenome : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedGenome, IsToldFromItsBytesAndLeavesTheReportAlone) {
  const Refused& refused = GetParam();
  support::ScratchDir dir;
  writeFile(dir / "g.fa", refused.file);
  writeFile(dir / "out.pev", kEarlierReport);

  auto run = support::runTool("g.fa out.pev 4 GATC 12\n", dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "keydist: cannot use genome file 'g.fa': " + refused.reason + "\n");
  EXPECT_EQ(readFile(dir / "out.pev"), kEarlierReport);
  EXPECT_EQ(readFile(dir / "g.fa"), refused.file);

  // No report file comes into being either.
  auto again = support::runTool("g.fa new.pev 4 GATC 12\n", dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.pev"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedGenome, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return info.param.name; });

// Damage among the first bytes of a compressed file is found before the report is touched.
TEST(RefusedGenome, DamageAtTheStartLeavesTheReportAlone) {
  support::ScratchDir dir;
  writeFile(dir / "out.pev", kEarlierReport);
  for (const std::string& file : {std::string("\x1f\x8b"), support::gzipMembers(kGenome) + "x"}) {
    writeFile(dir / "g.fa.gz", file);
    auto run = support::runTool("g.fa.gz out.pev 4 GATC 12\n", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.rfind("keydist: cannot read genome file 'g.fa.gz': ", 0), 0u)
        << run.errors;
    EXPECT_EQ(readFile(dir / "out.pev"), kEarlierReport);
  }
}

// A 2bit genome is read at many places: through a pipe it is refused, and a damaged one is
// refused whole, before the report is touched, however far into the file the damage lies.
TEST(RefusedGenome, TwoBitFromAPipeOrDamagedLeavesTheReportAlone) {
  const std::vector<support::TwoBitSequence> sequences = {{"chr1", "ACGTNNNNacgtGATC"},
                                                          {"chr2", std::string(3000, 'G')}};
  const support::TwoBitFile whole = support::makeTwoBit(sequences);
  std::string pastTheEnd = whole.bytes;
  support::putWord(pastTheEnd, whole.offsetFields[1], 1u << 30, support::ByteOrder::little);

  support::ScratchDir dir;
  writeFile(dir / "out.pev", kEarlierReport);
  writeFile(dir / "g.2bit", pastTheEnd);
  auto run = support::runTool("g.2bit out.pev 4 GATC 12\n", dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("keydist: cannot read genome file 'g.2bit': damaged 2bit file: ", 0),
            0u)
      << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
  EXPECT_EQ(readFile(dir / "out.pev"), kEarlierReport);

  ASSERT_EQ(::mkfifo((dir / "pipe.2bit").c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);  // the tool stops reading after the first bytes
  std::thread writer([&] {
    int fd = ::open((dir / "pipe.2bit").c_str(), O_WRONLY);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t put = ::write(fd, whole.bytes.data(), whole.bytes.size());
    ::close(fd);
  });
  run = support::runTool("pipe.2bit out.pev 4 GATC 12\n", dir.path());
  writer.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "keydist: cannot use genome file 'pipe.2bit': it is a 2bit genome, which is read at "
            "many places and so must be a regular file, not a pipe or a device: copy it to a file "
            "first\n");
  EXPECT_EQ(readFile(dir / "out.pev"), kEarlierReport);
}

// Text that shares a first byte or a few letters with a refused kind is still a genome (read,
// though a text of few nucleotides is warned of).
TEST(RefusedGenome, TextThatOnlyLooksOddIsRead) {
  const std::vector<std::string> texts = {
      "@not reads\nACGT\nGATC\n",  // '@' but no '+' line third
      "@one line only",
      "@two\nlines\n",
      "BZh9 looks like bzip2\nGATC\n",
      "PK but no zip\nGATC\n",
      "CRA\nGATC\n",
      "ACGTGATC\n",
      "",
  };
  for (const std::string& text : texts) {
    support::ScratchDir dir;
    writeFile(dir / "g.fa", text);
    auto run = support::runTool("g.fa out.pev 4 GATC 12\n", dir.path());
    EXPECT_EQ(run.status, 0) << text;
    EXPECT_EQ(run.errors.find("keydist: cannot"), std::string::npos) << text;
    EXPECT_EQ(readFile(dir / "out.pev").rfind("\nPositions and Distances", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace keydist
