// The answers of the dialogue, fixed for the rest of the run once the dialogue returns them.
// Invariant: every text field holds at most kMaxAnswerLength characters; 1 <= keyLength <= 64;
// 0 <= recordLength <= 20000; the first keyLength characters of keyToken are capitals of ACGTN.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keydist {

inline constexpr int kMaxAnswerLength = 79;
inline constexpr std::int32_t kMaxKeyLength = 64;
inline constexpr std::int32_t kMaxRecordLength = 20000;

struct SearchSettings {
  std::string genomePath;
  std::string reportPath;
  std::int32_t keyLength = 0;  // L
  // The key answer as typed, its first L characters made capitals; the heading shows all of it.
  std::string keyToken;
  std::int32_t recordLength = 0;  // R

  friend bool operator==(const SearchSettings&, const SearchSettings&) = default;
};

// The key-string proper: the first L bytes of the key answer.
inline std::string_view keyString(const SearchSettings& settings) {
  return std::string_view(settings.keyToken)
      .substr(0, static_cast<std::size_t>(settings.keyLength));
}

}  // namespace keydist
