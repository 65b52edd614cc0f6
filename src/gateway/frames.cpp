// The answer to a frame request, built in one place: the sandbox headers
// that every answer under /frame/ carries, the frames proxy's hooks (the
// artifact's files from the daemon, its own sandbox headers dropped), the
// frame handling, and the message bridge from an artifact to its chat with
// its per-artifact limit.
#include <fmt/format.h>

#include "gateway/detail/frames.hpp"
#include "gateway/server.hpp"
#include "platform/http/client.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "platform/sys/uuid.hpp"

namespace veltra::gateway {

namespace {

// The sandbox value leaves out allow-same-origin, so the browser gives the page an opaque origin
// and its scripts cannot read the gateway's cookies or storage. The page's own fetches then count
// as cross-origin, which is why the wildcard Access-Control-Allow-Origin and the cross-origin
// resource policy belong with it. A row added here is both set by setSandboxHeaders and stripped
// by framesProxy.
constexpr std::pair<std::string_view, std::string_view> kSandboxHeaders[] = {
    {"Content-Security-Policy",
     "sandbox allow-scripts allow-forms allow-popups allow-popups-to-escape-sandbox allow-modals "
     "allow-downloads allow-pointer-lock"},
    {"Access-Control-Allow-Origin", "*"},
    {"Cross-Origin-Resource-Policy", "cross-origin"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
};

}  // namespace

namespace detail {

bool isFramePath(std::string_view p) { return p.starts_with("/frame/"); }

void setSandboxHeaders(http::Headers& headers) {
  for (const auto& [name, value] : kSandboxHeaders) http::SetHeader(headers, name, value);
}

}  // namespace detail

http::ReverseProxyOptions Server::framesProxy(const http::ReverseProxyOptions& api) {
  // The hooks hold this raw pointer, so the Server must outlive the options returned here.
  Server* self = this;
  http::ReverseProxyOptions frames;
  frames.rewrite = [self](const http::ServerRequest& in, http::ProxyRequest& out) {
    if (Error err = self->toDaemon(in, out)) return err;
    // The target is assigned after toDaemon has succeeded, so it stands whatever toDaemon put
    // there. The /frame/ prefix is kept: /frame/a.k/3/x goes out as
    // /extensions/artifacts/frame/a.k/3/x, with the query appended.
    std::string path;
    PercentDecode(in.path, false, path);
    out.target = withQuery("/extensions/artifacts" + escapePath(path), in.raw_query);
    return Error();
  };
  frames.observe = [self](const http::ServerRequest& in, int status, http::Headers& headers) {
    for (const auto& sandbox : kSandboxHeaders) {
      const std::string_view name = sandbox.first;
      // Header names ignore case, so the match does too, and repeated fields all go. A daemon copy
      // left beside the gateway's own would give two values, and browsers reject an answer with
      // two Access-Control-Allow-Origin values.
      std::erase_if(headers,
                    [&](const http::HeaderField& f) { return EqualFoldASCII(f.name, name); });
    }
    if (status == 401) static_cast<void>(self->follow(in.context));
  };
  // Frames share the /api proxy's error and blocking rules.
  frames.observe_blocks = api.observe_blocks;
  frames.on_error = api.on_error;
  return frames;
}

// Expects a path that isFramePath accepted: the 7 compared here is the length of "/frame/", so a
// bare prefix gets 404. Messages are taken out before the proxy branch because the gateway answers
// them itself. The other POSTs that go through end in state or errors; any other method or POST
// gets a 405.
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

// Sliding window of five messages in 60 seconds for each id; returns an empty string to admit, or
// the reason to hold. With sends at 0, 10, 20, 30 and 40 seconds, one at 50 is held, and one at 60
// passes because the first entry is then exactly 60 seconds old and dropped. Held attempts are not
// recorded, so retrying does not prolong the wait.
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
  // Drops "/frame/" and splits the rest: abc.k1/3/.veltra/message gives the id and key, the
  // version, and two fixed parts. frame has already checked the ending, so a count of four is
  // enough to place the first two. The parts are views into path.
  std::string_view rest = path.substr(7);
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos;
       rest.remove_prefix(slash + 1)) {
    parts.push_back(rest.substr(0, slash));
  }
  parts.push_back(rest);
  if (parts.size() != 4 || parts[0].find('.') == std::string_view::npos) return notFound();
  int64_t version = 0;
  for (char c : parts[1]) {
    // The limit is tested before multiplying, so version can reach at most 2^40 * 10 + 9, which
    // fits in 64 bits. Digits build up from the left: "12" gives 1, then 12.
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
    while (body.size() <= detail::kMessageBytes) {
      auto piece = r.body_reader->Read();
      if (!piece.ok()) return writeError(400, "invalid", "a message is JSON with text");
      if (piece->empty()) break;
      body += *piece;
    }
  }
  body.resize(std::min<size_t>(body.size(), detail::kMessageBytes));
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

  // One snapshot serves both calls below, so they use the same daemon port and token.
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
  // Tested after the key, so a caller with a wrong key gets the plain 404 and does not learn that
  // the chat is gone.
  auto deleted = doc->Root().Find("session_deleted");
  if (deleted && deleted->IsBool() && deleted->AsBool()) {
    return writeError(410, "session_deleted", "the chat this artifact came from is gone");
  }
  // Admission comes after the checks above, so requests refused there use up none of the five
  // places. A message the daemon refuses later has already been counted.
  if (std::string held = messages_.admit(id, clock_ ? clock_() : std::chrono::steady_clock::now());
      !held.empty()) {
    return writeError(429, "held", held);
  }
  // A new identifier for each request makes a repeated POST a second input, not a repeat of the
  // first.
  const std::string input = sys::NewUUIDv7();
  std::string payload = "{\"kind\":\"message\",\"text\":";
  // The text is passed as a format argument, so braces in it stay literal. Title "Chart", version
  // 3 and text "hi" give a first line naming the artifact and v3, an empty line, then "hi".
  json::AppendQuotedString(payload, fmt::format("From the artifact \u201c{}\u201d (v{}):\n\n{}",
                                                member("title"), version, text));
  payload += "}";
  std::string sessionPath = member("session_id");
  for (char c : sessionPath) {
    if (c == '/') return notFound();
  }
  auto sent = call("PUT", "/sessions/" + escapePath(sessionPath) + "/inputs/" + input, payload);
  if (!sent.ok()) return unavailable(r.context, sent.error());
  // 202 is the one status taken as success; even a 200 is reported as 502 with its number.
  if (sent->status != 202) {
    return writeError(502, "not_sent",
                      fmt::format("the daemon refused the message ({})", sent->status));
  }
  http::ServerResponse ok;
  ok.status = 204;
  return ok;
}

}  // namespace veltra::gateway
