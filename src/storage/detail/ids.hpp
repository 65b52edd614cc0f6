// Session identifier names, as the daemon gives them: either 32 lower-case
// hexadecimal digits or a lower-case version-7 UUID. The storage report and
// cleanup only ever touch files named this way, so that an unrelated file a
// user put in the home is never selected for removal.
#pragma once

#include <string_view>

namespace veltra::storage::detail {

inline bool isSessionIdentifier(std::string_view name) {
  const auto lowerHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (name.size() == 32) {
    for (const char c : name) {
      if (!lowerHex(c)) {
        return false;
      }
    }
    return true;
  }
  if (name.size() != 36) {
    return false;
  }
  // 8-4-4-4-12, version 7, variant 10xx.
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') {
        return false;
      }
    } else if (!lowerHex(c)) {
      return false;
    }
  }
  const char variant = name[19];
  return name[14] == '7' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace veltra::storage::detail
