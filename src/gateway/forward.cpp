// /api forwarding to the daemon, artifact frames and the message bridge.
#include <fmt/format.h>

#include "gateway/detail/request_head.hpp"
#include "gateway/server.hpp"
#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/uuid.hpp"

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

// A forwarded body streams at the browser's pace for as long as it takes:
// memory stays bounded by the proxy's buffer, and the browser going away
// ends it.
void unlimitedBody(http::ServerRequest& r) {
  if (r.body_reader) r.body_reader->SetReadTimeout(std::chrono::milliseconds::zero());
}

http::ServerResponse originForbidden() {
  return writeError(403, "origin_forbidden", "origin is not allowed");
}

}  // namespace

Error Server::follow(const Context& ctx) {
  auto [limited, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
  Error err = upstream_->Follow(limited);
  cancel();
  return err;
}

Error Server::toDaemon(const http::ServerRequest&, http::ProxyRequest& out) {
  const auto snapshot = upstream_->Snapshot();
  if (snapshot.Port <= 0 || snapshot.Port > 65535) return veltra::New("no daemon port");
  out.host = "127.0.0.1";
  out.port = static_cast<uint16_t>(snapshot.Port);
  std::erase_if(out.headers, [](const http::HeaderField& f) {
    return EqualFoldASCII(f.name, "origin") || EqualFoldASCII(f.name, "cookie") ||
           EqualFoldASCII(f.name, "referer") || EqualFoldASCII(f.name, "authorization");
  });
  out.headers.push_back({"Authorization", "Bearer " + snapshot.Token});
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

http::ServerResponse Server::frame(http::ServerRequest& r, std::string_view path) {
  if (!cleanPath(path, true) || path.size() <= 7) return plainError(404, "404 page not found");
  if (r.method == "POST" && path.ends_with("/.veltra/message")) return message(r, path);
  if (r.method == "GET" || r.method == "HEAD" ||
      (r.method == "POST" &&
       (path.ends_with("/.veltra/state") || path.ends_with("/.veltra/errors")))) {
    unlimitedBody(r);
    return frames_->Serve(r);
  }
  http::ServerResponse out;
  out.status = 405;
  return out;
}

std::string guard::admit(const std::string& id, std::chrono::steady_clock::time_point now) {
  std::scoped_lock lock(mu_);
  auto& times = sent_[id];
  std::erase_if(times, [&](auto t) { return now - t >= std::chrono::seconds(60); });
  if (times.size() >= 5) {
    return "held: this page sent several messages by itself; open it beside the chat to send more";
  }
  times.push_back(now);
  return "";
}

http::ServerResponse Server::message(http::ServerRequest& r, std::string_view path) {
  const auto notFound = [] { return writeError(404, "not_found", "no such artifact"); };
  std::vector<std::string_view> parts;
  std::string_view rest = path.substr(7);
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos;
       rest.remove_prefix(slash + 1)) {
    parts.push_back(rest.substr(0, slash));
  }
  parts.push_back(rest);
  if (parts.size() != 4 || parts[0].find('.') == std::string_view::npos) return notFound();
  int64_t version = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9' || version > (int64_t{1} << 40)) return notFound();
    version = version * 10 + (c - '0');
  }
  if (parts[1].empty() || version <= 0) return notFound();
  const std::string id(parts[0].substr(0, parts[0].find('.')));
  // An empty identifier names no artifact (it would ask for the list).
  if (id.empty()) return notFound();
  const std::string_view key = parts[0].substr(parts[0].find('.') + 1);

  // At most 65536 bytes of the body are read, whatever its Content-Type. A
  // body that could not be read whole within that is never taken for a
  // message (what came of it may parse).
  std::string body;
  if (r.body_reader) {
    while (body.size() <= 65536) {
      auto piece = r.body_reader->Read();
      if (!piece.ok()) return writeError(400, "invalid", "a message is JSON with text");
      if (piece->empty()) break;
      body += *piece;
    }
  }
  body.resize(std::min<size_t>(body.size(), 65536));
  std::string text;
  {
    auto doc = json::Parse(body);
    if (doc.ok() && doc->Root().IsObject()) {
      auto t = doc->Root().Find("text");
      if (t && t->IsString()) {
        if (auto v = t->GetString(); v.ok()) text = std::move(v).value();
      }
    }
  }
  if (TrimSpace(text).empty()) return writeError(400, "invalid", "a message is JSON with text");

  const auto snapshot = upstream_->Snapshot();
  http::Client client;
  auto call = [&](std::string method, std::string daemonPath, std::string payload) {
    http::Request req;
    req.method = std::move(method);
    req.url = fmt::format("http://127.0.0.1:{}{}", snapshot.Port, daemonPath);
    req.SetHeader("Authorization", "Bearer " + snapshot.Token);
    req.SetHeader("Accept", "application/json");
    if (!payload.empty()) req.SetHeader("Content-Type", "application/json");
    req.body = std::move(payload);
    return client.Do(r.context, req);
  };
  auto record = call("GET", "/extensions/artifacts/items/" + escapePath(id), "");
  if (!record.ok()) return unavailable(r.context, record.error());
  if (record->status != 200) return notFound();
  auto doc = json::Parse(record->body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return unavailable(
        r.context, doc.ok() ? veltra::New("the artifact record is not an object") : doc.error());
  }
  auto member = [&](std::string_view name) -> std::string {
    auto v = doc->Root().Find(name);
    if (!v || !v->IsString()) return {};
    auto text = v->GetString();
    return text.ok() ? std::move(text).value() : std::string();
  };
  if (!sys::ConstantTimeEqual(key, member("key"))) return notFound();
  auto deleted = doc->Root().Find("session_deleted");
  if (deleted && deleted->IsBool() && deleted->AsBool()) {
    return writeError(410, "session_deleted", "the chat this artifact came from is gone");
  }
  if (std::string held = messages_.admit(id, clock_ ? clock_() : std::chrono::steady_clock::now());
      !held.empty()) {
    return writeError(429, "held", held);
  }
  const std::string input = sys::NewUUIDv7();
  std::string payload = "{\"kind\":\"message\",\"text\":";
  json::AppendQuotedString(payload, fmt::format("From the artifact \u201c{}\u201d (v{}):\n\n{}",
                                                member("title"), version, text));
  payload += "}";
  std::string sessionPath = member("session_id");
  for (char c : sessionPath) {
    if (c == '/') return notFound();
  }
  auto sent = call("PUT", "/sessions/" + escapePath(sessionPath) + "/inputs/" + input, payload);
  if (!sent.ok()) return unavailable(r.context, sent.error());
  if (sent->status != 202) {
    return writeError(502, "not_sent",
                      fmt::format("the daemon refused the message ({})", sent->status));
  }
  http::ServerResponse ok;
  ok.status = 204;
  return ok;
}

}  // namespace veltra::gateway
