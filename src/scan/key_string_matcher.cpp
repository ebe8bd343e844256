// The matcher works a chunk at a time: the kernel lists the chunk's occurrences, and each one
// ends the open row and starts the next. A base joins the open row's series once it has left the
// window, i.e. once no occurrence that is still to be found can start at it.
#include "scan/key_string_matcher.h"

#include <algorithm>
#include <cstring>

namespace keydist {

KeyStringMatcher::KeyStringMatcher(std::string_view keyString, std::int32_t recordLength,
                                   ReportTarget& report, Engine engine, std::size_t chunk)
    : keyString_(keyString),
      kernels_(kernelsFor(engine)),
      chunkStorage_(keyString.size() - 1 + std::max<std::size_t>(chunk, 1) + kCopySlack +
                    kChunkAlign - 1),
      chunk_(chunkStorage_.data() +
             (-reinterpret_cast<std::uintptr_t>(chunkStorage_.data()) & (kChunkAlign - 1))),
      chunkNew_(std::max<std::size_t>(chunk, 1)),
      series_(recordLength),
      report_(report) {
  hits_.resize(chunkStorage_.size());
}

void KeyStringMatcher::takeBases(std::size_t count) {
  const std::size_t length = keyString_.size();
  chunkUsed_ += count;
  const std::int64_t chunkStart = baseCount_ + 1 - static_cast<std::int64_t>(chunkUsed_ - count);
  baseCount_ += static_cast<std::int64_t>(count);

  if (chunkUsed_ >= length) {
    // The first full window starts the first row, whether or not it is an occurrence.
    std::size_t positions = chunkUsed_ - length + 1;
    std::size_t found = kernels_.findKey(chunk_, positions, keyString_, hits_.data());
    if (!rowStarted_) startRowAt(1, found > 0 && chunkStart + hits_[0] == 1);
    occurrenceCount_ += static_cast<std::int64_t>(found);
    std::size_t i = 0;
    if (i < found && chunkStart + hits_[i] == openRowPosition_) ++i;  // an occurrence at 1
    if (i < found && openRowPosition_ < chunkStart) {
      // The open row began in an earlier chunk: its first bases are in the series.
      std::int64_t position = chunkStart + hits_[i++];
      appendSeriesThrough(position - 1);
      report_.endRow(position - openRowPosition_, series_);
      startRowAt(position, true);
    }
    if (i < found) {
      // Every other row lies within this chunk, so its bases are read where they stand.
      openRowPosition_ =
          report_.writeRows(chunk_, chunkStart, openRowPosition_, hits_.data() + i, found - i);
      seriesThrough_ = openRowPosition_ - 1;
    }
    appendSeriesThrough(baseCount_ - static_cast<std::int64_t>(length) + 1);
  }

  std::size_t window = std::min(chunkUsed_, length - 1);
  std::memmove(chunk_, chunk_ + chunkUsed_ - window, window);
  chunkUsed_ = window;
}

void KeyStringMatcher::appendSeriesThrough(std::int64_t position) {
  if (position <= seriesThrough_) return;
  // Positions after seriesThrough_ are all still in the chunk, which ends at baseCount_.
  std::size_t from = chunkUsed_ - static_cast<std::size_t>(baseCount_ - seriesThrough_);
  series_.appendPadded(chunk_ + from, static_cast<std::size_t>(position - seriesThrough_));
  seriesThrough_ = position;
}

void KeyStringMatcher::startRowAt(std::int64_t position, bool occurrence) {
  report_.startRow(position, occurrence);
  rowWritten(position);
}

void KeyStringMatcher::endRowAt(std::int64_t position) {
  report_.endRow(position - openRowPosition_, series_);
  rowWritten(position);
}

void KeyStringMatcher::rowWritten(std::int64_t position) {
  rowStarted_ = true;
  openRowPosition_ = position;
  series_.clear();
}

void KeyStringMatcher::takeOver(const KeyStringMatcher& part, std::int64_t basesBefore,
                                bool partRow) {
  if (partRow) {
    openRowPosition_ = basesBefore + part.openRowPosition_;
    series_ = part.series_;
  } else {
    series_.append(part.series_);
  }
  rowStarted_ = true;
  std::memcpy(chunk_, part.chunk_, part.chunkUsed_);
  chunkUsed_ = part.chunkUsed_;
  baseCount_ = basesBefore + part.baseCount_;
  seriesThrough_ = basesBefore + part.seriesThrough_;
  occurrenceCount_ += part.occurrenceCount_;
}

void KeyStringMatcher::finish() {
  appendSeriesThrough(baseCount_);
  report_.writeClosingRow(baseCount_ - openRowPosition_ + 1, series_);
}

}  // namespace keydist
