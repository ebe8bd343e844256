// The seam between the genome reader and whatever takes its bases: every base in genome order,
// then one call to finish() once the genome has ended. A scan stopped by a read error never
// calls finish(), so a consumer never mistakes a cut-off genome for a whole one.
#pragma once

#include <cstddef>

namespace keydist {

class BaseConsumer {
 public:
  virtual ~BaseConsumer() = default;
  // The next `count` bases of the genome, capital letters 'A' to 'Z', in order. They arrive in
  // runs of any length; a run says nothing about lines or contigs.
  virtual void addBases(const char* bases, std::size_t count) = 0;
  virtual void finish() = 0;

  void addBase(char base) { addBases(&base, 1); }
};

}  // namespace keydist
