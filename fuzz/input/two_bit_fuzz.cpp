// Arbitrary bytes as a 2bit genome file, read twice with different read sizes, the second time
// with the check shared with a helper thread from two sequences on. Both readings must agree:
// refused with the same reason, or the same text, which must be FASTA lines of header and bases
// only; a second source from the meeting sequence on (a split scan's later part) must read the
// text's tail from where the check placed it; and the real reader, matcher and writer must make
// from the 2bit file the plain model's report of that text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "input/two_bit/two_bit_source.h"
#include "run/run_search.h"
#include "support/report_model.h"

namespace {

struct Outcome {
  std::string text;
  bool failed = false;
  std::string failure;
};

Outcome drain(const std::string& file, std::size_t readSize, std::size_t capacity,
              keydist::twobit::CheckSharing sharing = {}) {
  keydist::MemoryPositionedFile positioned(file);
  keydist::TwoBitSource source(positioned, readSize, keydist::twobit::bestUnpack(), sharing);
  std::vector<char> buffer(capacity);
  Outcome out;
  const bool checked = source.check();
  for (;;) {
    std::ptrdiff_t got = source.read(buffer.data(), capacity);
    if (got < -1 || got > static_cast<std::ptrdiff_t>(capacity)) std::abort();
    if (got <= 0) {
      out.failed = got < 0;
      out.failure = source.failure();
      // The file does not change, so what check() passed reads to its end.
      if (out.failed == checked || (out.failed && out.failure.empty())) std::abort();
      if (source.read(buffer.data(), capacity) != got) std::abort();
      return out;
    }
    out.text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Header lines of anything but a line feed; every other line a run of bases, none empty.
bool isFasta(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    if (line.empty() ||
        (line[0] != '>' && line.find_first_not_of("ACGTNacgtn") != std::string_view::npos)) {
      return false;
    }
    text.remove_prefix(end + 1);
  }
  return true;
}

std::string report(const std::string& file) {
  keydist::SearchSettings settings;
  settings.genomePath = "fuzz.2bit";
  settings.keyToken = "ACG";
  settings.keyLength = 3;
  settings.recordLength = 5;
  keydist::MemoryPositionedFile positioned(file);
  keydist::TwoBitSource source(positioned, 7);
  keydist::GenomeReader reader(source, 100);
  keydist::MemorySink sink;
  keydist::ReportWriter writer(sink, settings.recordLength, keydist::ReportWriter::kMinBufferSize);
  if (!keydist::writeReport(settings, reader, writer) || !writer.flush()) std::abort();
  return sink.bytes();
}

// The text from the meeting sequence on, as a split scan's later part reads it through a second
// source, is the whole text's tail from where the check placed that sequence's text.
void checkLaterPart(const std::string& file, const std::string& text, std::size_t capacity) {
  keydist::MemoryPositionedFile positioned(file);
  keydist::TwoBitSource checked(positioned, 1 + capacity % 5000);
  if (!checked.check()) std::abort();
  const std::uint64_t start = checked.textBeforeMeeting();
  if (start > text.size() || (start > 0 && text.compare(start - 1, 2, "\n>") != 0)) std::abort();
  keydist::MemoryPositionedFile other(file);
  keydist::TwoBitSource later(other, checked);
  std::vector<char> buffer(capacity);
  std::string tail;
  for (std::ptrdiff_t got; (got = later.read(buffer.data(), capacity)) != 0;) {
    if (got < 0) std::abort();
    tail.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (tail != text.substr(start)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One byte chooses the first reading's read size and capacity; the rest is the file.
  if (size < 1) return 0;
  const std::size_t readSize = 1 + data[0] % 16;
  const std::size_t capacity = 1 + data[0] / 16 * 37;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome first = drain(file, readSize, capacity);
  const Outcome second =
      drain(file, keydist::TwoBitSource::kDefaultReadSize, 1 << 18, {&keydist::systemThreads(), 2});
  if (first.failed != second.failed || first.failure != second.failure) std::abort();
  if (first.failed) return 0;
  if (first.text != second.text || !isFasta(first.text)) std::abort();
  checkLaterPart(file, first.text, capacity);
  if (report(file) != keydist::support::modelReport(first.text, "ACG", 3, 5, "fuzz.2bit")) {
    std::abort();
  }
  return 0;
}
