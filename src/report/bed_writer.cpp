// BED lines in bulk. Positions rise through a scan, so within one contig every occurrence that
// arrives at or after the contig's start lies wholly inside it: the matcher reports an occurrence
// only once its last base has been read, after every header in front of that base.
#include "report/bed_writer.h"

#include <algorithm>
#include <cstring>

#include "common/short_copy.h"

namespace keydist {
namespace {

constexpr std::size_t kNumberRoom = 24;  // what RisingDecimal::write may touch

bool endsWord(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// `text` into `to`, then kCopySlack bytes of room; returns its size.
std::size_t keepWithSlack(std::string_view text, std::vector<char>& to) {
  to.assign(text.size() + kCopySlack, '\0');
  std::memcpy(to.data(), text.data(), text.size());
  return text.size();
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
  std::string suffix = "\t";
  suffix.append(keyString).append("\t0\t+\n");
  suffixSize_ = keepWithSlack(suffix, suffix_);
  lineRoom_ = LinePiece::kSize + 2 * kNumberRoom + suffixSize_ + kCopySlack;
  buffer_.resize(std::max(bufferSize, 2 * lineRoom_));
}

void BedWriter::writeContig(const LinePiece& piece, std::int64_t basesBefore) {
  prefixSize_ = keepWithSlack(std::string(contigName(piece)) + '\t', prefix_);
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
  copyShort(out, prefix_.data(), prefixSize_);
  out += prefixSize_;
  const auto start = static_cast<std::uint64_t>(position - contigStart_);
  out = start_.write(start, out);
  *out++ = '\t';
  out = end_.write(start + static_cast<std::uint64_t>(keyLength_), out);
  copyShort(out, suffix_.data(), suffixSize_);
  out += suffixSize_;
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
