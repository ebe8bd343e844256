// Compressed reports decoded in the tests by the formats' own libraries, not by keydist's
// readers: every gzip member (BGZF blocks are members) with its CRC-32 and length checked, and
// every zstd frame with its checksum. Nothing when the data is no whole, valid stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keydist::support {

std::optional<std::string> gunzipAll(std::string_view data);
std::optional<std::string> unzstdAll(std::string_view data);

// Whether `data` is BGZF as htslib reads it: gzip members that each carry the BC extra field
// with their own size, none over 64 KiB, ending with the empty end-of-file block.
bool isBgzf(std::string_view data);

}  // namespace keydist::support
