// A watcher of a scan in progress, such as the progress line at a terminal. It is called once
// per chunk the reader takes from the genome file, never per base, so watching costs the scan
// nothing it would notice; the counts it is given are ones the scan keeps anyway.
#pragma once

#include <cstdint>

namespace keydist {

struct ScanCounts {
  std::int64_t bases = 0;        // bases handed to the matcher so far
  std::int64_t occurrences = 0;  // occurrences of the key-string found so far
  std::int64_t contigs = 0;      // contig header lines read so far
};

class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // After each chunk read from the genome file has been scanned as far as the scan got with it.
  virtual void chunkScanned(const ScanCounts& counts) = 0;
  // Once, when the scan stops for any reason, with the final counts.
  virtual void scanStopped(const ScanCounts& counts) = 0;
};

}  // namespace keydist
