// An observer that keeps what a watched scan told it: how often it was called per chunk, whether
// the counts ever went down between calls, and the counts the scan stopped at.
#pragma once

#include "scan/scan_observer.h"

namespace keydist::support {

class CountsRecorder final : public ScanObserver {
 public:
  void chunkScanned(const ScanCounts& counts) override {
    if (counts.bases < last.bases || counts.occurrences < last.occurrences ||
        counts.contigs < last.contigs || stops > 0) {
      outOfOrder = true;
    }
    last = counts;
    ++chunks;
  }
  void scanStopped(const ScanCounts& counts) override {
    if (counts.bases < last.bases || counts.occurrences < last.occurrences ||
        counts.contigs < last.contigs) {
      outOfOrder = true;
    }
    last = counts;
    ++stops;
  }

  ScanCounts last;
  int chunks = 0;
  int stops = 0;
  bool outOfOrder = false;  // counts went down, or a chunk came after the stop
};

}  // namespace keydist::support
