// /api forwarding to the daemon: the checks before a request is relayed, the
// daemon's address and token on it, and the answer when the daemon is away.
#include "gateway/detail/request_head.hpp"
#include "gateway/server.hpp"
#include "platform/strings.hpp"

namespace veltra::gateway {

namespace {

bool pairingOperation(std::string_view method, std::string_view path) {
  if (path == "/server/iroh") return method == "DELETE" || method == "PATCH";
  if (path == "/server/iroh/browsers") return method == "GET";
  if (path == "/server/iroh/invitations") return method == "POST";
  constexpr std::string_view kBrowser = "/server/iroh/browsers/";
  if (path.starts_with(kBrowser)) {
    std::string_view id = path.substr(kBrowser.size());
    return id.size() == 64 && id.find('/') == std::string_view::npos &&
           (method == "PATCH" || method == "DELETE");
  }
  return false;
}

http::ServerResponse originForbidden() {
  return writeError(403, "origin_forbidden", "origin is not allowed");
}

}  // namespace

void unlimitedBody(http::ServerRequest& r) {
  if (r.body_reader) r.body_reader->SetReadTimeout(std::chrono::milliseconds::zero());
}

Error Server::follow(const Context& ctx) {
  auto [limited, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  Error err = upstream_->Follow(limited);
  cancel();
  return err;
}

Error Server::toDaemon(const http::ServerRequest&, http::ProxyRequest& out) {
  // Shared, not copied: its strings are read in place.
  const auto endpoint = upstream_->Endpoint();
  if (endpoint->Port <= 0 || endpoint->Port > 65535) return veltra::New("no daemon port");
  out.host = "127.0.0.1";
  out.port = static_cast<uint16_t>(endpoint->Port);
  http::ReplaceCredentials(out.headers, endpoint->Token);
  return {};
}

http::ServerResponse Server::unavailable(const Context& ctx, const Error& err) {
  std::string detail = "the daemon did not answer: " + err.Message();
  if (Error f = follow(ctx)) detail += "; looking for a restarted daemon: " + f.Message();
  return writeError(502, "daemon_unavailable", detail);
}

http::ServerResponse Server::forward(http::ServerRequest& r, std::string_view path) {
  std::string_view rest = path.substr(4);
  if (!rest.empty() && !cleanPath(rest)) return plainError(404, "404 page not found");
  if (rest == "/server/iroh" || rest.starts_with("/server/iroh/")) {
    if (!pairingOperation(r.method, rest) || FindHeader(r.headers, "upgrade")) {
      return plainError(404, "404 page not found");
    }
    if (r.Header("X-Veltra-Pairing") != "1") {
      return writeError(403, "origin_forbidden", "pairing requires a request from web settings");
    }
  }
  if (!noAuth_) {
    auto c = detail::firstCookie(r.headers, "veltra_web");
    if (!c || !validKey(*c)) {
      return writeError(401, "web_signed_out",
                        "open the link veltra web printed to sign this browser in");
    }
  }
  size_t origins = 0;
  for (const auto& f : r.headers) origins += EqualFoldASCII(f.name, "origin") ? 1 : 0;
  if (origins > 1) return originForbidden();
  const std::string* origin = FindHeader(r.headers, "origin");
  if (origin && !Access->ownOrigin(*origin, r.Header("Host"))) return originForbidden();
  // A browser says when a request comes from another site; so does the lack
  // of both headers on a write without sign-in (a page cannot send a
  // non-simple request without an Origin).
  const std::string_view site = r.Header("Sec-Fetch-Site");
  if (EqualFoldASCII(site, "cross-site") || EqualFoldASCII(site, "same-site")) {
    return originForbidden();
  }
  const bool safe = r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS";
  if (noAuth_ && !safe && !origin && site.empty()) return originForbidden();
  unlimitedBody(r);
  return proxy_->Serve(r);
}

}  // namespace veltra::gateway
