// 2bit genome files made in the tests, written from the format's description (header, index of
// names and record offsets, then one record per sequence), in either byte order and version 0 or
// 1, together with the FASTA text the usual 2bit-to-FASTA conversion gives for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keydist::support {

struct TwoBitSequence {
  std::string name;   // up to 255 bytes
  std::string bases;  // A, C, G, T and N; small letters are soft-masked
};

enum class ByteOrder { little, big };

struct TwoBitOptions {
  ByteOrder order = ByteOrder::little;
  int version = 0;  // 1 writes 64-bit record offsets in the index
};

struct TwoBitFile {
  std::string bytes;
  std::vector<std::uint64_t> offsetFields;  // where each sequence's record offset lies in the index
  std::vector<std::uint64_t> records;       // where each sequence's record begins
};

// N runs become N blocks and small-letter runs mask blocks; the packed bits under an N are not
// all T, so a reader that ignores the N blocks shows.
TwoBitFile makeTwoBit(const std::vector<TwoBitSequence>& sequences, TwoBitOptions options = {});

// ">name" lines and the bases as written, in lines of `lineWidth` (all on one line when 0).
std::string twoBitFasta(const std::vector<TwoBitSequence>& sequences, std::size_t lineWidth = 0);

// Writes `value` over the 4-byte word at `at`, in `order`: for damaging a file in place.
void putWord(std::string& bytes, std::uint64_t at, std::uint32_t value, ByteOrder order);

}  // namespace keydist::support
