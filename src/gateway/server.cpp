// The request order of the gateway's handler, sign-in, the start page and
// static dispatch, and the building of its two reverse proxies (the frames
// proxy's hooks are built with the rest of the frame answer, frames.cpp).
#include "gateway/server.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "gateway/detail/frames.hpp"
#include "gateway/detail/request_head.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::gateway {

namespace {

bool forwardedHeader(const http::Headers& headers) {
  for (const auto& f : headers) {
    if (http::ForwardingHeader(f.name)) return true;
  }
  return false;
}

}  // namespace

std::string withQuery(std::string path, std::string_view raw_query) {
  if (!raw_query.empty()) path.append("?").append(raw_query);
  return path;
}

http::ServerResponse plainError(int status, std::string_view message) {
  return http::ServerResponse::PlainError(status, message);
}

http::ServerResponse writeError(int status, std::string_view code, std::string_view detail) {
  std::string body = "{\"error\":{\"code\":";
  json::AppendQuotedString(body, code);
  body += ",\"detail\":";
  json::AppendQuotedString(body, detail);
  body += "}}\n";
  return http::ServerResponse::Json(status, std::move(body));
}

http::ServerOptions ListenerOptions() {
  http::ServerOptions o;
  o.idle_timeout = std::chrono::seconds(10);  // the head-read limit
  o.read_timeout = std::chrono::seconds(10);  // a message's whole body
  o.max_header_bytes = 1 << 20;
  return o;
}

http::RouteOptions ListenerRoute() {
  http::RouteOptions options;
  options.stream_body = true;
  options.read_ahead = [](const http::ServerRequest& r) -> std::optional<uint64_t> {
    if (r.method != "POST") return std::nullopt;
    std::string path;
    if (!PercentDecode(r.path, false, path) || !detail::isFramePath(path) ||
        !path.ends_with("/.veltra/message")) {
      return std::nullopt;
    }
    // One byte past what the bridge takes tells it the body goes on.
    return detail::kMessageBytes + 1;
  };
  return options;
}

void Server::Install(http::Server& server) {
  http::RouteOptions options = ListenerRoute();
  // /api requests are checked and relayed on the I/O thread: nothing on that
  // path blocks, and a handler thread would only add a hand-off.
  options.quick = [this](http::ServerRequest& r) -> std::optional<http::ServerResponse> {
    if (r.path != "/api" && !r.path.starts_with("/api/")) return std::nullopt;
    return ServeHTTP(r);
  };
  server.Fallback([this](http::ServerRequest& r) { return ServeHTTP(r); }, options);
}

bool Server::validKey(std::string_view key) const {
  return !key_.empty() && sys::ConstantTimeEqual(key, key_);
}

http::ServerResponse Server::ServeHTTP(http::ServerRequest& r) {
  // Most paths have nothing to decode: they are read in place, and only
  // one with an escape is decoded into a copy.
  std::string decoded;
  std::string_view path = r.path;
  if (path.find('%') != std::string_view::npos) {
    if (!PercentDecode(r.path, false, decoded)) return plainError(400, "400 bad request");
    path = decoded;
  }
  // A NUL never names anything here, and is never forwarded.
  if (path.find('\0') != std::string_view::npos) return plainError(404, "404 page not found");

  // 1. Only this exact path skips the host, network and sign-in checks.
  if (path == "/.veltra/gateway") {
    if (!Identity) return plainError(404, "404 page not found");
    return Identity->ServeHTTP(r);
  }
  auto answer = [&]() -> http::ServerResponse {
    if (!Access->allowed(r.Header("Host"))) {
      return plainError(421, "veltra web does not answer on this name");
    }
    if (!Access->client(r.remote_address)) {
      return plainError(403, "veltra web does not serve this network; allow it with --allow");
    }
    if (noAuth_ && !Access->Public() && forwardedHeader(r.headers)) {
      return plainError(403,
                        "veltra web is open without sign-in for this computer only, and this "
                        "request came through a proxy; restart it with --public-url <the proxy's "
                        "address>");
    }
    if (!key_.empty() && path == "/") {
      if (auto key = r.Query("key"); key && !key->empty()) return signIn(r, *key);
    }
    if (detail::isFramePath(path)) return frame(r, path);
    if (path == "/api" || path.starts_with("/api/")) return forward(r, path);
    return serveStatic(r, path);
  };
  http::ServerResponse out = answer();
  if (detail::isFramePath(path)) detail::setSandboxHeaders(out.headers);
  return out;
}

http::ServerResponse Server::signIn(const http::ServerRequest& r, std::string_view key) {
  if (!validKey(key)) {
    return plainError(403, "this launch link is from another veltra web; open the link it printed");
  }
  http::ServerResponse out;
  out.status = 303;
  out.SetHeader("Location", "/");
  std::string cookie =
      "veltra_web=" + key_ + "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict";
  if (Access->secure(r)) cookie += "; Secure";
  out.SetHeader("Set-Cookie", std::move(cookie));
  return out;
}

http::ServerResponse Server::serveStatic(const http::ServerRequest& r, std::string_view path) {
  const bool asset = path.starts_with("/assets/");
  http::ServerResponse out;
  if (path == "/") {
    auto page = sys::ReadFileLimited(dist_ + "/index.html", size_t{64} << 20);
    if (!page.ok()) {
      out = sys::ErrnoOf(page.error()) == ENOENT ? plainError(404, "404 page not found")
                                                 : plainError(500, "could not read the web client");
    } else {
      std::string served = gatewayPage(*page);
      std::string etag = "\"" + sys::Sha256Hex(served) + "\"";
      std::string policy = appPolicy(served);
      out = serveContent(r, std::move(served), "text/html; charset=utf-8", etag, "");
      out.SetHeader("Content-Security-Policy", std::move(policy));
    }
  } else if (auto target = detail::resolveStatic(path);
             target.kind == detail::staticTarget::kFile) {
    out = serveFile(dist_, r, target.value);
  } else if (target.kind == detail::staticTarget::kRedirect) {
    out.status = 301;
    out.SetHeader("Location", std::move(target.value));
  } else {
    out = plainError(404, "404 page not found");
  }
  // An error is never cached for a year, not even under /assets/.
  const bool cacheable = asset && (out.status == 200 || out.status == 206 || out.status == 304);
  http::SetHeader(out.headers, "Cache-Control",
                  cacheable ? "public, max-age=31536000, immutable" : "no-cache");
  return out;
}

Result<std::unique_ptr<Server>> New(std::string dist,
                                    std::shared_ptr<background::Upstream> upstream, bool noAuth) {
  {
    auto fd = sys::OpenNoBlock(dist + "/index.html", O_RDONLY);
    if (!fd.ok()) {
      return Errorf(
          "the web client is not built ({} has no index.html); run npm ci && npm run build in "
          "web/",
          dist);
    }
  }
  std::unique_ptr<Server> s(new Server());
  s->Access =
      std::make_shared<background::Access>(std::vector<std::string>{"127.0.0.1", "localhost"});
  s->upstream_ = std::move(upstream);
  s->dist_ = std::move(dist);
  s->noAuth_ = noAuth;
  if (!noAuth) {
    auto key = loadSignInKey(KeyPath());
    if (!key.ok()) return key.error();
    s->key_ = std::move(key).value();
  }
  Server* self = s.get();
  http::ReverseProxyOptions api;
  api.rewrite = [self](const http::ServerRequest& in, http::ProxyRequest& out) {
    if (Error err = self->toDaemon(in, out)) return err;
    // The target is written over the one the connection's room holds, so
    // that its string is kept from request to request.
    if (sentAsEscaped(in.path)) {
      // Nothing to decode, and nothing to escape again: it goes as sent.
      const std::string_view rest = std::string_view(in.path).substr(4);  // "/api"
      out.target.assign(rest.empty() ? std::string_view("/") : rest);
    } else {
      std::string path;
      PercentDecode(in.path, false, path);
      const std::string_view rest = std::string_view(path).substr(4);  // "/api"
      out.target.assign(escapePath(rest.empty() ? std::string_view("/") : rest));
    }
    if (!in.raw_query.empty()) out.target.append("?").append(in.raw_query);
    return Error();
  };
  api.observe = [self](const http::ServerRequest& in, int status, http::Headers&) {
    if (status == 401) static_cast<void>(self->follow(in.context));
  };
  // Only the re-finding after a 401 waits (for the daemon's discovery).
  api.observe_blocks = [](int status) { return status == 401; };
  api.on_error = [self](const http::ServerRequest& in, const Error& err) {
    if (in.context.Done()) return http::ServerResponse::Drop();
    return self->unavailable(in.context, err);
  };
  // Built before the /api options are handed over: frames share their error
  // and blocking rules.
  http::ReverseProxyOptions frames = s->framesProxy(api);
  s->proxy_ = std::make_unique<http::ReverseProxy>(std::move(api));
  s->frames_ = std::make_unique<http::ReverseProxy>(std::move(frames));
  return s;
}

}  // namespace veltra::gateway
