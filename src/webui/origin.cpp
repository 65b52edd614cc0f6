#include "webui/origin.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui {

namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isMapped(const std::array<uint8_t, 16>& a) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), a.begin());
}

bool isZero(const std::array<uint8_t, 16>& a, size_t from = 0) {
  return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(from), a.end(),
                     [](uint8_t b) { return b == 0; });
}

void lowerASCII(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Go's strconv.ParseUint(text, 10, 16).
bool parsePort(std::string_view text, uint32_t& out) {
  if (text.empty()) return false;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    if (n > 65535) return false;
  }
  out = n;
  return true;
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

Error originError(std::string_view text, std::string_view what) {
  return New(fmt::format("origin {}: {}", Quote(text), what));
}

}  // namespace

bool parseIP(std::string_view text, std::array<uint8_t, 16>& address, bool& is4) {
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return false;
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

bool isLoopbackIP(std::string_view text) {
  std::array<uint8_t, 16> a{};
  bool is4 = false;
  if (!parseIP(text, a, is4)) return false;
  if (is4 || isMapped(a)) return a[12] == 127;
  std::array<uint8_t, 16> one{};
  one[15] = 1;
  return a == one;
}

std::string serializeIPv6(const std::array<uint8_t, 16>& address) {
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
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    fmt::format_to(std::back_inserter(out), "{:x}", groups[i]);
  }
  return out;
}

std::string hostKey(std::string_view host) {
  const size_t first = host.find_first_not_of("[]");
  if (first == std::string_view::npos) return {};
  const size_t last = host.find_last_not_of("[]");
  std::string key(host.substr(first, last - first + 1));
  lowerASCII(key);
  if (key.find(':') != std::string::npos) {
    std::array<uint8_t, 16> a{};
    bool is4 = false;
    if (parseIP(key, a, is4) && !is4) return serializeIPv6(a);
  }
  return key;
}

std::string portNumber(std::string_view port) {
  uint32_t n = 0;
  if (!parsePort(port, n)) return std::string(port);
  return std::to_string(n);
}

std::string canonicalHost(std::string_view scheme, std::string_view hostName,
                          std::string_view port) {
  std::string key = hostKey(hostName);
  const std::string p = portNumber(port);
  const bool keepPort = !p.empty() && p != (scheme == "http" ? "80" : "443");
  const bool ipv6 = key.find(':') != std::string::npos;
  std::string out;
  out.reserve(key.size() + p.size() + 3);
  if (ipv6) out.push_back('[');
  out.append(key);
  if (ipv6) out.push_back(']');
  if (keepPort) out.append(":").append(p);
  return out;
}

std::string Origin::String() const { return Scheme + "://" + Host; }

Result<Origin> ParseOrigin(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return New("no origin given");
  auto parsed = boost::urls::parse_uri_reference(trimmed);
  // The parser lets "host:8x" through as host "host", an empty port and the
  // path "8x"; after an authority a path must begin with "/".
  if (!parsed || (parsed->has_authority() && !parsed->encoded_path().empty() &&
                  parsed->encoded_path().front() != '/')) {
    Error cause = New(fmt::format("parse {}: invalid URL", Quote(trimmed)));
    return WrapMessage(cause, fmt::format("origin {}: {}", Quote(text), cause.Message()));
  }
  const boost::urls::url_view& u = *parsed;
  std::string scheme(u.scheme());
  lowerASCII(scheme);
  if (scheme != "http" && scheme != "https") {
    return originError(text, "scheme must be http or https");
  }
  if (u.has_userinfo()) return originError(text, "no credentials");
  std::string hostName;
  if (u.host_type() == boost::urls::host_type::ipv6 ||
      u.host_type() == boost::urls::host_type::ipvfuture) {
    hostName = u.host_address();
  } else {
    hostName = u.host();
  }
  if (hostName.empty()) return originError(text, "no host");
  const std::string_view path = u.encoded_path();
  if (u.has_query() || u.has_fragment() || !(path.empty() || path == "/")) {
    return originError(text, "give only the scheme and host, without a path, query or fragment");
  }
  const std::string_view port = u.port();
  uint32_t n = 0;
  if (u.has_port() && !port.empty() && !parsePort(port, n)) {
    return originError(text, fmt::format("port {} is not a TCP port", port));
  }
  return Origin{scheme, canonicalHost(scheme, hostName, port)};
}

std::string Network::String() const {
  std::string out;
  if (IPv4) {
    fmt::format_to(std::back_inserter(out), "{}.{}.{}.{}/{}", Address[12], Address[13], Address[14],
                   Address[15], Prefix);
  } else {
    out = serializeIPv6(Address);
    fmt::format_to(std::back_inserter(out), "/{}", Prefix);
  }
  return out;
}

Result<Network> ParseNetwork(std::string_view text) {
  Network net;
  bool is4 = false;
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view mask = text.substr(slash + 1);
    bool ok = parseIP(text.substr(0, slash), net.Address, is4) && !mask.empty() && mask.size() <= 8;
    int prefix = 0;
    for (char c : mask) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) prefix = prefix * 10 + (c - '0');
    }
    ok = ok && prefix <= (is4 ? 32 : 128);
    if (!ok) return New(fmt::format("invalid CIDR address: {}", text));
    maskTo(net.Address, is4 ? 12 : 0, prefix);
    // An IPv4-mapped network is the IPv4 network it covers.
    if (!is4 && prefix >= 96 && isMapped(net.Address)) {
      is4 = true;
      prefix -= 96;
    }
    net.IPv4 = is4;
    net.Prefix = prefix;
    return net;
  }

  if (!parseIP(text, net.Address, is4)) {
    return New(fmt::format("{} is not an IPv4 address or a CIDR network", Quote(text)));
  }
  const bool v4 = is4 || isMapped(net.Address);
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

std::vector<std::string> canonicalNetworks(const std::vector<std::string>& networks) {
  std::vector<std::string> out;
  out.reserve(networks.size());
  for (const std::string& text : networks) {
    auto net = ParseNetwork(text);
    out.push_back(net.ok() ? net->String() : text);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<Origin> Options::PublicOrigin() const {
  auto origin = ParseOrigin(Public);
  if (!origin.ok()) return std::nullopt;
  return std::move(origin).value();
}

bool Options::SameAllow(const Options& other) const {
  return canonicalNetworks(Allow) == canonicalNetworks(other.Allow);
}

}  // namespace veltra::webui
