#include "platform/net/network.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "platform/net/ip.hpp"
#include "platform/quote.hpp"

namespace veltra::net {

namespace {

bool isZero(const std::array<uint8_t, 16>& a, size_t from = 0) {
  return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(from), a.end(),
                     [](uint8_t b) { return b == 0; });
}

// Keeps the first `prefix` bits of a (counted from byte `from`).
void maskTo(std::array<uint8_t, 16>& a, size_t from, int prefix) {
  for (size_t i = from; i < a.size(); ++i) {
    const int bit = static_cast<int>(i - from) * 8;
    if (bit >= prefix) {
      a[i] = 0;
    } else if (prefix - bit < 8) {
      a[i] &= static_cast<uint8_t>(0xff << (8 - (prefix - bit)));
    }
  }
}

}  // namespace

std::string Network::String() const {
  std::string out;
  if (IPv4) {
    fmt::format_to(std::back_inserter(out), "{}.{}.{}.{}/{}", Address[12], Address[13], Address[14],
                   Address[15], Prefix);
  } else {
    out = SerializeIPv6(Address);
    fmt::format_to(std::back_inserter(out), "/{}", Prefix);
  }
  return out;
}

Result<Network> ParseNetwork(std::string_view text) {
  Network net;
  bool is4 = false;
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view mask = text.substr(slash + 1);
    // Eight digits at most keep the sum below within an int.
    bool ok = ParseIP(text.substr(0, slash), net.Address, is4) && !mask.empty() && mask.size() <= 8;
    int prefix = 0;
    for (char c : mask) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) prefix = prefix * 10 + (c - '0');
    }
    ok = ok && prefix <= (is4 ? 32 : 128);
    if (!ok) return New(fmt::format("invalid CIDR address: {}", text));
    maskTo(net.Address, is4 ? 12 : 0, prefix);
    // An IPv4-mapped network is the IPv4 network it covers.
    if (!is4 && prefix >= 96 && IsIPv4Mapped(net.Address)) {
      is4 = true;
      prefix -= 96;
    }
    net.IPv4 = is4;
    net.Prefix = prefix;
    return net;
  }

  if (!ParseIP(text, net.Address, is4)) {
    return New(fmt::format("{} is not an IPv4 address or a CIDR network", Quote(text)));
  }
  const bool v4 = is4 || IsIPv4Mapped(net.Address);
  // A bare zero address would widen to every address, so that has to be written out with /0.
  if (v4 ? isZero(net.Address, 12) : isZero(net.Address)) {
    return New(fmt::format("{} is no client's address; to allow every client, give {}", Quote(text),
                           v4 ? "0.0.0.0/0" : "::/0"));
  }
  if (!v4) return New(fmt::format("{} is not an IPv4 address or a CIDR network", Quote(text)));
  int prefix = 32;
  for (size_t i = 15; i >= 12 && net.Address[i] == 0; --i) prefix -= 8;
  net.IPv4 = true;
  net.Prefix = prefix;
  return net;
}

}  // namespace veltra::net
