// The server's routing: route patterns with {name} segments, percent-decoded
// parameters and queries, and the reply constructors (problem replies among
// them). Nothing here touches a socket.
#include "platform/http/server.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/detail/server_routing.hpp"
#include "platform/http/status.hpp"
#include "platform/json/writer.hpp"
#include "platform/strings.hpp"

namespace veltra::http {

namespace {

// Appends one pair for each non-empty part, in the order received and with repeated names kept.
// Splitting comes before decoding, so an encoded "&" or "=" stays inside its key or value.
// "a=1&&b" gives {"a","1"} and {"b",""}: the empty part between the ampersands is skipped, and a
// part without "=" gets an empty value.
void parseQuery(std::string_view raw, std::vector<std::pair<std::string, std::string>>& out) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    // npos has to be tested first: npos + 1 wraps to 0, so the last part would be read again
    // forever.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string key, value;
    // A malformed escape keeps the text as it came rather than losing the pair.
    if (!PercentDecode(part.substr(0, eq), true, key)) key.assign(part.substr(0, eq));
    if (eq != std::string_view::npos) {
      std::string_view v = part.substr(eq + 1);
      if (!PercentDecode(v, true, value)) value.assign(v);
    }
    out.emplace_back(std::move(key), std::move(value));
  }
}

// Splits "/a/b" into {"a","b"}; "/" gives {""}.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    // With no further slash, substr(0, npos) takes the rest. A trailing slash therefore adds an
    // empty last segment: "/a/" gives {"a",""} and does not match the route "/a". The views point
    // into the caller's string, which must outlive them.
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Compares segments still percent-encoded, so a literal "a" does not match "%61". A parameter
// takes any one segment except an empty one: "/users/" does not match "/users/{id}".
bool segmentsMatch(const detail::routeEntry& route, const std::vector<std::string_view>& parts) {
  if (route.segments.size() != parts.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const detail::routeSegment& s = route.segments[i];
    if (s.param ? parts[i].empty() : s.text != parts[i]) return false;
  }
  return true;
}

}  // namespace

// The first pair with the name wins when it is repeated. nullopt means the name is absent, while
// "?a" and "?a=" both give an empty view.
std::optional<std::string_view> ServerRequest::Query(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

// Gives the decoded value that Resolve stored. An unknown name gives an empty view, so a misspelt
// name raises no error.
std::string_view ServerRequest::Param(std::string_view name) const {
  for (const auto& [k, v] : path_params) {
    if (k == name) return v;
  }
  return {};
}

// Gives the segment as it stood in the path: for "a%20b" this is "a%20b" where Param gives "a b".
// Useful when the value goes into another URL, since decoding loses which bytes were escaped.
std::string_view ServerRequest::RawParam(std::string_view name) const {
  for (const auto& [k, v] : raw_path_params) {
    if (k == name) return v;
  }
  return {};
}

ServerResponse ServerResponse::Text(int status, std::string body, std::string_view content_type) {
  ServerResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back(HeaderField{"Content-Type", std::string(content_type)});
  return r;
}

ServerResponse ServerResponse::PlainError(int status, std::string_view message) {
  ServerResponse r = Text(status, std::string(message) + "\n");
  // Keeps a browser from guessing another type, such as HTML, from a message that may repeat
  // request text.
  r.SetHeader("X-Content-Type-Options", "nosniff");
  return r;
}

ServerResponse ServerResponse::Json(int status, std::string body) {
  return Text(status, std::move(body), "application/json");
}

ServerResponse ServerResponse::Problem(int status, std::string_view code, std::string_view detail) {
  std::string body;
  // The fixed text and the six quotes take 34 bytes, which leaves 30 for the title and for
  // escapes. A longer body only makes the string grow.
  body.reserve(64 + code.size() + detail.size());
  body.append("{\"code\":");
  json::AppendQuotedString(body, code);
  body.append(",\"detail\":");
  json::AppendQuotedString(body, detail);
  body.append(",\"title\":");
  // A status without a standard phrase gives an empty title; the member is still written.
  json::AppendQuotedString(body, StatusText(status));
  body.append("}");
  return Text(status, std::move(body), "application/problem+json");
}

ServerResponse ServerResponse::Drop() {
  ServerResponse r;
  r.drop = true;
  return r;
}

// Adds no Content-Type, unlike Text; the caller passes it in headers when one is wanted.
ServerResponse ServerResponse::Stream(StreamFunction fn, int status, Headers headers) {
  ServerResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.stream = std::move(fn);
  return r;
}

// ---------------------------------------------------------------------------

namespace detail {

void routeTable::Add(std::string_view method, std::string_view pattern, Handler handler,
                     RouteOptions options) {
  routeEntry r;
  r.method.assign(method);
  r.handler = std::move(handler);
  r.options = std::move(options);
  // splitPath drops the first byte without looking at it, so the pattern must start with a slash.
  // Any pattern that doesn't is registered as "/".
  if (pattern.empty() || pattern[0] != '/') pattern = "/";
  for (auto part : splitPath(pattern)) {
    routeSegment s;
    // Only a whole segment in braces is a parameter; "v{n}" stays literal text. The literal count
    // lets Resolve rank routes: "/users/{id}" has one, "/users/me" has two.
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      s.param = true;
      s.text.assign(part.substr(1, part.size() - 2));
    } else {
      s.text.assign(part);
      ++r.literals;
    }
    r.segments.push_back(std::move(s));
  }
  routes_.push_back(std::move(r));
}

// Picks the route first and decodes parameters only for that one. Returns the entry to run, or
// nullptr with the reply to send in `problem`; `problem` is left alone on success.
const routeEntry* routeTable::Resolve(ServerRequest& request, ServerResponse& problem) const {
  // A server with only a fallback (a gateway, a proxy) has no path to split.
  if (routes_.empty() && fallback_) return &*fallback_;
  // The path is split while still encoded, so "%2F" cannot create an extra segment. The parts are
  // views into request.path, which must stay unchanged until the parameters are copied.
  const auto parts = splitPath(request.path);
  const routeEntry* route = nullptr;
  std::string allow;  // methods of routes whose path matched
  for (const auto& r : routes_) {
    if (!segmentsMatch(r, parts)) continue;
    if (r.method == request.method) {
      // More literal segments win: for "/users/me", "/users/me" (2) beats "/users/{id}" (1). The
      // strict comparison leaves a tie to the route added first, as with "/a/{x}" and "/{y}/b" for
      // "/a/b".
      if (!route || r.literals > route->literals) route = &r;
    } else if (allow.find(r.method) == std::string::npos) {
      if (!allow.empty()) allow.append(", ");
      allow.append(r.method);
    }
  }
  // The fallback gets only paths that no route matched. A path known under another method is
  // answered with 405 instead.
  if (!route && allow.empty() && fallback_) return &*fallback_;
  if (!route) {
    if (!allow.empty()) {
      problem = ServerResponse::Problem(405, "method_not_allowed",
                                        "this method is not allowed for the resource");
      problem.SetHeader("Allow", std::move(allow));
    } else {
      problem = ServerResponse::Problem(404, "not_found", "no resource at this path");
    }
    return nullptr;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const routeSegment& s = route->segments[i];
    if (!s.param) continue;
    std::string value;
    if (!PercentDecode(parts[i], false, value)) {
      problem = ServerResponse::Problem(400, "bad_request", "malformed percent-encoding");
      return nullptr;
    }
    // A handler that builds a file path or another request from a value
    // must not be walked out of its place by "%2F", "%00" or "..".
    if (value.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      problem =
          ServerResponse::Problem(400, "bad_request", "a path parameter may not hold \"/\" or NUL");
      return nullptr;
    }
    // Tests the decoded value, so "%2e%2e" is refused too. Only the whole value counts; "..a" and
    // "a..b" pass.
    if (value == "." || value == "..") {
      problem = ServerResponse::Problem(400, "bad_request",
                                        "a path parameter may not be \".\" or \"..\"");
      return nullptr;
    }
    request.path_params.emplace_back(s.text, std::move(value));
    request.raw_path_params.emplace_back(s.text, std::string(parts[i]));
  }
  return route;
}

// Replaces an earlier fallback. The entry has no method or segments, and Resolve returns it
// without filling any path parameters.
void routeTable::SetFallback(Handler handler, RouteOptions options) {
  routeEntry r;
  r.handler = std::move(handler);
  r.options = std::move(options);
  fallback_ = std::move(r);
}

// Must run before routeTable::Resolve, which reads request.path. The first "?" is the divider:
// "/a?b=1?c" gives the path "/a" and the raw query "b=1?c". The path stays encoded, and query
// pairs are added to those already in the request.
void splitTarget(ServerRequest& request) {
  std::string_view target = request.target;
  size_t q = target.find('?');
  request.path.assign(target.substr(0, q));
  if (q != std::string_view::npos) {
    request.raw_query.assign(target.substr(q + 1));
    parseQuery(request.raw_query, request.query);
  }
}

}  // namespace detail

}  // namespace veltra::http
