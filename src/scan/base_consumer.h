// The seam between the genome reader and whatever takes its bases: every base in genome order,
// then one call to finish() once the genome has ended. A scan stopped by a read error never
// calls finish(), so a consumer never mistakes a cut-off genome for a whole one.
// Bases are written straight into room the consumer lends, so none is copied on the way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

namespace keydist {

class BaseConsumer {
 public:
  virtual ~BaseConsumer() = default;
  // Where the next bases go: at least one byte, valid until the next call.
  virtual std::span<char> baseRoom() = 0;
  // The first `count` bytes of baseRoom() (count <= its size) are the genome's next bases,
  // capital letters 'A' to 'Z', in order. Runs say nothing about lines or contigs.
  virtual void takeBases(std::size_t count) = 0;
  virtual void finish() = 0;

  void addBases(const char* bases, std::size_t count) {
    while (count > 0) {
      std::span<char> room = baseRoom();
      std::size_t n = std::min(count, room.size());
      std::memcpy(room.data(), bases, n);
      takeBases(n);
      bases += n;
      count -= n;
    }
  }
  void addBase(char base) { addBases(&base, 1); }
};

}  // namespace keydist
