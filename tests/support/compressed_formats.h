// The zstd, xz and bzip2 sources side by side for table-driven tests: how to open each, how to
// make its data, what each calls its parts, and which bytes after a whole file it takes or
// refuses.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_io.h"
#include "support/drain.h"

namespace keydist::support {

using Cuts = std::vector<std::size_t>;

struct Tail {
  std::string bytes;  // put after a whole file of two frames or streams
  // The failure it gives ("" for none), with "{end}" or "{end+N}" for the whole file's size
  // (plus N): the offset the message names.
  std::string failure;
};

struct Format {
  std::string name, unit;  // as the messages call them: "zstd", "frame"
  std::function<std::unique_ptr<ByteSource>(ByteSource&, std::size_t)> open;
  // One frame or stream per piece between the cuts, as the format's own tool writes them.
  std::function<std::string(std::string_view, const Cuts&)> make;
  // The same with what the format also allows: skippable frames, padding, other settings.
  std::function<std::string(std::string_view, const Cuts&)> makeVariant;
  std::vector<Tail> tails;
};

const std::vector<Format>& formats();
// Names the format in test output rather than its bytes.
void PrintTo(const Format& format, std::ostream* out);

// `file` in chunks of `chunk` bytes through `format`'s source with an input buffer of
// `inputSize`, drained `capacity` bytes at a time.
Drained decompress(const Format& format, const std::string& file, std::size_t chunk = 1 << 16,
                   std::size_t capacity = 1 << 16, std::size_t inputSize = 1 << 18);

}  // namespace keydist::support
