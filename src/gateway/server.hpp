// The web gateway's one HTTP handler: the check order (identity path, host,
// network, proxy, sign-in), the static browser client, `/api` forwarding to
// the daemon with its token, and sandboxed artifact frames with their message
// bridge.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "background/access.hpp"
#include "background/identity.hpp"
#include "background/upstream.hpp"
#include "platform/error.hpp"
#include "platform/http/reverse_proxy.hpp"
#include "platform/http/server.hpp"

namespace veltra::gateway {

// Per-artifact times of admitted messages (at most 5 within 60 s).
class guard {
 public:
  // "" when the message may go, else the refusal text.
  std::string admit(const std::string& id, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> sent_;
};

class Server {
 public:
  std::shared_ptr<background::Access> Access;
  std::shared_ptr<background::Identity> Identity;

  // The handler; install it as a stream_body fallback route (Install).
  http::ServerResponse ServeHTTP(http::ServerRequest& request);
  // Routes every request of the HTTP server to ServeHTTP.
  void Install(http::Server& server);

  bool validKey(std::string_view key) const;
  const std::string& Key() const { return key_; }

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // For tests: the clock the message bridge's limit reads. Set before
  // serving.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  friend Result<std::unique_ptr<Server>> New(std::string, std::shared_ptr<background::Upstream>,
                                             bool);
  Server() = default;

  http::ServerResponse signIn(const http::ServerRequest& r, std::string_view key);
  http::ServerResponse forward(http::ServerRequest& r, std::string_view path);
  http::ServerResponse frame(http::ServerRequest& r, std::string_view path);
  http::ServerResponse message(http::ServerRequest& r, std::string_view path);
  http::ServerResponse serveStatic(const http::ServerRequest& r, std::string_view path);
  http::ServerResponse unavailable(const Context& ctx, const Error& err);
  Error follow(const Context& ctx);
  Error toDaemon(const http::ServerRequest& in, http::ProxyRequest& out);
  // The frames proxy's options: the artifact's files from the daemon, with
  // the /api proxy's blocking and error rules.
  http::ReverseProxyOptions framesProxy(const http::ReverseProxyOptions& api);

  std::unique_ptr<http::ReverseProxy> proxy_;
  std::unique_ptr<http::ReverseProxy> frames_;
  std::shared_ptr<background::Upstream> upstream_;
  std::string dist_;
  std::string key_;
  guard messages_;
  Clock clock_;
  bool noAuth_ = false;
};

// Builds the handler over the web client directory (which must hold
// index.html) and the daemon; without noAuth it loads or creates web-key.
Result<std::unique_ptr<Server>> New(std::string dist,
                                    std::shared_ptr<background::Upstream> upstream, bool noAuth);

// "web-key" in the home directory.
std::string KeyPath();
// The sign-in key of web-key, created once when it is missing.
Result<std::string> loadSignInKey(const std::string& path);

// The start page with the gateway's marker tag, and its content policy.
std::string gatewayPage(std::string_view page);
std::string appPolicy(std::string_view page);

// The HTTP server's options for a gateway listener: a 10 s limit on reading
// a request head and on reading a message's body, heads large enough for a
// browser's cookies.
http::ServerOptions ListenerOptions();
// The route a gateway listener answers everything through: bodies read by
// the handler as they arrive (and forwarded so), except a message to the
// bridge, which the listener reads whole before the handler takes a
// thread, so that one trickling in holds no thread.
http::RouteOptions ListenerRoute();

// Plain-text and JSON refusals as the gateway writes them.
http::ServerResponse plainError(int status, std::string_view message);
http::ServerResponse writeError(int status, std::string_view code, std::string_view detail);

// A decoded path in its standard escaped form.
std::string escapePath(std::string_view path);
// Whether a path as sent is already in that form with nothing escaped (so
// decoding and escaping it again gives it back unchanged).
bool sentAsEscaped(std::string_view path);

// path, then "?" and the raw query when there is one: a proxied target.
std::string withQuery(std::string path, std::string_view raw_query);

// A forwarded body (/api, frames) streams at the browser's pace for as long
// as it takes: memory stays bounded by the proxy's buffer, and the browser
// going away ends it.
void unlimitedBody(http::ServerRequest& r);

// Whether a decoded path equals its cleaned form (no "." or ".." segment, no
// doubled slash, no trailing slash unless keepTrailing).
bool cleanPath(std::string_view path, bool keepTrailing = false);

// The static client's answer for a clean file path that is not "/" and not
// an index.html (detail::resolveStatic's kFile; no cache header of its own):
// the file, or a redirect to the directory's name with a final slash.
http::ServerResponse serveFile(const std::string& dist, const http::ServerRequest& r,
                               std::string_view path);
// A byte content served with conditionals, ranges and HEAD.
http::ServerResponse serveContent(const http::ServerRequest& r, std::string content,
                                  std::string_view content_type, std::string_view etag,
                                  std::string_view last_modified);

}  // namespace veltra::gateway
