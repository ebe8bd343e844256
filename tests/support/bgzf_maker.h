// Bgzip (BGZF) data made in the tests: gzip members with the BC extra field that gives each
// block's size, cut where a test asks, in blocks from one byte to the largest bgzip allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keydist::support {

// One BGZF block holding `piece` (at most 65536 bytes), deflated at `level` (0 to 3).
std::string bgzfBlock(std::string_view piece, int level = 1);

// `data` cut at the offsets in `cuts` (ascending, as for gzipMembers), each piece in blocks of at
// most `blockSize` bytes (an empty piece in one empty block), then, as bgzip writes, the empty
// end-of-file block unless `endBlock` is false.
std::string bgzfBlocks(std::string_view data, const std::vector<std::size_t>& cuts = {},
                       std::size_t blockSize = 65280, int level = 1, bool endBlock = true);

}  // namespace keydist::support
