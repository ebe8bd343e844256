// Whether an existing file named as the report holds a genome, which writing the report would
// destroy: told from its first bytes, decompressed where they are compressed, exactly as a genome
// file is told. Only FASTA text and 2bit genomes count; any other file may be emptied as before.
#pragma once

#include <string>

namespace keydist {

// What kind of genome the file open for reading on `fd` holds ("FASTA", "FASTA inside gzip
// data", "2bit"), or empty when it holds none or its first bytes cannot be read. Reads at most
// the first megabyte or so of it (through its decompression); never writes.
std::string genomeKindIn(int fd);

}  // namespace keydist
