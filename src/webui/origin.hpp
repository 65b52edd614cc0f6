// One canonical text for each value that decides whom the web gateway
// answers: origins (a public URL, a browser's Origin header), client
// networks (--allow) and host names (a request's Host). Two ways of writing
// the same thing compare equal after these functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::webui {

// Scheme ("http" or "https") and canonical host; nothing else.
struct Origin {
  std::string Scheme;
  std::string Host;  // canonical host: host key, ":port" unless default

  // "scheme://host".
  std::string String() const;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// An address range: IPv4 (4 bytes used) or IPv6, masked to its prefix.
struct Network {
  std::array<uint8_t, 16> Address{};
  bool IPv4 = false;
  int Prefix = 0;

  // "10.0.0.0/8", "fd00::/8".
  std::string String() const;

  friend bool operator==(const Network&, const Network&) = default;
};

// A scheme and host only: blanks around are dropped, the scheme must be
// http or https, and there may be no credentials, path (beyond "/"), query
// or fragment; the port must be a TCP port.
Result<Origin> ParseOrigin(std::string_view text);

// CIDR notation, or a bare IPv4 address whose trailing zero octets widen it
// (10.0.0.0 is 10.0.0.0/8). Not trimmed.
Result<Network> ParseNetwork(std::string_view text);

// The comparable form of a host: no brackets, lower case, an IPv6 address
// without zone in its URL-standard text.
std::string hostKey(std::string_view host);

// The host key, with ":port" unless the port is absent or the scheme's
// default (80 for http, 443 for anything else); IPv6 keys in brackets.
// hostName comes without brackets or port; port is its text ("" if none).
std::string canonicalHost(std::string_view scheme, std::string_view hostName,
                          std::string_view port);

// The IPv6 text of the URL standard: the first longest run (of at least two)
// of zero groups as "::", lower-case hex, never dotted.
std::string serializeIPv6(const std::array<uint8_t, 16>& address);

// A decimal TCP port without leading zeros, or the text unchanged when it is
// not one.
std::string portNumber(std::string_view port);

// Each parsable network in canonical text (others as they are), sorted
// byte-wise, duplicates removed.
std::vector<std::string> canonicalNetworks(const std::vector<std::string>& networks);

// IP address parsing (no zones, no leading zeros in IPv4 parts). An IPv4
// address is returned in its IPv4-mapped form with is4 set.
bool parseIP(std::string_view text, std::array<uint8_t, 16>& address, bool& is4);
// Whether text is a loopback IP address (127.0.0.0/8, ::1, or the mapped
// form of the former).
bool isLoopbackIP(std::string_view text);

}  // namespace veltra::webui
