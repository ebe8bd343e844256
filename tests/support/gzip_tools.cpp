// Each tool reads and writes files in a scratch directory through the shell; Python's zlib is
// driven by a one-line script taking the strategy and the flush spacing as arguments.
#include "support/gzip_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "support/drain.h"
#include "support/scratch.h"

namespace keydist::support {
namespace {

// Makes gzip data by running real compressors: gzipTools lists the shell commands, some of them
// built by pythonZlib, and compressWith runs one over the given bytes and returns its output.
// maskedGenome makes input for them.
std::string pythonZlib(const std::string& strategy, int level, int flushEvery,
                       const std::string& flush = "Z_SYNC_FLUSH") {
  // The script sits in single quotes, so it can hold none itself. Window bits 31 ask zlib for a
  // gzip wrapper. With n = 1500, 4000 bytes go in at 0, 1500 and 3000 with a flush after each; n =
  // 0 compresses all in one piece, and max(..., 1) keeps the step above zero for empty input.
  return "python3 -c 'import sys, zlib\n"
         "d = sys.stdin.buffer.read(); o = sys.stdout.buffer; n = " +
         std::to_string(flushEvery) +
         "\n"
         "c = zlib.compressobj(" +
         std::to_string(level) + ", zlib.DEFLATED, 31, 8, zlib." + strategy +
         ")\n"
         "for i in range(0, len(d), n or max(len(d), 1)):\n"
         "    o.write(c.compress(d[i:i + (n or len(d))]))\n"
         "    n and o.write(c.flush(zlib." +
         flush +
         "))\n"
         "o.write(c.flush())'";
}

}  // namespace

const std::vector<GzipTool>& gzipTools() {
  static const std::vector<GzipTool> tools = {
      {"gzip -1", "gzip -1 -c"},
      {"gzip -6", "gzip -6 -c"},
      {"gzip -9", "gzip -9 -c"},
      {"igzip -0", "igzip -0 -c"},
      {"igzip -1", "igzip -1 -c"},
      {"igzip -3", "igzip -3 -c"},
      {"pigz", "pigz -6 -c -b 32"},
      {"zopfli", "zopfli --i1 -c /dev/stdin", true},
      {"zlib default", pythonZlib("Z_DEFAULT_STRATEGY", 6, 0)},
      {"zlib filtered", pythonZlib("Z_FILTERED", 6, 0)},
      {"zlib huffman only", pythonZlib("Z_HUFFMAN_ONLY", 6, 0)},
      {"zlib rle", pythonZlib("Z_RLE", 6, 0)},
      {"zlib fixed", pythonZlib("Z_FIXED", 6, 0)},
      {"zlib stored", pythonZlib("Z_DEFAULT_STRATEGY", 0, 0)},
      {"zlib sync flushes", pythonZlib("Z_DEFAULT_STRATEGY", 6, 1500)},
      {"zlib full flushes", pythonZlib("Z_DEFAULT_STRATEGY", 1, 5000, "Z_FULL_FLUSH")},
  };
  return tools;
}

std::string compressWith(const GzipTool& tool, std::string_view data) {
  ScratchDir dir;
  writeFile(dir / "in", data);
  const std::string command =
      tool.command + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
  // The expectation does not stop the function, so the output is still read after a failure.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readFile(dir / "out");
}

std::string maskedGenome(std::size_t size, std::uint64_t seed) {
  std::string text = genomeText(size, seed);
  std::mt19937_64 random(seed);
  // 100000 bytes get 6 stretches; under 20000 there is only stretch 0, which is lower-cased, so no
  // run of N is added.
  for (std::size_t stretch = 0; stretch < size / 20000 + 1; ++stretch) {
    const std::size_t at = random() % size, length = 100 + random() % 6000;
    for (std::size_t i = at; i < std::min(size, at + length); ++i) {
      // Line ends and header marks stay, so the line structure survives.
      if (text[i] == '\n' || text[i] == '>') continue;
      // Stretches may overlap: lower-casing an earlier run of N leaves n.
      text[i] = stretch % 2 ? 'N' : static_cast<char>(std::tolower(text[i]));
    }
  }
  return text;
}

}  // namespace keydist::support
