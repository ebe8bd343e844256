// A plain model of the whole report: the genome split into lines, bases gathered into one string,
// occurrences found by comparing at every position. Slow and obvious on purpose.
#include "support/report_model.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace keydist::support {
namespace {

// A number right-aligned in ten characters; a wider number widens its field.
std::string field(int64_t value) {
  std::string digits = std::to_string(value);
  return std::string(digits.size() < 10 ? 10 - digits.size() : 0, ' ') + digits;
}

// The end of a row: its distance, which is the number of bases it holds, two spaces, its first R
// bases and "..." when it holds more.
std::string rowEnd(std::string_view series, int64_t recordLength) {
  int64_t count = static_cast<int64_t>(series.size());
  return field(count) + "  " + std::string(series.substr(0, std::min(count, recordLength))) +
         (count > recordLength ? "..." : "");
}

struct ModelGenome {
  std::string bases;
  std::vector<std::pair<int64_t, std::string>> contigs;  // (bases read before it, block)
  std::vector<std::string> names;                        // each contig's name
};

// Split the file into physical lines, each with its line feed when it has one. A header line
// gives one contig block from its first 255 bytes; every other line gives its letters as bases.
ModelGenome modelGenome(std::string_view genome) {
  ModelGenome model;
  std::string& bases = model.bases;
  auto& contigs = model.contigs;
  for (size_t start = 0; start < genome.size();) {
    size_t end = genome.find('\n', start);
    end = end == std::string_view::npos ? genome.size() : end + 1;
    std::string_view line = genome.substr(start, end - start);
    start = end;
    if (line[0] == '>') {
      std::string_view piece = line.substr(0, 255);
      std::string block = "\n\nCONTIG: ";
      for (char c : piece) {
        if (c >= 32 && c <= 125) block += c;
      }
      block += std::string(255 - piece.size(), ' ') + "\n\n";
      contigs.emplace_back(static_cast<int64_t>(bases.size()), block);
      const std::string_view rest = piece.substr(1);
      model.names.emplace_back(rest.substr(0, rest.find_first_of(" \t\n\v\f\r")));
    } else {
      for (char c : line) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') bases += c;
      }
    }
  }
  return model;
}

}  // namespace

ModelCounts modelCounts(std::string_view genome, std::string_view key) {
  const ModelGenome model = modelGenome(genome);
  ModelCounts counts;
  counts.bases = static_cast<int64_t>(model.bases.size());
  counts.contigs = static_cast<int64_t>(model.contigs.size());
  for (size_t s = 0; s + key.size() <= model.bases.size(); ++s) {
    if (model.bases.compare(s, key.size(), key) == 0) ++counts.occurrences;
  }
  return counts;
}

ModelBed modelBed(std::string_view genome, std::string_view key) {
  const ModelGenome model = modelGenome(genome);
  const auto length = static_cast<int64_t>(key.size());
  ModelBed bed;
  for (int64_t s = 0; s + length <= static_cast<int64_t>(model.bases.size()); ++s) {
    if (model.bases.compare(s, length, key) != 0) continue;
    // The contig holding base s (the last to start at or before it), and the next one's start.
    int64_t contig = -1;
    for (size_t c = 0; c < model.contigs.size() && model.contigs[c].first <= s; ++c) contig = c;
    const int64_t next = contig + 1 < static_cast<int64_t>(model.contigs.size())
                             ? model.contigs[contig + 1].first
                             : static_cast<int64_t>(model.bases.size());
    if (contig < 0 || s + length > next) {
      ++bed.leftOut;
      continue;
    }
    const int64_t start = s - model.contigs[contig].first;
    bed.lines += model.names[contig] + "\t" + std::to_string(start) + "\t" +
                 std::to_string(start + length) + "\t" + std::string(key) + "\t0\t+\n";
  }
  return bed;
}

std::string modelReport(std::string_view genome, std::string_view keyToken, int keyLength,
                        int recordLength, std::string_view genomePath) {
  const auto [bases, contigs, names] = modelGenome(genome);

  // Walk the bases in order. A row starts at position 1 and at every occurrence, and both its
  // start and the previous row's end are written when base s + L - 1 arrives. A contig block
  // read after k bases follows every row write made by base k.
  const std::string_view key = keyToken.substr(0, keyLength);
  const int64_t total = static_cast<int64_t>(bases.size());
  std::string report = "\nPositions and Distances of the Key-string -" + std::string(keyToken) +
                       "- in Genome File -" + std::string(genomePath) + "-\n" +
                       std::string(79, '=') + "\n\n  Position  Distance  Series of Bases ..." +
                       "\n---------- ---------  --------------- ...\n";
  int64_t openRow = 0;  // position of the open row, 0 while none has started
  size_t nextContig = 0;
  for (int64_t t = 0; t <= total; ++t) {
    if (t >= keyLength) {
      int64_t s = t - keyLength + 1;
      if (s == 1 || bases.compare(s - 1, keyLength, key) == 0) {
        if (openRow > 0)
          report += rowEnd(std::string_view(bases).substr(openRow - 1, s - openRow), recordLength);
        report += "\n" + field(s);
        openRow = s;
      }
    }
    for (; nextContig < contigs.size() && contigs[nextContig].first == t; ++nextContig) {
      report += contigs[nextContig].second;
    }
  }
  report += rowEnd(std::string_view(bases).substr(openRow > 0 ? openRow - 1 : 0), recordLength);
  return report + "\n" +
         "\n---------- ---------  --------------- ...\n  Position  Distance  Series of Bases ...";
}

}  // namespace keydist::support
