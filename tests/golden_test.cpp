// Whole reports, byte for byte: each folder under golden/ holds a genome, the answers typed for it
// and the report they must give. The executable runs in a scratch copy of the folder, so the
// checked-in files are never touched, and a changed byte anywhere in a report fails its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/tool_runner.h"

namespace keydist {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(KEYDIST_TEST_DATA) / "golden";

std::vector<std::string> goldenCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class GoldenReport : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenReport, MatchesByteForByte) {
  const fs::path source = kGoldenDir / GetParam();
  support::ScratchDir dir;
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.path().filename() != "expected.report") fs::copy(entry.path(), dir.path());
  }
  const std::string answers = support::readFile(source / "answers");
  std::string genomeName, reportName;
  std::istringstream(answers) >> genomeName >> reportName;

  auto run = support::runTool(answers, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(support::readFile(dir / reportName), support::readFile(source / "expected.report"));
  EXPECT_EQ(support::readFile(dir / genomeName), support::readFile(source / genomeName));
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenReport, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace keydist
