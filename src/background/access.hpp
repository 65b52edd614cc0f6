// Whom a local HTTP server of this system answers: the host names a request
// may be addressed to, the client networks besides loopback, the server's own
// origin (and a public one behind a proxy or tailnet), and the links and
// origins built from addresses and ports. Filled before the listener is
// served, only read afterwards (no lock).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/server.hpp"
#include "platform/net/network.hpp"
#include "webui/origin.hpp"

namespace veltra::background {

class Access {
 public:
  // Host names served from the start (any spelling; kept as host keys).
  explicit Access(const std::vector<std::string>& hosts = {});

  // Whether the host part of a Host header value is served.
  bool allowed(std::string_view host_header) const;
  // Whether a client at this remote address (an IP address) may be served.
  bool client(std::string_view remote_address) const;
  // Whether an Origin header value is the server's own for a request
  // addressed to host_header, or the public origin.
  bool ownOrigin(std::string_view origin, std::string_view host_header) const;
  // Whether the browser reached the server over HTTPS (through the public
  // origin: this server itself speaks plain HTTP).
  bool secure(const http::ServerRequest& request) const;

  // Allows the networks and serves the candidate addresses inside them;
  // returns those addresses.
  std::vector<std::string> Share(const std::vector<net::Network>& networks,
                                 const std::vector<std::string>& candidates);
  // Records the public origin and serves its host name.
  void Publish(const webui::Origin& origin);
  const std::optional<webui::Origin>& Public() const { return public_; }

 private:
  std::set<std::string> hosts_;
  std::optional<webui::Origin> public_;
  std::vector<net::Network> clients_;
};

// The host of a Host header value or host:port text, without port or
// brackets.
std::string_view HostPart(std::string_view value);

// Whether two origins are the same; two absent ones are.
bool SameOrigin(const std::optional<webui::Origin>& a, const std::optional<webui::Origin>& b);
// "http://host:port", an IPv6 host in brackets.
std::string HTTPOrigin(std::string_view host, int port);
// The sign-in link: the origin with path "/" and, with a key, "?key=" key.
std::string LaunchLink(const webui::Origin& origin, std::string_view key);
// This machine's IPv4 addresses on interfaces that are up, not loopback and
// not link-local, in the order the system lists them.
Result<std::vector<std::string>> NetworkAddresses();
// A bind URL: http, an IPv4 address or localhost (127.0.0.1), an optional
// port in 0..65535; nothing else.
Result<std::string> ParseBindURL(std::string_view text);

}  // namespace veltra::background
