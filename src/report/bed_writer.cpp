// BED lines in bulk. Positions rise through a scan, so within one contig every occurrence that
// arrives at or after the contig's start lies wholly inside it: the matcher reports an occurrence
// only once its last base has been read, after every header in front of that base.
#include "report/bed_writer.h"

#include <algorithm>
#include <cstring>

#include "report/field_format.h"

namespace keydist {
namespace {

// Writes `value` in decimal, as few digits as it needs; returns the end.
char* putDecimal(std::uint64_t value, char* out) {
  int digits = 1;
  for (std::uint64_t rest = value; rest >= 10; rest /= 10) ++digits;
  putDigitsBefore(value, out + digits);
  return out + digits;
}

constexpr std::size_t kNumberRoom = 20;  // the digits of any 64-bit value

bool endsWord(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

}  // namespace

std::string_view contigName(const LinePiece& piece) {
  std::string_view stored = piece.stored();
  std::size_t end = 1;  // a header piece holds at least its '>'
  while (end < stored.size() && !endsWord(static_cast<unsigned char>(stored[end]))) ++end;
  return stored.substr(1, end - 1);
}

BedWriter::BedWriter(ByteSink& sink, std::string_view keyString, std::size_t bufferSize)
    : sink_(sink), keyLength_(static_cast<std::int64_t>(keyString.size())) {
  suffix_.append("\t").append(keyString).append("\t0\t+\n");
  lineRoom_ = LinePiece::kSize + 2 * kNumberRoom + suffix_.size();
  buffer_.resize(std::max(bufferSize, 2 * lineRoom_));
}

void BedWriter::writeContig(const LinePiece& piece, std::int64_t basesBefore) {
  prefix_.assign(contigName(piece));
  prefix_ += '\t';
  contigStart_ = basesBefore + 1;
}

char* BedWriter::room() {
  if (buffer_.size() - used_ < lineRoom_) flush();
  return buffer_.data() + used_;
}

void BedWriter::writeOccurrence(std::int64_t position) {
  if (contigStart_ < 0 || position < contigStart_) {
    ++leftOut_;
    return;
  }
  char* out = room();
  std::memcpy(out, prefix_.data(), prefix_.size());
  out += prefix_.size();
  const auto start = static_cast<std::uint64_t>(position - contigStart_);
  out = putDecimal(start, out);
  *out++ = '\t';
  out = putDecimal(start + static_cast<std::uint64_t>(keyLength_), out);
  std::memcpy(out, suffix_.data(), suffix_.size());
  out += suffix_.size();
  used_ = static_cast<std::size_t>(out - buffer_.data());
}

std::int64_t BedWriter::writeRows(const char*, std::int64_t basesStart, std::int64_t,
                                  const std::uint32_t* offsets, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) writeOccurrence(basesStart + offsets[i]);
  return basesStart + offsets[count - 1];
}

bool BedWriter::flush() {
  if (used_ > 0 && !failed_) failed_ = !sink_.write({buffer_.data(), used_});
  used_ = 0;
  return !failed_;
}

}  // namespace keydist
