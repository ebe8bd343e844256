// A deliberately plain model of the whole report, written straight from the report's rules with
// no streaming, no fixed buffers and no cleverness, so that the tool's output can be checked
// against it byte for byte on any genome.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keydist::support {

// The whole report file for `genome` (the genome file's bytes), straight from the rules.
// `keyToken` is the key-string answer with its first `keyLength` characters already capitals;
// those characters are the key-string. `recordLength` is R, from 0 to 20000. The heading shows
// `keyToken` and `genomePath` as given.
std::string modelReport(std::string_view genome, std::string_view keyToken, int keyLength,
                        int recordLength, std::string_view genomePath);

// What a scan of `genome` for `key` counts by its end, straight from the same rules: its bases,
// the occurrences of the key-string (overlapping ones included) and the contig header lines.
struct ModelCounts {
  std::int64_t bases = 0;
  std::int64_t occurrences = 0;
  std::int64_t contigs = 0;
};
ModelCounts modelCounts(std::string_view genome, std::string_view key);

// The BED file for `genome` and `key`, straight from its rules: every occurrence that lies
// wholly within one contig as "name, 0-based start, end, key, 0, +", the name being the header's
// first word without '>'; `leftOut` counts the others (across a junction, or before any header).
struct ModelBed {
  std::string lines;
  std::int64_t leftOut = 0;
};
ModelBed modelBed(std::string_view genome, std::string_view key);

}  // namespace keydist::support
