// The plain report model as a command, so that scripts outside the test suite (the soak run in
// bench/run) can hold the tool's reports against it:
//   keydist_model GENOME KEY-TOKEN L R [NAME]  writes the model's report to standard output.
// NAME is the genome file name the heading shows, GENOME itself when left out.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/report_model.h"

namespace {

bool parse(std::string_view text, int low, int high, int& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  int keyLength = 0, recordLength = 0;
  if (argc < 5 || argc > 6 || !parse(argv[3], 1, 64, keyLength) ||
      !parse(argv[4], 0, 20000, recordLength) ||
      std::string_view(argv[2]).size() < std::size_t(keyLength)) {
    std::cerr << "usage: keydist_model GENOME KEY-TOKEN L(1-64) R(0-20000) [NAME]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "keydist_model: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string genome{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The token as the dialogue keeps it: its key-string part in capitals, the rest as typed.
  std::string keyToken = argv[2];
  for (int i = 0; i < keyLength; ++i) {
    keyToken[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(keyToken[i])));
  }
  const std::string report = keydist::support::modelReport(
      genome, keyToken, keyLength, recordLength, argc == 6 ? argv[5] : argv[1]);
  std::cout.write(report.data(), static_cast<std::streamsize>(report.size()));
  std::cout.flush();
  return std::cout ? 0 : 1;
}
