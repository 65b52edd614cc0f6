// The static browser client: files from the built directory with their
// content types, RFC 9110 conditionals (ETag, Last-Modified), single byte
// ranges and HEAD, and the directory redirects. No directory is listed.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "gateway/detail/request_head.hpp"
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

http::ServerResponse redirect(std::string location) {
  http::ServerResponse r;
  r.status = 301;
  r.SetHeader("Location", std::move(location));
  return r;
}

}  // namespace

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
    if (detail::etagMatches(inm, etag)) {
      if (getOrHead) return notModified();
      return plainError(412, "412 precondition failed");
    }
  } else if (std::string_view ims = r.Header("If-Modified-Since"); !ims.empty() && getOrHead) {
    time_t since = 0, modified = 0;
    if (detail::parseHTTPDate(ims, since) && detail::parseHTTPDate(last_modified, modified) &&
        modified <= since) {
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
  if (getOrHead) {
    const auto want = detail::parseRange(range, content.size());
    if (want.kind == detail::byteRange::kUnsatisfiable) {
      http::ServerResponse bad = plainError(416, "invalid range: failed to overlap");
      bad.SetHeader("Content-Range", fmt::format("bytes */{}", content.size()));
      return bad;
    }
    if (want.kind == detail::byteRange::kSatisfiable) {
      out.status = 206;
      out.SetHeader("Content-Range",
                    fmt::format("bytes {}-{}/{}", want.first, want.last, content.size()));
      out.body = content.substr(want.first, want.last - want.first + 1);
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
  const std::string full = dist + std::string(path);
  auto fd = sys::OpenNoBlock(full, O_RDONLY);
  if (!fd.ok()) return plainError(404, "404 page not found");
  struct stat st {};
  if (fstat(fd->get(), &st) != 0) return plainError(404, "404 page not found");
  if (S_ISDIR(st.st_mode)) return redirect(std::string(base) + "/");
  if (!S_ISREG(st.st_mode)) return plainError(404, "404 page not found");
  auto content = sys::ReadFileLimited(full, size_t{1} << 30);
  if (!content.ok()) return plainError(500, "500 internal server error");
  return serveContent(r, std::move(content).value(), contentType(path), "",
                      detail::httpDate(st.st_mtime));
}

}  // namespace veltra::gateway
