// Report layout. The literals here are the report format users' scripts read; change none of
// their bytes.
#include "report/report_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace keydist {
namespace {

constexpr std::string_view kRule =
    "\n===============================================================================";
constexpr std::string_view kTitles = "\n  Position  Distance  Series of Bases ...";
constexpr std::string_view kDashes = "\n---------- ---------  --------------- ...";

// Contig blocks keep printable ASCII up to '}' and drop everything else, the tilde included.
bool printableInContig(unsigned char byte) {
  return byte >= 32 && byte <= 125;
}

}  // namespace

std::size_t formatField(std::int64_t value, int width, char* out) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 characters hold every 64-bit value
  auto length = static_cast<std::size_t>(end - digits);
  std::size_t pad = length < static_cast<std::size_t>(width) ? width - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, digits, length);
  return pad + length;
}

ReportWriter::ReportWriter(ByteSink& sink, std::int32_t recordLength, std::size_t bufferSize)
    : sink_(sink),
      recordLength_(std::max<std::int32_t>(recordLength, 0)),
      buffer_(std::max(bufferSize, kMinBufferSize)) {}

void ReportWriter::writeHeading(std::string_view keyToken, std::string_view genomePath) {
  put("\nPositions and Distances of the Key-string -");
  put(keyToken);
  put("- in Genome File -");
  put(genomePath);
  put("-");
  put(kRule);
  put("\n");
  put(kTitles);
  put(kDashes);
  put("\n");
}

void ReportWriter::writeContig(const LinePiece& piece) {
  char line[LinePiece::kSize];
  std::size_t kept = 0;
  for (unsigned char byte : piece.bytes) {
    if (printableInContig(byte)) line[kept++] = static_cast<char>(byte);
  }
  put("\n\nCONTIG: ");
  put({line, kept});
  put("\n\n");
}

void ReportWriter::writeClosingRow(std::int64_t distance, const SeriesBuffer& series) {
  endRow(distance, series);
  put("\n");
}

void ReportWriter::writeFooter() {
  put(kDashes);
  put(kTitles);
}

std::int64_t ReportWriter::writeRows(const char* bases, std::int64_t basesStart, std::int64_t open,
                                     const std::uint32_t* offsets, std::size_t count) {
  // The cursor and the position column live in locals: stores through a char pointer may alias
  // any member, which would make the compiler reload them for every row.
  const std::int32_t recordLength = recordLength_;
  char* const begin = buffer_.data();
  char* const lastRowStart = begin + buffer_.size() - (kRowEndRoom + recordLength + 1 + kFieldRoom);
  PositionColumn column = position_;
  char* out = begin + used_;
  for (std::size_t i = 0; i < count; ++i) {
    if (out > lastRowStart) {
      used_ = static_cast<std::size_t>(out - begin);
      flush();
      out = begin;
    }
    std::int64_t position = basesStart + offsets[i];
    std::int64_t distance = position - open;
    const char* rowBases = bases + (open - basesStart);
    if (distance < static_cast<std::int64_t>(kCopySlack) && distance <= recordLength) {
      // The dense case, a short row shown whole: fixed-size stores and no branch on the layout.
      std::memcpy(out, "            ", 12);
      std::memcpy(out + 8, kShortNumbers.data() + 2 * distance, 2);
      std::memcpy(out + 12, rowBases, kCopySlack);
      out += 12 + distance;
    } else {
      out = putRowEnd(out, distance, rowBases, distance, recordLength);
    }
    *out++ = '\n';
    out += column.write(position, out);
    open = position;
  }
  used_ = static_cast<std::size_t>(out - begin);
  position_ = column;
  return open;
}

bool ReportWriter::flush() {
  if (used_ > 0 && !failed_) failed_ = !sink_.write({buffer_.data(), used_});
  used_ = 0;
  return !failed_;
}

void ReportWriter::put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == buffer_.size()) flush();
    std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

}  // namespace keydist
