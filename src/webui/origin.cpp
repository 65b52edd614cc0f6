/*
 * Reduces origins, host names and client networks to one canonical text, so that plain string
 * equality tells whether two spellings mean the same thing. ParseOrigin lets a URL parser split
 * the text, refuses whatever goes beyond scheme and host, and passes the pieces to canonicalHost,
 * which builds on hostKey and portNumber. PublicOrigin and SameAllow apply these reductions to
 * recorded settings. Nothing is kept between calls.
 */
#include "webui/origin.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/net/ip.hpp"
#include "platform/net/network.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "webui/detail/origin.hpp"
#include "webui/manifest.hpp"

namespace veltra::webui {

namespace {

// Changes A to Z only, so the result does not depend on the locale and bytes of non-ASCII text
// stay as they are.
void lowerASCII(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Go's strconv.ParseUint(text, 10, 16).
bool parsePort(std::string_view text, uint32_t& out) {
  // Without this an empty text would skip the loop and be accepted as port 0.
  if (text.empty()) return false;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so the largest value n can reach is 65535 * 10 + 9 = 655359 and it
    // cannot wrap. Leading zeros pass: "0080" gives 80.
    if (n > 65535) return false;
  }
  out = n;
  return true;
}

Error originError(std::string_view text, std::string_view what) {
  return New(fmt::format("origin {}: {}", Quote(text), what));
}

}  // namespace

namespace detail {

std::string hostKey(std::string_view host) {
  const size_t first = host.find_first_not_of("[]");
  if (first == std::string_view::npos) return {};
  const size_t last = host.find_last_not_of("[]");
  std::string key(host.substr(first, last - first + 1));
  lowerASCII(key);
  if (key.find(':') != std::string::npos) {
    std::array<uint8_t, 16> a{};
    bool is4 = false;
    // "::1" and "0:0:0:0:0:0:0:1" parse to the same 16 bytes and so get the same key. Text that
    // does not parse keeps its lower-case form.
    if (net::ParseIP(key, a, is4) && !is4) return net::SerializeIPv6(a);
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
  // The port is normalized first, so "0443" on https becomes "443" and is dropped, while "80" on
  // https is kept.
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

std::vector<std::string> canonicalNetworks(const std::vector<std::string>& networks) {
  std::vector<std::string> out;
  out.reserve(networks.size());
  for (const std::string& text : networks) {
    auto network = net::ParseNetwork(text);
    // An entry that does not parse stands for itself, so two lists holding the same unreadable
    // text still match.
    out.push_back(network.ok() ? network->String() : text);
  }
  std::sort(out.begin(), out.end());
  // unique removes only neighbouring duplicates, so the sort must come first; together they make
  // order and repetition irrelevant.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace detail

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
  // "host:" with nothing after the colon passes and counts as having no port.
  if (u.has_port() && !port.empty() && !parsePort(port, n)) {
    return originError(text, fmt::format("port {} is not a TCP port", port));
  }
  return Origin{scheme, detail::canonicalHost(scheme, hostName, port)};
}

std::optional<Origin> Options::PublicOrigin() const {
  auto origin = ParseOrigin(Public);
  if (!origin.ok()) return std::nullopt;
  return std::move(origin).value();
}

std::string HostKey(std::string_view host) { return detail::hostKey(host); }

bool Options::SameAllow(const Options& other) const {
  return detail::canonicalNetworks(Allow) == detail::canonicalNetworks(other.Allow);
}

}  // namespace veltra::webui
