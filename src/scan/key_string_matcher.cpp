// The plain matcher: the window is compared with the key-string once per base, and the base that
// leaves the window joins the open row's series.
#include "scan/key_string_matcher.h"

#include <cstring>

namespace keydist {

KeyStringMatcher::KeyStringMatcher(std::string_view keyString, std::int32_t recordLength,
                                   ReportWriter& report)
    : keyString_(keyString), series_(recordLength), report_(report) {}

void KeyStringMatcher::addBase(char base) {
  const std::size_t length = keyString_.size();
  ++baseCount_;
  window_[windowEnd_++] = base;
  if (windowEnd_ - windowBegin_ < length) return;  // still filling

  std::int64_t position = baseCount_ - static_cast<std::int64_t>(length) + 1;
  if (std::memcmp(window_.data() + windowBegin_, keyString_.data(), length) == 0) {
    std::int64_t distance = position - openRowPosition_;
    if (distance > 0) report_.endRow(distance, series_);
    report_.startRow(position);
    openRowPosition_ = position;
    series_.clear();
  } else if (position == 1) {
    report_.startRow(1);
  }
  series_.append(window_[windowBegin_++]);

  if (windowEnd_ == window_.size()) {
    std::size_t kept = windowEnd_ - windowBegin_;
    std::memmove(window_.data(), window_.data() + windowBegin_, kept);
    windowBegin_ = 0;
    windowEnd_ = kept;
  }
}

void KeyStringMatcher::finish() {
  std::int64_t distance = baseCount_ - openRowPosition_ + 1;
  while (windowBegin_ < windowEnd_) series_.append(window_[windowBegin_++]);
  report_.writeClosingRow(distance, series_);
}

}  // namespace keydist
