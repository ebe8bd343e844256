// One segment of a Bzip2BlocksSource's ring: the compressed bits between two magics (or the
// file's start or end), and for a block, what decoding it on its own gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/unset_buffer.h"
#include "input/bzip2/bzip2_blocks_source.h"
#include "input/bzip2/bzip2_decoder.h"

namespace keydist {

struct Bzip2BlocksSource::Slot {
  enum class Kind { head, block, end };  // what it begins with: the file's start, or a magic
  enum class Stop { none, readError, oversized };

  std::vector<std::uint8_t> in;            // the file's bytes from startBit's to endBit's last
  std::uint64_t startBit = 0, endBit = 0;  // from the file's start
  Kind kind = Kind::head;
  Stop stop = Stop::none;
  bool atEnd = false;     // no magic follows: it runs to the end of the file
  char level = '9';       // the block size it was decoded with
  UnsetBuffer<char> out;  // grown once to kSlotOut, then reused: never cleared
  std::size_t outSize = 0;
  Bzip2BlockDecoder::Step result = Bzip2BlockDecoder::Step::failed;
  bool fits = false;  // all its decoded bytes are in `out`
};

}  // namespace keydist
