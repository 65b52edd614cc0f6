// Whether a host name may be handed to ssh: one that starts with "-" would
// be read as an option, and white space or control characters have no
// place in a host name.
#pragma once

#include <string_view>

namespace veltra::folders {

inline bool safeSSHHost(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace veltra::folders
