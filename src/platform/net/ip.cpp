/*
 * Turns address text into 16 bytes and back, holding IPv4 in its mapped form so that both families
 * share one layout. ParseIP does the reading with inet_pton, IsLoopbackIP builds on it, and
 * SerializeIPv6 writes the bytes out. Nothing here keeps state between calls.
 */
#include "platform/net/ip.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace veltra::net {

namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool IsIPv4Mapped(const std::array<uint8_t, 16>& address) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin());
}

bool ParseIP(std::string_view text, std::array<uint8_t, 16>& address, bool& is4) {
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return false;
  // inet_pton needs a terminated string and would stop at an embedded NUL, hence the copy and the
  // check above it.
  const std::string s(text);
  address.fill(0);
  if (s.find(':') != std::string::npos) {
    is4 = false;
    return ::inet_pton(AF_INET6, s.c_str(), address.data()) == 1;
  }
  is4 = true;
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin());
  return ::inet_pton(AF_INET, s.c_str(), address.data() + 12) == 1;
}

bool IsLoopbackIP(std::string_view text) {
  std::array<uint8_t, 16> a{};
  bool is4 = false;
  if (!ParseIP(text, a, is4)) return false;
  if (is4 || IsIPv4Mapped(a)) return a[12] == 127;
  std::array<uint8_t, 16> one{};
  one[15] = 1;
  return a == one;
}

std::string SerializeIPv6(const std::array<uint8_t, 16>& address) {
  uint16_t groups[8];
  for (size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);
  }
  // The first longest run of at least two zero groups.
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs; a lone zero group stays "0".
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  out.reserve(39);
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out.append("::");
      // The loop's own ++i supplies the last step: in 2001:db8::1 the run starts at 2 with length
      // 5, so output resumes at group 7.
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    fmt::format_to(std::back_inserter(out), "{:x}", groups[i]);
  }
  return out;
}

}  // namespace veltra::net
