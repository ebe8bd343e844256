// The rows written in bulk against the same rows spelled out with the library's digits: every R
// around the dense loop's limits, distances from 1 to past 100, positions across each wrap of the
// column's last four digits and each power of ten, runs cut into batches anywhere, and a fresh
// column as the row workers start with.
#include "report/row_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace keydist {
namespace {

std::string column(std::int64_t value) {
  std::string text = std::to_string(value);
  return std::string(text.size() < 10 ? 10 - text.size() : 0, ' ') + text;
}

// The bytes of ending each row and starting the next, one at a time.
std::string plainRows(const std::string& bases, std::int64_t basesStart, std::int64_t open,
                      const std::vector<std::uint32_t>& offsets, std::int32_t recordLength) {
  std::string text;
  for (std::uint32_t offset : offsets) {
    const std::int64_t position = basesStart + offset;
    const std::int64_t distance = position - open;
    text += column(distance) + "  ";
    text += bases.substr(static_cast<std::size_t>(open - basesStart),
                         static_cast<std::size_t>(std::min<std::int64_t>(distance, recordLength)));
    if (distance > recordLength) text += "...";
    text += "\n" + column(position);
    open = position;
  }
  return text;
}

struct BaseRun {
  std::string bases;  // with kCopySlack bytes of slack after the last position
  std::vector<std::uint32_t> offsets;
};

// Distances mostly short, as a dense key-string gives them, with a long one now and then.
BaseRun randomRun(std::mt19937& random, std::size_t rows) {
  BaseRun run;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    at += random() % 8 == 0 ? 1 + random() % 130 : 1 + random() % 6;
    run.offsets.push_back(at);
  }
  run.bases.resize(at + 1 + kCopySlack);
  for (char& base : run.bases) base = "ACGTN"[random() % 5];
  return run;
}

TEST(FormatRows, SameBytesAsRowsSpelledOut) {
  std::mt19937 random(11);
  const std::int64_t starts[] = {1,         9'000,       9'995,         99'990,
                                 9'999'000, 123'459'990, 2'147'480'000, 9'999'999'000};
  for (std::int32_t recordLength : {0, 1, 2, 3, 4, 31, 32, 33, 80, 99, 100}) {
    const RowLayout layout(recordLength);
    for (std::int64_t start : starts) {
      const BaseRun run = randomRun(random, 3000);
      SCOPED_TRACE(::testing::Message() << "R=" << recordLength << " start=" << start);
      const std::string expected = plainRows(run.bases, start, start, run.offsets, recordLength);
      // The run's bases may begin before the open row, as the matcher's chunks do.
      for (std::uint32_t before : {0u, 3u}) {
        const std::string bases = std::string(before, 'T') + run.bases;
        std::vector<std::uint32_t> offsets = run.offsets;
        for (std::uint32_t& offset : offsets) offset += before;
        for (std::size_t batch : {std::size_t{1}, std::size_t{7}, offsets.size()}) {
          for (bool fresh : {true, false}) {
            // A fresh column, as a row worker's, or one that has just written the open row's
            // position, as the writer's.
            PositionColumn positions;
            char scratch[32];
            if (!fresh) positions.write(start, scratch);
            std::string out(offsets.size() * rowRoom(recordLength), '\0');
            char* end = out.data();
            std::int64_t open = start;
            for (std::size_t i = 0; i < offsets.size(); i += batch) {
              const std::size_t count = std::min(batch, offsets.size() - i);
              end = formatRows(end, bases.data(), start - before, open, offsets.data() + i, count,
                               layout, positions);
              open = start - before + offsets[i + count - 1];
            }
            ASSERT_EQ(std::string(out.data(), end), expected)
                << "batch " << batch << " before " << before;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace keydist
