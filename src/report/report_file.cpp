// Endings are compared without regard to case: "REPORT.BED.GZ" is as much a compressed BED
// file as "report.bed.gz", and plain bytes under either name would fail the next tool.
#include "report/report_file.h"

#include <algorithm>
#include <cctype>

namespace keydist {
namespace {

bool endsWith(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), name.end() - ending.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

ReportFile reportFileFor(std::string_view name) {
  ReportFile file;
  struct Ending {
    std::string_view ending;
    ReportCompression compression;
  };
  for (const Ending& known :
       {Ending{".gz", ReportCompression::bgzf}, Ending{".bgz", ReportCompression::bgzf},
        Ending{".zst", ReportCompression::zstd}}) {
    if (endsWith(name, known.ending)) {
      file.compression = known.compression;
      name.remove_suffix(known.ending.size());
      break;
    }
  }
  for (std::string_view refused : {".xz", ".bz2"}) {
    if (file.compression == ReportCompression::none && endsWith(name, refused)) {
      file.refusal = "keydist writes no " + std::string(refused.substr(1)) +
                     " reports; end the name in .gz or .zst for a compressed one";
    }
  }
  if (endsWith(name, ".bed")) file.layout = ReportLayout::bed;
  return file;
}

}  // namespace keydist
