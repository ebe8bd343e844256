// Measures 2bit genomes, which the tool reads through TwoBitSource: makes them with the tests'
// 2bit writer and times the source alone and the whole scan, with the peak resident memory.
//   two_bit_bench convert GENOME.fa OUT.2bit    the FASTA as 2bit (names: the headers' first words)
//   two_bit_bench scaffolds COUNT OUT.2bit      COUNT small scaffolds, each with N and mask blocks
//   two_bit_bench drain FILE.2bit               check(), then read to the end in 256 KiB reads
//   two_bit_bench text FILE.2bit                the same, the text to standard output
//   two_bit_bench report FILE.2bit KEY R OUT    the whole scan: reader, matcher, report to OUT
// clang-format off
// clang-format on
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "input/two_bit/two_bit_source.h"
#include "run/run_search.h"
#include "support/two_bit_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "two_bit_bench: %s\n", why.c_str());
  return 1;
}

bool save(const char* path, const std::vector<keydist::support::TwoBitSequence>& sequences) {
  std::ofstream out(path, std::ios::binary);
  const std::string bytes = keydist::support::makeTwoBit(sequences).bytes;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int convert(const char* fasta, const char* path) {
  std::ifstream in(fasta, std::ios::binary);
  std::vector<keydist::support::TwoBitSequence> sequences;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '>') {
      sequences.push_back({line.substr(1, std::min(line.find(' '), std::size_t{256}) - 1), ""});
    } else if (!sequences.empty()) {
      sequences.back().bases += line;
    }
  }
  return save(path, sequences) ? 0 : fail(std::string("cannot write ") + path);
}

int scaffolds(long count, const char* path) {
  std::mt19937_64 random(20261215);
  std::vector<keydist::support::TwoBitSequence> sequences(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    auto& bases = sequences[i].bases;
    sequences[i].name = "scaffold_" + std::to_string(i + 1);
    for (std::size_t n = 300 + random() % 700; n > 0; --n) bases += "ACGT"[random() % 4];
    bases.replace(random() % 100, 10, "NNNNNNNNNN");
    for (std::size_t at = 150 + random() % 40, n = 30; n > 0; --n, ++at) bases[at] |= 0x20;
  }
  return save(path, sequences) ? 0 : fail(std::string("cannot write ") + path);
}

int drain(const char* path, bool print) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot open ") + path);
  keydist::FdPositionedFile file(fd);
  keydist::TwoBitSource source(file);
  Clock::time_point start = Clock::now();
  if (!source.check()) return fail(source.failure());
  const double checked = secondsSince(start);
  std::vector<char> buffer(256 * 1024);
  std::uint64_t total = 0;
  for (std::ptrdiff_t got; (got = source.read(buffer.data(), buffer.size())) != 0; total += got) {
    if (got < 0) return fail(source.failure());
    if (print && std::fwrite(buffer.data(), 1, got, stdout) != static_cast<std::size_t>(got)) {
      return fail("cannot write the text");
    }
  }
  std::fprintf(stderr,
               "check %.3f s, check and drain %.3f s, %llu bytes of text, peak RSS %ld KiB\n",
               checked, secondsSince(start), static_cast<unsigned long long>(total), peakKiB());
  return 0;
}

int report(const char* path, const char* key, int recordLength, const char* out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  int reportFd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || reportFd < 0) return fail("cannot open the genome or the report");
  Clock::time_point start = Clock::now();
  keydist::FdPositionedFile file(fd);
  keydist::TwoBitSource source(file);
  if (!source.check()) return fail(source.failure());
  keydist::SearchSettings settings;
  settings.genomePath = path;
  settings.keyToken = key;
  settings.keyLength = static_cast<std::int32_t>(settings.keyToken.size());
  settings.recordLength = recordLength;
  keydist::FdSink sink(reportFd);
  keydist::GenomeReader reader(source);
  keydist::ReportWriter writer(sink, recordLength);
  if (!keydist::writeReport(settings, reader, writer) || !writer.flush())
    return fail("scan failed");
  std::printf("report %.3f s, peak RSS %ld KiB\n", secondsSince(start), peakKiB());
  return ::close(reportFd) == 0 ? 0 : fail("cannot close the report");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "convert" && argc == 4) return convert(argv[2], argv[3]);
  if (mode == "scaffolds" && argc == 4) return scaffolds(std::atol(argv[2]), argv[3]);
  if ((mode == "drain" || mode == "text") && argc == 3) return drain(argv[2], mode == "text");
  if (mode == "report" && argc == 6) return report(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
  return fail(
      "usage: convert FASTA OUT | scaffolds COUNT OUT | drain FILE | text FILE | report FILE KEY R "
      "OUT");
}
