// Arbitrary standard input through the whole dialogue: it must end (with settings or without),
// never read or write out of bounds, and any settings it gives must be ones the scan accepts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/byte_io.h"
#include "run/console.h"
#include "run/dialogue.h"

namespace {

// The first byte picks how many bytes each read of standard input gets, as pipes and
// terminals hand them over in pieces of any size.
std::size_t chunkOf(std::uint8_t byte) {
  return 1 + byte % 17 * (byte % 3 == 0 ? 300 : 1);
}

bool isKeyString(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    if (std::string_view("ACGTN").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  keydist::MemorySource input(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                              chunkOf(data[0]));
  keydist::MemorySink output;
  keydist::Console console(input, output);
  auto settings = keydist::runDialogue(console);
  if (settings) {
    bool sound = !settings->genomePath.empty() && settings->genomePath.size() <= 79 &&
                 !settings->reportPath.empty() && settings->reportPath.size() <= 79 &&
                 settings->keyToken.size() <= 79 &&
                 static_cast<std::size_t>(settings->keyLength) <= settings->keyToken.size() &&
                 isKeyString(keydist::keyString(*settings)) && settings->recordLength >= 0 &&
                 settings->recordLength <= 20000;
    if (!sound) std::abort();
  }
  return 0;
}
