// The plain report model checked on its own: the worked demo must come out byte for byte, and
// the matcher's and reader's tricky cases must give the report bodies worked out by hand.
#include "support/report_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch.h"

namespace keydist {
namespace {

const std::string kDash = "\n---------- ---------  --------------- ...";
const std::string kTitles = "\n  Position  Distance  Series of Bases ...";

// The report around `body`: the heading for key `keyToken` in genome file g.fa, and the footer.
std::string reportAround(const std::string& keyToken, const std::string& body) {
  return "\nPositions and Distances of the Key-string -" + keyToken + "- in Genome File -g.fa-\n" +
         std::string(79, '=') + "\n" + kTitles + kDash + "\n" + body + kDash + kTitles;
}

TEST(ReportModel, ReproducesTheDemoReport) {
  const std::string dir = std::string(KEYDIST_TEST_DATA) + "/golden/demo/";
  EXPECT_EQ(support::modelReport(support::readFile(dir + "demo.fa"), "GA", 2, 3, "demo.fa"),
            support::readFile(dir + "expected.report"));
}

struct Case {
  const char* name;
  std::string genome;
  std::string keyToken;
  int keyLength;
  int recordLength;
  std::string body;  // everything between the heading's dash line and the footer
};

void expectBodies(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::modelReport(c.genome, c.keyToken, c.keyLength, c.recordLength, "g.fa"),
              reportAround(c.keyToken, c.body));
  }
}

TEST(ReportModel, MatcherCases) {
  expectBodies({
      {"single-base key N", "ANNCAN\n", "N", 1, 3,
       "\n         1         1  A\n         2         1  N\n         3         3  NCA"
       "\n         6         1  N\n"},
      {"overlapping AA", "AAAA\n", "AA", 2, 3,
       "\n         1         1  A\n         2         1  A\n         3         2  AA\n"},
      {"key at position 1", "ACGAACG\n", "ACG", 3, 4,
       "\n         1         4  ACGA\n         5         3  ACG\n"},
      {"key absent", "ACGTTT\n", "CCC", 3, 6, "\n         1         6  ACGTTT\n"},
      {"key only at the end", "ACGTTT\n", "TTT", 3, 3,
       "\n         1         3  ACG\n         4         3  TTT\n"},
      {"genome shorter than the key", "ACG\n", "ACGT", 4, 2, "         3  AC...\n"},
      {"empty genome", "", "A", 1, 3, "         0  \n"},
      {"N matches only N", "GAAGNAGCA\n", "GNA", 3, 3,
       "\n         1         3  GAA\n         4         6  GNA...\n"},
  });
}

// A contig block for a header read as `n` bytes whose printable ones are `shown`.
std::string block(const std::string& shown, size_t n) {
  return "\n\nCONTIG: " + shown + std::string(255 - n, ' ') + "\n\n";
}

TEST(ReportModel, ReaderCases) {
  const std::string longName(300, 'x');
  expectBodies({
      {"last line without a line feed is scanned", ">a\nAC\n>b", "C", 1, 3,
       block(">a", 3) + "\n         1         1  A\n         2" + block(">b", 2) +
           "         1  C\n"},
      {"block shows a long header's first 255 bytes only", ">" + longName + "\nGT\n", "T", 1, 3,
       block(">" + longName.substr(0, 254), 255) +
           "\n         1         1  G\n         2         1  T\n"},
      {"header of 255 bytes and its line feed", ">" + std::string(254, 'y') + "\nG\n", "G", 1, 3,
       block(">" + std::string(254, 'y'), 255) + "\n         1         1  G\n"},
      {"long sequence line stays sequence past 255 bytes", std::string(255, 'c') + ">tag\n", "T", 1,
       3, "\n         1       255  CCC...\n       256         3  TAG\n"},
      {"block comes after the rows of the bases before it", "GA\n>x\nA\n", "AA", 2, 3,
       "\n         1" + block(">x", 3) + "         1  G\n         2         2  AA\n"},
      {"every small letter is a base, only ACGTN match", "xAcgt\r\n1 -*u\n", "N", 1, 9,
       "\n         1         6  XACGTU\n"},
  });
}

}  // namespace
}  // namespace keydist
