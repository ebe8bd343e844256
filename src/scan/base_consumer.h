// The seam between the genome reader and whatever takes its bases: every base in genome order,
// then one call to finish() once the genome has ended. A scan stopped by a read error never
// calls finish(), so a consumer never mistakes a cut-off genome for a whole one.
#pragma once

namespace keydist {

class BaseConsumer {
 public:
  virtual ~BaseConsumer() = default;
  // `base` is a capital letter 'A' to 'Z'.
  virtual void addBase(char base) = 0;
  virtual void finish() = 0;
};

}  // namespace keydist
