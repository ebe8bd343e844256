// Reading a source to its end in tests: everything it hands out, and how it stopped, checking on
// the way that an end or a failure is for good. Also random genome text for sources to carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/byte_io.h"

namespace keydist::support {

struct Drained {
  std::string bytes;  // everything read before the end or the failure
  bool failed = false;
  std::string failure;
};

// Reads `source` to its end or first failure, `capacity` bytes asked at a time.
Drained drain(ByteSource& source, std::size_t capacity);

// Random genome text of `size` bytes: lines of bases with the odd header and repeat, so
// compressors find both literals and matches, some reaching far back.
std::string genomeText(std::size_t size, std::uint64_t seed);

}  // namespace keydist::support
