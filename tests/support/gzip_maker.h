// Gzip data made in the tests from bytes they choose, through ISA-L's deflate: one member per
// piece between the given cuts, so multi-member files come in any shape a test asks for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keydist::support {

// `piece` deflated by ISA-L at `level` (0 to 3) in one call, wrapped as its `gzipFlag` says
// (IGZIP_GZIP: a whole member; IGZIP_GZIP_NO_HDR: the data and the trailer only).
std::string deflated(std::string_view piece, int level, int gzipFlag);

// `data` cut at the offsets in `cuts` (ascending, each at most data.size()); each piece becomes
// one complete gzip member, compressed at `level` (0 to 3). Equal cuts give empty members.
std::string gzipMembers(std::string_view data, const std::vector<std::size_t>& cuts = {},
                        int level = 1);

}  // namespace keydist::support
