// The progress line and the summary against an in-memory terminal and a clock the test moves:
// when the line appears, how often it is redrawn, what it says, that it is erased, and that
// names can never reach the terminal as control bytes.
#include "run/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace keydist {
namespace {

// A terminal in memory whose clock stands still until the test moves it.
struct FakeTerminal {
  // Declared ahead of terminal, which is built from it. The two lambdas below capture this, so a
  // FakeTerminal must stay where it was made; a copy's terminal would still read the first
  // object's clock and width.
  MemorySink screen;
  // In seconds. It starts away from 0, so elapsed time comes out right only when measured from the
  // moment the ProgressLine is built.
  double now = 100.0;
  int clockReads = 0;
  int width = 200;
  // The comma operator counts the reading and then yields the time, which lets a test check how
  // often the clock is asked.
  Terminal terminal{screen, [this] { return ++clockReads, now; }, [this] { return width; }};
};

// Says it read whatever it was asked for, without a byte written: a tally of gigabytes for free.
class EndlessSource final : public ByteSource {
 public:
  // The buffer is never touched, so a null pointer will do and the size can be billions.
  std::ptrdiff_t read(char*, std::size_t capacity) override {
    return static_cast<std::ptrdiff_t>(capacity);
  }
};

// A genome file and the tally of its bytes read, which the tests leave at 0.
struct FakeFile {
  // Must come before bytes, which wraps it and is initialized after it.
  EndlessSource source;
  CountingSource bytes{source};
};

// The search resumes one byte past the start of the last match, so overlapping matches count too:
// "aa" is found twice in "aaa".
std::size_t countOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ProgressLine, QuietForASecondThenAtMostTenRedrawsASecondThenErased) {
  FakeTerminal t;
  FakeFile file;
  ProgressLine progress(
      t.terminal, "g.fa", [&file] { return file.bytes.count(); }, 1 << 20);
  ScanCounts counts;
  int calls = 0;
  // The limit lies half a step short of 101, so rounding errors from adding 0.01 a hundred times
  // cannot add or drop a call.
  for (; t.now < 100.995; t.now += 0.01, ++calls) {  // a chunk every 10 ms for a second
    counts.bases += 100;
    progress.chunkScanned(counts);
  }
  EXPECT_EQ(t.screen.bytes(), "") << "nothing in the first second";
  for (; t.now < 103.0; t.now += 0.01, ++calls) {
    counts.bases += 100;
    progress.chunkScanned(counts);
  }
  // The checks after scanStopped read this same reference again and expect it to show what was
  // written since.
  const std::string& shown = t.screen.bytes();
  EXPECT_EQ(t.clockReads, calls + 1) << "the clock is read once per chunk, and at the start";
  ASSERT_EQ(shown.substr(0, 18), "\nkeydist: reading ");  // the first draw takes a line of its own
  // Every draw ends by clearing the rest of the line, so these sequences count the draws. They
  // must be counted before scanStopped writes one more. Two seconds at ten a second give about 20,
  // and the bounds leave room for clock rounding.
  std::size_t draws = countOf(shown, "\x1b[K");
  EXPECT_GE(draws, 18u);
  EXPECT_LE(draws, 21u);
  EXPECT_EQ(countOf(shown, "\n"), 1u);
  EXPECT_EQ(countOf(shown, "\r"), draws - 1) << "each redraw starts at the line's start";

  progress.scanStopped(counts);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");
  // A real copy, since shown follows the screen and would otherwise be compared with itself.
  std::string before = shown;
  progress.scanStopped(counts);
  EXPECT_EQ(shown, before) << "a line already erased is not erased again";
}

// At 0.9 s the quiet second is not over, so scanStopped has no line to erase and must not write
// even the line feed that a first draw begins with.
TEST(ProgressLine, AShortScanShowsNoLineAndErasesNothing) {
  FakeTerminal t;
  FakeFile file;
  ProgressLine progress(
      t.terminal, "g.fa", [&file] { return file.bytes.count(); }, 1000);
  t.now += 0.9;
  progress.chunkScanned({});
  progress.scanStopped({});
  EXPECT_EQ(t.screen.bytes(), "");
}

TEST(ProgressLine, SaysHowFarTheScanHasGot) {
  struct Case {
    const char* name;
    std::uint64_t fileSize;  // 0: not known, as for a pipe
    std::size_t read;
    int width;
    std::string line;
  };
  const Case cases[] = {
      {"size known", 1'000'000, 420'000, 200,
       "keydist: reading genomes/g.fa: 42% of 1.0 MB, 1,234,567 bases, 1 occurrence, 2.8 s left"},
      {"a pipe", 0, 420'000, 200,
       "keydist: reading genomes/g.fa: 420 kB, 1,234,567 bases, 1 occurrence"},
      {"all read", 3'000'000'000, 3'000'000'000, 200,
       "keydist: reading genomes/g.fa: 100% of 3.0 GB, 1,234,567 bases, 1 occurrence, 0.0 s left"},
      {"width unknown", 0, 1, 0,
       "keydist: reading genomes/g.fa: 1 byte, 1,234,567 bases, 1 occurrence"},
      {"the name gives way", 0, 420'000, 64,
       "keydist: reading ...g.fa: 420 kB, 1,234,567 bases, 1 occurrence"},
      {"then goes", 0, 420'000, 60, "keydist: 420 kB, 1,234,567 bases, 1 occurrence"},
      {"then the end", 0, 420'000, 40, "keydist: 420 kB, 1,234,567 bases, 1 occ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal t;
    t.width = c.width;
    FakeFile file;
    ProgressLine progress(
        t.terminal, "genomes/g.fa", [&file] { return file.bytes.count(); }, c.fileSize);
    // Moves the tally to c.read in a single call, without a buffer.
    file.bytes.read(nullptr, c.read);
    t.now += 2.0;
    // The counts are bases, occurrences and contigs; the line leaves out the contigs.
    progress.chunkScanned({1'234'567, 1, 3});
    EXPECT_EQ(t.screen.bytes(), "\n" + c.line + "\x1b[K");
  }
}

TEST(ProgressLine, SummaryAfterARunThatEndedWell) {
  for (bool lineShown : {false, true}) {
    SCOPED_TRACE(lineShown ? "after a progress line" : "after a short scan");
    FakeTerminal t;
    FakeFile file;
    ProgressLine progress(
        t.terminal, "g.fa", [&file] { return file.bytes.count(); }, 100);
    t.now += lineShown ? 1.5 : 0.5;
    progress.chunkScanned({});
    const ScanCounts counts{3'099'734'149, 698'121, 455};
    progress.scanStopped(counts);
    // Drops the drawn and erased line, so that the comparison below sees the summary alone.
    t.screen = MemorySink();
    // The summary's time runs from construction to summarize, not to the end of the scan: 1.5 +
    // 1.7 = 3.2 s, or 0.5 + 1.7 = 2.2 s.
    t.now += 1.7;
    progress.summarize("GAATTC", "demo.pev", 54'000'000);
    // Either way the summary lands on the line after the dialogue's, with nothing left between.
    EXPECT_EQ(t.screen.bytes(), std::string(lineShown ? "" : "\n") +
                                    "keydist: 698,121 occurrences of GAATTC in 3,099,734,149 "
                                    "bases, 455 contigs; report demo.pev (54 MB) in " +
                                    (lineShown ? "3.2 s" : "2.2 s") + "\n");
  }
  FakeTerminal t;
  FakeFile file;
  ProgressLine progress(
      t.terminal, "g.fa", [&file] { return file.bytes.count(); }, 0);
  progress.scanStopped({1, 1, 1});
  progress.summarize("A", "one.pev", 1);
  EXPECT_EQ(t.screen.bytes(),
            "\nkeydist: 1 occurrence of A in 1 base, 1 contig; report one.pev (1 byte) in 0.0 s\n");
  // A BED file's summary says how many occurrences it left out, none included.
  for (const auto& [leftOut, words] : {std::pair{0, "0 occurrences"}, {1, "1 occurrence"}}) {
    // An explicit 0 still adds the words about what was left out; only a call without the fourth
    // argument, as above, omits them.
    t.screen = MemorySink();
    progress.summarize("A", "one.bed", 1, leftOut);
    EXPECT_EQ(t.screen.bytes(), std::string("\nkeydist: 1 occurrence of A in 1 base, 1 contig; "
                                            "report one.bed (1 byte) in 0.0 s; ") +
                                    words + " left out, not within one contig\n");
  }
}

TEST(ProgressLine, NamesReachTheTerminalWithoutControlBytes) {
  // Backslashes are doubled so that a name with a typed "\e" cannot look like one with an escape
  // byte. Bytes from 0x7f up are escaped one by one, so a two-byte UTF-8 letter shows as two
  // codes. The string with a NUL needs its length given, or it would end there.
  const std::pair<std::string, std::string> cases[] = {
      {"plain-name_1.fa", "plain-name_1.fa"},
      {"a\x1b[2Jb", "a\\e[2Jb"},
      {"\x1b]0;title\x07", "\\e]0;title\\x07"},
      {std::string("nul\0cr\r", 7), "nul\\x00cr\\x0d"},
      {"del\x7f\x9b\xc3\xa9", "del\\x7f\\x9b\\xc3\\xa9"},
      {"back\\slash", "back\\\\slash"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(visibleName(name), shown);
  }
  FakeTerminal t;
  FakeFile file;
  ProgressLine progress(
      t.terminal, "g\x1b[2J.fa", [&file] { return file.bytes.count(); }, 0);
  // Past the quiet second, so that the genome's name is really drawn.
  t.now += 2;
  progress.chunkScanned({});
  progress.scanStopped({});
  progress.summarize("A", "r\x1b]0;x\x07.pev", 10);
  std::string screen = t.screen.bytes();
  // The erase sequences are the progress line's own and hold an escape byte, so they are taken out
  // before the rest is checked.
  for (std::size_t at; (at = screen.find("\x1b[K")) != std::string::npos;) screen.erase(at, 3);
  for (char c : screen) {
    EXPECT_TRUE(c == '\n' || c == '\r' || (c >= ' ' && c < 0x7f)) << static_cast<int>(c);
  }
  // Makes sure the names were shown escaped, not merely left out, which the loop above would
  // accept.
  EXPECT_NE(screen.find("g\\e[2J.fa"), std::string::npos) << screen;
  EXPECT_NE(screen.find("r\\e]0;x\\x07.pev"), std::string::npos) << screen;
}

TEST(ProgressLine, NumbersSizesAndDurations) {
  EXPECT_EQ(withThousands(0), "0");
  EXPECT_EQ(withThousands(999), "999");
  EXPECT_EQ(withThousands(1000), "1,000");
  EXPECT_EQ(withThousands(3'099'734'149), "3,099,734,149");
  EXPECT_EQ(withThousands(18'446'744'073'709'551'615u), "18,446,744,073,709,551,615");
  // Units are powers of 1000, and rounding comes before the choice of form: 9,950 would round to
  // 10.0 and so loses its decimal, and 999,500 would be 1000 kB and so moves up to 1.0 MB.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1.0 kB"},
      {9'949, "9.9 kB"},
      {9'950, "10 kB"},
      {54'321'000, "54 MB"},
      {999'499, "999 kB"},
      {999'500, "1.0 MB"},
      {3'099'734'149, "3.1 GB"},
      {18'446'744'073'709'551'615u, "18 EB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(sizeText(bytes), text) << bytes;
  // Negative times count as 0. Here too rounding comes first: 59.6 becomes 60 and so 1 min 0 s,
  // while 3599.4 becomes 3599 and stays in minutes.
  const std::pair<double, const char*> durations[] = {
      {-1, "0.0 s"},        {0.04, "0.0 s"},      {3.24, "3.2 s"},     {9.96, "10 s"},
      {59.4, "59 s"},       {59.6, "1 min 0 s"},  {252, "4 min 12 s"}, {3599.4, "59 min 59 s"},
      {3600, "1 h 00 min"}, {7380, "2 h 03 min"},
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(durationText(seconds), text) << seconds;
}

}  // namespace
}  // namespace keydist
