/*
 * Decides which requests a local web server answers, and builds or checks the addresses it is
 * reached at. Access gathers host names, client networks and a public origin through its
 * constructor, Share and Publish, and the const queries then test a request against them. Host
 * names are stored and looked up as host keys, so both sides must go through webui::HostKey. Share
 * expects plain IP addresses such as those NetworkAddresses lists, while ParseBindURL turns user
 * text into one normal form.
 */
#include "background/access.hpp"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

#include "platform/net/ip.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::background {

namespace {

// Compares the leading Prefix bits byte by byte. An IPv4 address occupies the last four of the 16
// bytes, and its prefix counts from there: for 20 the masks are 0xff, 0xff and 0xf0, and the
// fourth byte is not compared. Prefix 0 matches every address of the same family.
bool inNetwork(const net::Network& n, const std::array<uint8_t, 16>& addr, bool is4) {
  if (n.IPv4 != is4) return false;
  const int offset = is4 ? 12 : 0;
  int bits = n.Prefix;
  for (int i = offset; i < 16 && bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((addr[i] & mask) != (n.Address[i] & mask)) return false;
  }
  return true;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Tells a port from an IPv6 address by counting colons: "host:80" has one and gives "host", while
// "::1" has more and is returned whole. "[::1]:80" gives "::1", and an unclosed bracket leaves the
// text as it is. The result is a view into value and must not outlive it.
std::string_view HostPart(std::string_view value) {
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return value;
    return value.substr(1, close - 1);
  }
  size_t colon = value.find(':');
  if (colon != std::string_view::npos && value.find(':', colon + 1) == std::string_view::npos) {
    return value.substr(0, colon);
  }
  return value;
}

Access::Access(const std::vector<std::string>& hosts) {
  for (const auto& h : hosts) hosts_.insert(webui::HostKey(h));
}

bool Access::allowed(std::string_view host_header) const {
  return hosts_.count(webui::HostKey(HostPart(host_header))) > 0;
}

bool Access::client(std::string_view remote_address) const {
  // Until Share has added a network, the address is not even parsed and there is no restriction
  // here.
  if (clients_.empty()) return true;
  std::string_view host = HostPart(remote_address);
  std::array<uint8_t, 16> addr{};
  bool is4 = false;
  if (!net::ParseIP(host, addr, is4)) return false;
  // Loopback clients stay admitted after networks were added, though none of those need contain
  // them.
  if (net::IsLoopbackIP(host)) return true;
  for (const auto& n : clients_) {
    if (inNetwork(n, addr, is4)) return true;
  }
  return false;
}

// Borrows the scheme from the Origin value and joins it to the Host value, so the first comparison
// really tests host and port. Whether that host is served at all is a separate question, answered
// by allowed.
bool Access::ownOrigin(std::string_view origin, std::string_view host_header) const {
  auto parsed = webui::ParseOrigin(origin);
  if (!parsed.ok()) return false;
  auto addressed = webui::ParseOrigin(parsed->Scheme + "://" + std::string(host_header));
  if (addressed.ok() && *addressed == *parsed) return true;
  return public_ && *public_ == *parsed;
}

// Without a public https origin the answer is false whatever the headers say. With one, either a
// Host naming the public host, its port ignored, or a forwarded protocol of https is enough.
bool Access::secure(const http::ServerRequest& request) const {
  if (!public_ || public_->Scheme != "https") return false;
  if (webui::HostKey(HostPart(request.Header("Host"))) == webui::HostKey(HostPart(public_->Host))) {
    return true;
  }
  return EqualFoldASCII(request.Header("X-Forwarded-Proto"), "https");
}

// Adds to the networks of earlier calls, but tests the candidates against the new ones only. Text
// that is not an IP address is skipped.
std::vector<std::string> Access::Share(const std::vector<net::Network>& networks,
                                       const std::vector<std::string>& candidates) {
  clients_.insert(clients_.end(), networks.begin(), networks.end());
  std::vector<std::string> served;
  for (const auto& c : candidates) {
    std::array<uint8_t, 16> addr{};
    bool is4 = false;
    if (!net::ParseIP(c, addr, is4)) continue;
    for (const auto& n : networks) {
      if (inNetwork(n, addr, is4)) {
        hosts_.insert(webui::HostKey(c));
        served.push_back(c);
        // Stops at the first network that fits, so a candidate inside two overlapping networks is
        // returned once.
        break;
      }
    }
  }
  return served;
}

// A second call replaces the origin, while the earlier host name stays in the served set.
void Access::Publish(const webui::Origin& origin) {
  public_ = origin;
  hosts_.insert(webui::HostKey(HostPart(origin.Host)));
}

bool SameOrigin(const std::optional<webui::Origin>& a, const std::optional<webui::Origin>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

std::string HTTPOrigin(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("http://[{}]:{}", host, port);
  return fmt::format("http://{}:{}", host, port);
}

std::string LaunchLink(const webui::Origin& origin, std::string_view key) {
  std::string link = origin.String() + "/";
  if (!key.empty()) link += "?key=" + std::string(key);
  return link;
}

Result<std::vector<std::string>> NetworkAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Errorf("list network interfaces: {}", std::strerror(errno));
  std::vector<std::string> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // The address is tested first because getifaddrs leaves it null for an interface that has
    // none.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family != AF_INET) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    // The address is kept in network byte order, so reading it as bytes gives the dotted order on
    // any machine.
    const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr.s_addr);
    if (b[0] == 169 && b[1] == 254) continue;
    out.push_back(fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]));
  }
  freeifaddrs(list);
  return out;
}

Result<std::string> ParseBindURL(std::string_view text) {
  const std::string quoted = Quote(text);
  auto usage = [&] {
    return Errorf(
        "invalid web bind URL {}: use http://IPv4-address[:port] or http://localhost[:port]",
        quoted);
  };
  std::string_view t = TrimSpace(text);
  if (text.find('#') != std::string_view::npos) return usage();
  size_t sep = t.find("://");
  if (sep == std::string_view::npos || lower(t.substr(0, sep)) != "http") return usage();
  std::string_view rest = t.substr(sep + 3);
  size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  std::string_view tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!tail.empty() && tail != "/") return usage();
  if (authority.find('@') != std::string_view::npos || authority.empty()) return usage();
  // A trailing colon would leave the port empty, which further down means that none was given.
  if (authority.back() == ':') return usage();
  std::string_view host = authority, port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return usage();
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return usage();
    if (!after.empty()) port = after.substr(1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  std::string h = lower(host);
  if (h == "localhost") h = "127.0.0.1";
  std::array<uint8_t, 16> addr{};
  bool is4 = false;
  if (h.find(':') != std::string::npos || !net::ParseIP(h, addr, is4) || !is4) {
    return Errorf("invalid web bind URL {}: use an IPv4 address or localhost", quoted);
  }
  std::string out = "http://" + h;
  if (!port.empty()) {
    uint64_t n = 0;
    // Ten digits cannot overflow 64 bits. For longer text the sum may wrap, but ok is already
    // false by then.
    bool ok = port.size() <= 10;
    for (char c : port) {
      if (c < '0' || c > '9') ok = false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || n > 65535)
      return Errorf("invalid web bind URL {}: port must be between 0 and 65535", quoted);
    out += fmt::format(":{}", n);
  }
  return out;
}

}  // namespace veltra::background
