// Address ranges in CIDR notation, kept in one canonical form so that two
// ways of writing the same network compare equal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::net {

// An address range: IPv4 (4 bytes used) or IPv6, masked to its prefix.
struct Network {
  std::array<uint8_t, 16> Address{};
  bool IPv4 = false;
  int Prefix = 0;

  // "10.0.0.0/8", "fd00::/8".
  std::string String() const;

  friend bool operator==(const Network&, const Network&) = default;
};

// CIDR notation, or a bare IPv4 address whose trailing zero octets widen it
// (10.0.0.0 is 10.0.0.0/8). Not trimmed. An IPv4-mapped network is the IPv4
// network it covers.
Result<Network> ParseNetwork(std::string_view text);

}  // namespace veltra::net
