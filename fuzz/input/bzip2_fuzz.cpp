// keydist's bzip2 reader, which cuts a stream at its blocks' magics and decodes each block with
// keydist's own block decoder, against libbz2 reading stream after stream as bzip2 -d does, on
// arbitrary bytes. Both must find the file whole or not alike: whole, the same bytes; damaged,
// cut short or followed by other bytes, the same verdict, and never a byte libbz2 does not give
// before it stops.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "input/bzip2/bzip2_blocks_source.h"

namespace {

// Output past this is not compared: a few bytes of bzip2 can make megabytes.
constexpr std::size_t kMostOutput = 1 << 23;

enum class Verdict { whole, damaged, cutShort, trailingData, tooLong };

struct Decoded {
  Verdict verdict = Verdict::cutShort;
  std::string bytes;
};

// One stream from `data`; `used` becomes the bytes it took.
Verdict oneStream(const char* data, std::size_t size, std::size_t& used, std::string& bytes) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) std::abort();
  stream.next_in = const_cast<char*>(data);
  stream.avail_in = static_cast<unsigned>(size);
  std::vector<char> buffer(1 << 16);
  Verdict verdict;
  for (;;) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<unsigned>(buffer.size());
    const int result = BZ2_bzDecompress(&stream);
    const std::size_t wrote = buffer.size() - stream.avail_out;
    bytes.append(buffer.data(), wrote);
    if (result == BZ_STREAM_END) {
      verdict = Verdict::whole;
      break;
    }
    if (result != BZ_OK) {
      verdict = result == BZ_DATA_ERROR_MAGIC ? Verdict::trailingData : Verdict::damaged;
      break;
    }
    if (bytes.size() > kMostOutput) {
      verdict = Verdict::tooLong;
      break;
    }
    if (wrote == 0 && stream.avail_in == 0) {
      verdict = Verdict::cutShort;
      break;
    }
  }
  used = size - stream.avail_in;
  BZ2_bzDecompressEnd(&stream);
  return verdict;
}

Decoded decompressWithLibbz2(const std::string& file) {
  Decoded out;
  for (std::size_t at = 0, stream = 0;; ++stream) {
    std::size_t used = 0;
    out.verdict = oneStream(file.data() + at, file.size() - at, used, out.bytes);
    at += used;
    // What follows a stream must be another; the first must be one.
    if (out.verdict == Verdict::trailingData && stream == 0) out.verdict = Verdict::damaged;
    if (out.verdict != Verdict::whole || at == file.size()) return out;
  }
}

Decoded decompressWithOurs(const std::string& file, std::size_t chunk, unsigned workers) {
  keydist::MemorySource memory(file, chunk);
  keydist::Bzip2BlocksSource source(memory, workers, keydist::systemThreads(), 4096);
  Decoded out;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::ptrdiff_t got = source.read(buffer.data(), buffer.size());
    if (got == 0) {
      out.verdict = Verdict::whole;
      return out;
    }
    if (got < 0) {
      const std::string failure = source.failure();
      out.verdict = failure.find("truncated") != std::string::npos       ? Verdict::cutShort
                    : failure.find("goes on after") != std::string::npos ? Verdict::trailingData
                                                                         : Verdict::damaged;
      return out;
    }
    out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
    if (out.bytes.size() > kMostOutput) {
      out.verdict = Verdict::tooLong;
      return out;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses how the file arrives and the workers; the rest is the file, which is
  // never empty when it reaches the reader.
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 16 * (data[0] % 2 ? 1 : 997);
  const unsigned workers = data[0] >> 7;
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Decoded judge = decompressWithLibbz2(file);
  const Decoded ours = decompressWithOurs(file, chunk, workers * 2);
  const std::size_t common = std::min(ours.bytes.size(), judge.bytes.size());
  if (ours.bytes.compare(0, common, judge.bytes, 0, common) != 0) std::abort();
  if (ours.verdict == Verdict::tooLong || judge.verdict == Verdict::tooLong) return 0;
  if (ours.verdict != judge.verdict) std::abort();
  if (ours.verdict == Verdict::whole && ours.bytes != judge.bytes) std::abort();
  return 0;
}
