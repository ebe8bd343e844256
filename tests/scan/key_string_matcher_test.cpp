// The matcher alone: bases in, rows out through a report writer into memory. Each case lists the
// rows it must give as (position, distance, all bases of the row); the last is the closing row.
// The expected bytes are made by the same writer, so these cases test where rows begin and end,
// not the layout, which the writer's own tests and the golden reports pin down.
#include "scan/key_string_matcher.h"

#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace keydist {
namespace {

struct Row {
  std::int64_t position;
  std::int64_t distance;
  std::string bases;
};

struct Case {
  const char* name;
  std::string bases;
  std::string keyString;
  std::int32_t recordLength;
  std::vector<Row> rows;
};

const Case kCases[] = {
    {"L = 1", "ANNCAN", "N", 3, {{1, 1, "A"}, {2, 1, "N"}, {3, 3, "NCA"}, {6, 1, "N"}}},
    {"overlapping occurrences", "AAAA", "AA", 3, {{1, 1, "A"}, {2, 1, "A"}, {3, 2, "AA"}}},
    {"occurrence at position 1", "ACGAACG", "ACG", 4, {{1, 4, "ACGA"}, {5, 3, "ACG"}}},
    {"key-string never occurs", "ACGTTT", "CCC", 6, {{1, 6, "ACGTTT"}}},
    {"occurrence only at the end", "ACGTTT", "TTT", 3, {{1, 3, "ACG"}, {4, 3, "TTT"}}},
    {"genome shorter than L", "AC", "ACGT", 3, {{0, 2, "AC"}}},
    {"genome of exactly L - 1 bases", "ACG", "ACGT", 3, {{0, 3, "ACG"}}},
    {"genome of exactly L bases, no occurrence", "ACGA", "ACGT", 3, {{1, 4, "ACGA"}}},
    {"genome of exactly L bases, an occurrence", "ACGT", "ACGT", 3, {{1, 4, "ACGT"}}},
    {"empty genome", "", "A", 3, {{0, 0, ""}}},
    {"N matches only N", "GAAGNAGCA", "GNA", 9, {{1, 3, "GAA"}, {4, 6, "GNAGCA"}}},
    {"N in the key-string is no wildcard", "GAAGCAGTA", "GNA", 9, {{1, 9, "GAAGCAGTA"}}},
    {"other capitals never match N", "RYKMSWBDHVUX", "N", 20, {{1, 12, "RYKMSWBDHVUX"}}},
    {"R = 0 shows no bases", "CAAC", "A", 0, {{1, 1, "C"}, {2, 1, "A"}, {3, 2, "AC"}}},
    {"a long key-string",
     std::string(70, 'T') + std::string(64, 'G'),
     std::string(64, 'G'),
     2,
     {{1, 70, std::string(70, 'T')}, {71, 64, std::string(64, 'G')}}},
};

// Rows where a case gives a 0 position stand for a closing row written with no row started.
std::string expectedReport(const Case& c) {
  MemorySink sink;
  ReportWriter writer(sink, c.recordLength);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const Row& row = c.rows[i];
    if (row.position > 0) writer.startRow(row.position);
    SeriesBuffer series(c.recordLength);
    for (char base : row.bases) series.append(base);
    if (i + 1 < c.rows.size()) {
      writer.endRow(row.distance, series);
    } else {
      writer.writeClosingRow(row.distance, series);
    }
  }
  writer.flush();
  return sink.bytes();
}

// How the bases reach the matcher: the engine, the most new bases it searches at once, and the
// length of the runs they are handed over in.
struct Feed {
  Engine engine;
  std::size_t chunk;
  std::size_t run;
};

std::vector<Feed> allFeeds() {
  std::vector<Feed> feeds;
  for (Engine engine : availableEngines()) {
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{5}, std::size_t{64}, KeyStringMatcher::kDefaultChunk}) {
      for (std::size_t run : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
        feeds.push_back({engine, chunk, run});
      }
    }
  }
  return feeds;
}

std::string matcherReport(const std::string& bases, const std::string& keyString,
                          std::int32_t recordLength, Feed feed) {
  MemorySink sink;
  ReportWriter writer(sink, recordLength);
  KeyStringMatcher matcher(keyString, recordLength, writer, feed.engine, feed.chunk);
  for (std::size_t at = 0; at < bases.size(); at += feed.run) {
    matcher.addBases(bases.data() + at, std::min(feed.run, bases.size() - at));
  }
  EXPECT_EQ(matcher.baseCount(), static_cast<std::int64_t>(bases.size()));
  matcher.finish();
  writer.flush();
  return sink.bytes();
}

TEST(KeyStringMatcher, WritesTheRowsOfEachCase) {
  for (const Feed& feed : allFeeds()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << engineName(feed.engine) << ", chunk "
                                        << feed.chunk << ", runs of " << feed.run);
      EXPECT_EQ(matcherReport(c.bases, c.keyString, c.recordLength, feed), expectedReport(c));
    }
  }
}

// A run longer than two default chunks, so occurrences straddle every kind of chunk boundary.
TEST(KeyStringMatcher, EveryPositionOfARunIsAnOccurrence) {
  // 70001 bases: "C" then 70000 A. A key-string of 64 A occurs at 2 to 69938.
  const std::string bases = "C" + std::string(70000, 'A');
  Case c{"run", bases, std::string(64, 'A'), 1, {{1, 1, "C"}}};
  for (std::int64_t p = 2; p <= 69937; ++p) c.rows.push_back({p, 1, "A"});
  c.rows.push_back({69938, 64, std::string(64, 'A')});
  const std::string expected = expectedReport(c);
  for (Engine engine : availableEngines()) {
    for (std::size_t run : {std::size_t{1000}, bases.size()}) {
      SCOPED_TRACE(::testing::Message() << engineName(engine) << ", runs of " << run);
      EXPECT_EQ(matcherReport(c.bases, c.keyString, c.recordLength,
                              {engine, KeyStringMatcher::kDefaultChunk, run}),
                expected);
    }
  }
}

TEST(KeyStringMatcher, OpenRowPositionFollowsTheOccurrences) {
  MemorySink sink;
  ReportWriter writer(sink, 3);
  KeyStringMatcher matcher("GA", 3, writer);
  EXPECT_EQ(matcher.openRowPosition(), 1);
  for (char base : std::string("CCGATTGA")) matcher.addBase(base);
  EXPECT_EQ(matcher.openRowPosition(), 7);
  EXPECT_EQ(matcher.baseCount(), 8);
}

}  // namespace
}  // namespace keydist
