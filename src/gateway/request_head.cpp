// Cookies, conditionals, ranges and paths as the gateway reads them.
#include "gateway/detail/request_head.hpp"

#include <fmt/format.h>

#include "gateway/server.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"

namespace veltra::gateway {

namespace {

// "%" is not in the kept set, so a path given to escapePath must be unescaped; an escape already
// in it would be escaped again.
bool keptInPath(unsigned char c) {
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kKeep.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Works byte by byte: "/a b%" becomes "/a%20b%25", and a two-byte UTF-8 letter becomes two
// escapes.
std::string escapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (keptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// True exactly when escapePath would return the path unchanged, found without building the copy.
bool sentAsEscaped(std::string_view path) {
  for (unsigned char c : path) {
    if (!keptInPath(c)) return false;
  }
  return true;
}

namespace {

// Whether every segment after the leading "/" is neither empty nor "." nor
// ".." (a last empty one, a trailing "/", allowed when keepTrailing): such
// a path is clean as it is, and most are, so the cleaned copy is made only
// for the rest.
bool plainlyClean(std::string_view path, bool keepTrailing) {
  // The caller has checked the leading "/", without which this would drop a real character or
  // throw on an empty path. For "/a//b" the segments are "a" and then "", which fails.
  std::string_view rest = path.substr(1);
  if (rest.empty()) return true;  // "/"
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
      return !segment.empty() && segment != "." && segment != "..";
    }
    if (segment.empty() || segment == "." || segment == "..") return false;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) return keepTrailing;
  }
}

}  // namespace

// Tests the path without changing it: "/a/../b" is refused because its cleaned form differs.
bool cleanPath(std::string_view path, bool keepTrailing) {
  if (path.empty() || path.front() != '/') return false;
  if (plainlyClean(path, keepTrailing)) return true;
  std::string cleaned = sys::CleanPath(path);
  if (keepTrailing && path.size() > 1 && path.back() == '/' && cleaned != "/") cleaned += "/";
  return cleaned == path;
}

namespace detail {

// The result points into the headers and lives no longer than they do. Header names match in any
// case, cookie names exactly. The split is at the first "=", so looking up b in "a=1; b=x=y" gives
// "x=y".
std::optional<std::string_view> firstCookie(const http::Headers& headers, std::string_view name) {
  for (const auto& f : headers) {
    if (!EqualFoldASCII(f.name, "cookie")) continue;
    std::string_view rest = f.value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view item = TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
    }
  }
  return std::nullopt;
}

// Compares weakly, with "W/" dropped on both sides, so a weak and a strong tag with the same text
// match. "*" matches whenever there is a tag; an empty etag matches nothing.
bool etagMatches(std::string_view list, std::string_view etag) {
  if (TrimSpace(list) == "*") return !etag.empty();
  const std::string_view tag = etag.substr(0, 2) == "W/" ? etag.substr(2) : etag;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (!item.empty() && item == tag) return true;
  }
  return false;
}

std::string httpDate(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The whole text has to fit this one format. On failure out keeps its old value, and timegm reads
// the fields as UTC.
bool parseHTTPDate(std::string_view s, time_t& out) {
  std::tm tm{};
  std::string text(s);
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return false;
  out = timegm(&tm);
  return true;
}

// Both ends of the result are inclusive. With size 1000, "bytes=-200" gives 800 to 999,
// "bytes=900-5000" gives 900 to 999, and "bytes=1000-" is unsatisfiable. Malformed headers and
// lists of several ranges return r as constructed.
byteRange parseRange(std::string_view header, uint64_t size) {
  byteRange r;
  if (header.substr(0, 6) != "bytes=" || header.find(',') != std::string_view::npos) return r;
  std::string_view spec = TrimSpace(header.substr(6));
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return r;
  auto number = [](std::string_view s, uint64_t& v) {
    // Nineteen digits stay below 2^64, about 1.8e19, so the sum cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  uint64_t first = 0, last = 0;
  if (dash == 0) {  // the last n bytes
    uint64_t n = 0;
    if (!number(spec.substr(1), n) || n == 0 || size == 0) return r;
    // Asking for more than there is gives the whole body: n = 200 with size 50 yields 0 to 49. The
    // size check above keeps size - 1 from wrapping.
    first = n >= size ? 0 : size - n;
    last = size - 1;
  } else {
    if (!number(spec.substr(0, dash), first)) return r;
    if (dash + 1 < spec.size()) {
      if (!number(spec.substr(dash + 1), last) || last < first) return r;
    } else {
      last = size == 0 ? 0 : size - 1;
    }
    if (first >= size) {
      r.kind = byteRange::kUnsatisfiable;
      return r;
    }
    if (last >= size) last = size - 1;
  }
  r.kind = byteRange::kSatisfiable;
  r.first = first;
  r.last = last;
  return r;
}

staticTarget resolveStatic(std::string_view path) {
  if (path == "/") return {staticTarget::kStartPage, ""};
  // A trailing slash is never clean, so no directory is ever listed.
  if (!cleanPath(path)) return {staticTarget::kNotFound, ""};
  // A clean path starts with "/", so rfind finds a slash. The test looks at the last segment
  // alone, so index.html is redirected in a subdirectory too.
  if (path.substr(path.rfind('/') + 1) == "index.html") return {staticTarget::kRedirect, "./"};
  return {staticTarget::kFile, std::string(path)};
}

}  // namespace detail
}  // namespace veltra::gateway
