// Session identifier names, as the daemon gives them: either 32 lower-case
// hexadecimal digits or a lower-case version-7 UUID. The storage report and
// cleanup only ever touch files named this way, so that an unrelated file a
// user put in the home is never selected for removal.
#pragma once

#include <string_view>

#include "platform/sys/uuid.hpp"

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
  return sys::IsUUIDv7(name);
}

}  // namespace veltra::storage::detail
