// A run tuned so that every plain or 2bit genome, however small, is split into parts, with reads,
// matcher chunks and findings queues of `size` bytes: small genomes then meet every boundary the
// split scan has (a key-string across parts, a later part's queue full and waiting).
#pragma once

#include <cstddef>

#include "run/run_search.h"

namespace keydist::support {

inline RunTuning splitTuning(unsigned threads, std::size_t size) {
  RunTuning tuning;
  tuning.threads = threads;
  tuning.splitFrom = 0;
  tuning.splitFromKeyLength = 1;
  tuning.readBuffer = size;
  tuning.matcherChunk = size;
  tuning.splitFindings = size;
  return tuning;
}

}  // namespace keydist::support
