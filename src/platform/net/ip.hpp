// IP addresses as text: parsing, the loopback test and the canonical IPv6
// text, for the programs that must tell this machine from the network.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::net {

// IP address parsing (no zones, no leading zeros in IPv4 parts). An IPv4
// address is returned in its IPv4-mapped form with is4 set.
bool ParseIP(std::string_view text, std::array<uint8_t, 16>& address, bool& is4);

// Whether address is an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
bool IsIPv4Mapped(const std::array<uint8_t, 16>& address);

// Whether text is a loopback IP address (127.0.0.0/8, ::1, or the mapped
// form of the former).
bool IsLoopbackIP(std::string_view text);

// The IPv6 text of the URL standard: the first longest run (of at least two)
// of zero groups as "::", lower-case hex, never dotted.
std::string SerializeIPv6(const std::array<uint8_t, 16>& address);

}  // namespace veltra::net
