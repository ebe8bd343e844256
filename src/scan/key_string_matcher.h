// Finds every occurrence of the key-string in the stream of bases, overlapping ones included, and
// writes the report's rows as occurrences complete. The first row starts at position 1; every
// other row starts at an occurrence and runs to the base before the next row's position.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/series_buffer.h"
#include "report/report_writer.h"
#include "scan/base_consumer.h"

namespace keydist {

class KeyStringMatcher final : public BaseConsumer {
 public:
  // `keyString` is 1 to 64 capitals from A, C, G, T, N.
  KeyStringMatcher(std::string_view keyString, std::int32_t recordLength, ReportWriter& report);

  void addBase(char base) override;
  void finish() override;

  std::int64_t baseCount() const { return baseCount_; }
  std::int64_t openRowPosition() const { return openRowPosition_; }

 private:
  // The window slides through this room and is moved back to its start only when it reaches the
  // end, so a base costs no shift of the whole window.
  static constexpr std::size_t kWindowRoom = 4096;

  std::string keyString_;
  std::array<char, kWindowRoom> window_{};  // the window is [windowBegin_, windowEnd_)
  std::size_t windowBegin_ = 0;  // invariant: windowEnd_ - windowBegin_ < L between calls
  std::size_t windowEnd_ = 0;
  std::int64_t baseCount_ = 0;        // bases seen so far
  std::int64_t openRowPosition_ = 1;  // 1 even before the first row is started
  SeriesBuffer series_;               // the bases of the open row
  ReportWriter& report_;
};

}  // namespace keydist
