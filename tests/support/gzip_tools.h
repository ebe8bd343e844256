// Gzip data as the common compressors write it (gzip, igzip, pigz, zopfli, Python's zlib with
// each strategy and with flushes that cut blocks short), made by running them, so the parallel
// inflater meets the block shapes real files have. Each tool must be installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keydist::support {

struct GzipTool {
  std::string name;     // for test output
  std::string command;  // a shell command from standard input to standard output
  bool slow = false;    // only for small inputs
};

// Every compressor and setting the tests use.
const std::vector<GzipTool>& gzipTools();

// `data` compressed by `tool`; a failed command fails the calling test.
std::string compressWith(const GzipTool& tool, std::string_view data);

// Genome text with the stretches real genomes have: runs of N thousands long and soft-masked
// (lower-case) stretches, over lines of bases with headers and repeats.
std::string maskedGenome(std::size_t size, std::uint64_t seed);

}  // namespace keydist::support
