// Arbitrary bytes through the zstd, xz or bzip2 source, read twice with different source chunks,
// read sizes and input buffers. However it is cut, a file must give the same outcome, on success
// the same bytes and before a failure never different ones; a read never hands out more than was
// asked, and a failure or an end is for good, with a reason for the failure. zstd frames are also
// read by the frames reader on two worker threads, with frames of a few kilobytes taken there, xz
// on two workers, and bzip2 by the blocks reader on two: a whole file gives the one-thread
// reader's bytes, and a file that one reader takes whole the other takes whole too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "input/bzip2/bzip2_blocks_source.h"
#include "input/xz/xz_source.h"
#include "input/zstd/zstd_frames_source.h"
#include "input/zstd/zstd_source.h"

namespace {

struct Outcome {
  std::string bytes;
  bool failed = false;
};

std::unique_ptr<keydist::ByteSource> open(int format, keydist::ByteSource& file,
                                          std::size_t inputSize) {
  switch (format) {
    case 0:
      return std::make_unique<keydist::ZstdSource>(file, inputSize);
    case 1:
      return std::make_unique<keydist::XzSource>(file, inputSize);
    case 2:
      return std::make_unique<keydist::Bzip2BlocksSource>(file, 0, keydist::systemThreads(),
                                                          inputSize);
    case 3:
      return std::make_unique<keydist::ZstdFramesSource>(file, 2, keydist::systemThreads(),
                                                         inputSize, 4096);
    case 4:
      return std::make_unique<keydist::XzSource>(file, inputSize, 2);
    default:
      return std::make_unique<keydist::Bzip2BlocksSource>(file, 2, keydist::systemThreads(),
                                                          inputSize);
  }
}

Outcome drain(int format, const std::string& file, std::size_t chunk, std::size_t capacity,
              std::size_t inputSize) {
  keydist::MemorySource memory(file, chunk);
  auto source = open(format, memory, inputSize);
  std::vector<char> buffer(capacity);
  Outcome out;
  for (;;) {
    std::ptrdiff_t got = source->read(buffer.data(), capacity);
    if (got < -1 || got > static_cast<std::ptrdiff_t>(capacity)) std::abort();
    if (got <= 0) {
      out.failed = got < 0;
      if (out.failed && source->failure().empty()) std::abort();
      if (source->read(buffer.data(), capacity) != got) std::abort();
      return out;
    }
    out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three bytes choose the format and the first reading's chunk and read size; the rest is the
  // file, which is never empty when it reaches these sources.
  if (size < 4) return 0;
  const int format = data[0] % 6;
  const std::size_t chunk = 1 + data[1] % 16 * (data[1] % 2 ? 1 : 97);
  const std::size_t capacity = 1 + data[2] % 16 * (data[2] % 2 ? 1 : 131);
  const std::string file(reinterpret_cast<const char*>(data) + 3, size - 3);

  Outcome first = drain(format, file, chunk, capacity, 64);
  Outcome second = drain(format, file, 1 << 16, 1 << 18, 1 << 18);
  if (first.failed != second.failed) std::abort();
  if (!first.failed && first.bytes != second.bytes) std::abort();
  // Before a failure the two may have got different distances, but never to different bytes.
  const std::size_t common = std::min(first.bytes.size(), second.bytes.size());
  if (first.bytes.compare(0, common, second.bytes, 0, common) != 0) std::abort();
  if (format >= 3) {
    // The threaded readers against the one-thread reader of their format.
    const Outcome plain = drain(format - 3, file, 1 << 16, 1 << 18, 1 << 18);
    if (plain.failed != first.failed) std::abort();
    if (!plain.failed && plain.bytes != first.bytes) std::abort();
  }
  return 0;
}
