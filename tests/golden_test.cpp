// Whole reports, byte for byte: each folder under golden/ holds a genome, the answers typed for it
// and the report they must give. The executable runs in a scratch copy of the folder, so the
// checked-in files are never touched, and a changed byte anywhere in a report fails its case.
// A folder may also hold compressed copies of its genome (*.gz, *.zst, *.xz, *.bz2, made by the
// scripts in golden/); each must give the very same report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "input/genome_format.h"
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

// The first two answers name the genome file and the report file.
struct FileNames {
  std::string genome, report;
};
FileNames fileNames(const std::string& answers) {
  FileNames names;
  std::istringstream(answers) >> names.genome >> names.report;
  return names;
}

// Runs the tool in a scratch copy of the folder; the genome file's bytes are `genome` when given.
// Returns the report, after checking the run went cleanly and left the genome as it was.
std::string reportFrom(const fs::path& folder, const std::string& answers,
                       const std::string* genome = nullptr) {
  support::ScratchDir dir;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "expected.report") fs::copy(entry.path(), dir.path());
  }
  const FileNames names = fileNames(answers);
  const fs::path genomePath = dir / names.genome;
  if (genome) support::writeFile(genomePath, *genome);
  const std::string genomeBefore = support::readFile(genomePath);

  auto run = support::runTool(answers, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(support::onlyWarnings(run.errors)) << run.errors;
  EXPECT_EQ(support::readFile(genomePath), genomeBefore);
  return support::readFile(dir / names.report);
}

class GoldenReport : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenReport, MatchesByteForByte) {
  const fs::path folder = kGoldenDir / GetParam();
  EXPECT_EQ(reportFrom(folder, support::readFile(folder / "answers")),
            support::readFile(folder / "expected.report"));
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenReport, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

std::vector<std::string> compressedCases() {
  std::vector<std::string> cases;
  for (const auto& folder : goldenCases()) {
    for (const auto& entry : fs::directory_iterator(kGoldenDir / folder)) {
      const fs::path suffix = entry.path().extension();
      if (suffix == ".gz" || suffix == ".zst" || suffix == ".xz" || suffix == ".bz2") {
        cases.push_back(folder + "/" + entry.path().filename().string());
      }
    }
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

class CompressedGoldenReport : public ::testing::TestWithParam<std::string> {
 protected:
  fs::path fixture() const { return kGoldenDir / GetParam(); }
  fs::path folder() const { return fixture().parent_path(); }
  std::string answers() const { return support::readFile(folder() / "answers"); }
  std::string expected() const { return support::readFile(folder() / "expected.report"); }
};

// The compressed bytes under the plain genome's own name: the content decides, not the name.
TEST_P(CompressedGoldenReport, SameReportUnderThePlainName) {
  const std::string compressed = support::readFile(fixture());
  ASSERT_TRUE(isCompression(formatOf(std::string_view(compressed).substr(0, kMagicLookSize))));
  EXPECT_EQ(reportFrom(folder(), answers(), &compressed), expected());
}

// Under its own name, the heading shows the name as typed and every other byte is the same.
TEST_P(CompressedGoldenReport, HeadingShowsTheNameAsTyped) {
  std::string typed = answers();
  const std::string plain = fileNames(typed).genome;
  const std::string gz = fixture().filename().string();
  typed.replace(typed.find(plain), plain.size(), gz);

  std::string want = expected();
  const std::string heading = "in Genome File -";
  const std::size_t named = want.find(heading + plain + "-");
  ASSERT_NE(named, std::string::npos);
  want.replace(named + heading.size(), plain.size(), gz);
  EXPECT_EQ(reportFrom(folder(), typed), want);
}

INSTANTIATE_TEST_SUITE_P(Golden, CompressedGoldenReport, ::testing::ValuesIn(compressedCases()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace keydist
