// What the report file's name asks for, read off its ending, in any case: ".bed" a BED file
// instead of the PEV report, and ".gz", ".bgz" or ".zst" after either one that compression. A
// name ending in a compression keydist does not write is refused, never given plain bytes.
#pragma once

#include <string>
#include <string_view>

namespace keydist {

enum class ReportLayout { pev, bed };
enum class ReportCompression { none, bgzf, zstd };

struct ReportFile {
  ReportLayout layout = ReportLayout::pev;
  ReportCompression compression = ReportCompression::none;
  // Why the name cannot be written, as the end of one line for the user; empty when it can.
  std::string refusal;
};

ReportFile reportFileFor(std::string_view name);

}  // namespace keydist
