// The static browser client: files from the built directory with their
// content types, RFC 9110 conditionals (ETag, Last-Modified), single byte
// ranges and HEAD, and the directory redirects. No directory is listed.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "gateway/server.hpp"
#include "platform/strings.hpp"
#include "platform/sys/files.hpp"

namespace veltra::gateway {

namespace {

std::string_view contentType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  for (const auto& [ext, type] : kTypes) {
    if (EqualFoldASCII(path.substr(dot), ext)) return type;
  }
  return "application/octet-stream";
}

std::string httpDate(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool parseHttpDate(std::string_view s, time_t& out) {
  std::tm tm{};
  std::string text(s);
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return false;
  out = timegm(&tm);
  return true;
}

// Whether an If-None-Match list names the tag (weak comparison).
bool etagMatches(std::string_view list, std::string_view etag) {
  if (TrimSpace(list) == "*") return !etag.empty();
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    std::string_view tag = etag.substr(0, 2) == "W/" ? etag.substr(2) : etag;
    if (!item.empty() && item == tag) return true;
  }
  return false;
}

http::ServerResponse redirect(std::string location) {
  http::ServerResponse r;
  r.status = 301;
  r.SetHeader("Location", std::move(location));
  return r;
}

}  // namespace

bool cleanPath(std::string_view path, bool keepTrailing) {
  if (path.empty() || path.front() != '/') return false;
  std::string cleaned = sys::CleanPath(path);
  if (keepTrailing && path.size() > 1 && path.back() == '/' && cleaned != "/") cleaned += "/";
  return cleaned == path;
}

http::ServerResponse serveContent(const http::ServerRequest& r, std::string content,
                                  std::string_view content_type, std::string_view etag,
                                  std::string_view last_modified) {
  http::Headers headers;
  if (!etag.empty()) headers.push_back({"ETag", std::string(etag)});
  if (!last_modified.empty()) headers.push_back({"Last-Modified", std::string(last_modified)});
  auto notModified = [&] {
    http::ServerResponse n;
    n.status = 304;
    n.headers = headers;
    return n;
  };
  const bool getOrHead = r.method == "GET" || r.method == "HEAD";
  if (std::string_view inm = r.Header("If-None-Match"); !inm.empty()) {
    if (etagMatches(inm, etag)) {
      if (getOrHead) return notModified();
      return plainError(412, "412 precondition failed");
    }
  } else if (std::string_view ims = r.Header("If-Modified-Since"); !ims.empty() && getOrHead) {
    time_t since = 0, modified = 0;
    if (parseHttpDate(ims, since) && parseHttpDate(last_modified, modified) && modified <= since) {
      return notModified();
    }
  }
  http::ServerResponse out;
  out.headers = headers;
  out.SetHeader("Content-Type", std::string(content_type));
  out.SetHeader("Accept-Ranges", "bytes");
  std::string_view range = r.Header("Range");
  // If-Range: a range only for the same representation.
  if (std::string_view ir = r.Header("If-Range");
      !ir.empty() && ir != etag && ir != last_modified) {
    range = {};
  }
  if (getOrHead && range.substr(0, 6) == "bytes=" && range.find(',') == std::string_view::npos) {
    std::string_view spec = TrimSpace(range.substr(6));
    const size_t dash = spec.find('-');
    const uint64_t size = content.size();
    uint64_t first = 0, last = 0;
    bool ok = dash != std::string_view::npos;
    auto number = [](std::string_view s, uint64_t& v) {
      if (s.empty() || s.size() > 19) return false;
      v = 0;
      for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      return true;
    };
    if (ok && dash == 0) {  // the last n bytes
      uint64_t n = 0;
      ok = number(spec.substr(1), n) && n > 0;
      if (ok) {
        first = n >= size ? 0 : size - n;
        last = size - 1;
        ok = size > 0;
      }
    } else if (ok) {
      ok = number(spec.substr(0, dash), first);
      if (ok && dash + 1 < spec.size()) {
        ok = number(spec.substr(dash + 1), last) && last >= first;
      } else {
        last = size - 1;
      }
      if (ok && first >= size) {
        http::ServerResponse bad = plainError(416, "invalid range: failed to overlap");
        bad.SetHeader("Content-Range", fmt::format("bytes */{}", size));
        return bad;
      }
      if (ok && last >= size) last = size - 1;
    }
    if (ok) {
      out.status = 206;
      out.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size));
      out.body = content.substr(first, last - first + 1);
      return out;
    }
  }
  out.status = 200;
  out.body = std::move(content);
  return out;
}

http::ServerResponse serveFile(const std::string& dist, const http::ServerRequest& r,
                               std::string_view path) {
  const std::string_view base = path.substr(path.rfind('/') + 1);
  if (base == "index.html") return redirect("./");
  const std::string full = dist + std::string(path);
  auto fd = sys::OpenNoBlock(full, O_RDONLY);
  if (!fd.ok()) return plainError(404, "404 page not found");
  struct stat st {};
  if (fstat(fd->get(), &st) != 0) return plainError(404, "404 page not found");
  if (S_ISDIR(st.st_mode)) return redirect(std::string(base) + "/");
  if (!S_ISREG(st.st_mode)) return plainError(404, "404 page not found");
  auto content = sys::ReadFileLimited(full, size_t{1} << 30);
  if (!content.ok()) return plainError(500, "500 internal server error");
  return serveContent(r, std::move(content).value(), contentType(path), "", httpDate(st.st_mtime));
}

}  // namespace veltra::gateway
