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

namespace {

// The answer to a request for a representation of `size` bytes, its
// conditionals and range applied. For 200 and 206 `first` and `count` say
// which bytes the body is; the caller puts them in.
struct representation {
  http::ServerResponse reply;
  bool hasBody = false;
  uint64_t first = 0;
  uint64_t count = 0;
};

representation answerFor(const http::ServerRequest& r, uint64_t size, std::string_view content_type,
                         std::string_view etag, std::string_view last_modified) {
  representation out;
  http::Headers headers;
  if (!etag.empty()) headers.push_back({"ETag", std::string(etag)});
  if (!last_modified.empty()) headers.push_back({"Last-Modified", std::string(last_modified)});
  auto notModified = [&] {
    out.reply.status = 304;
    out.reply.headers = headers;
    return out;
  };
  const bool getOrHead = r.method == "GET" || r.method == "HEAD";
  if (std::string_view inm = r.Header("If-None-Match"); !inm.empty()) {
    if (detail::etagMatches(inm, etag)) {
      if (getOrHead) return notModified();
      out.reply = plainError(412, "412 precondition failed");
      return out;
    }
  } else if (std::string_view ims = r.Header("If-Modified-Since"); !ims.empty() && getOrHead) {
    time_t since = 0, modified = 0;
    if (detail::parseHTTPDate(ims, since) && detail::parseHTTPDate(last_modified, modified) &&
        modified <= since) {
      return notModified();
    }
  }
  http::ServerResponse& reply = out.reply;
  reply.headers = headers;
  reply.SetHeader("Content-Type", std::string(content_type));
  reply.SetHeader("Accept-Ranges", "bytes");
  std::string_view range = r.Header("Range");
  // If-Range: a range only for the same representation.
  if (std::string_view ir = r.Header("If-Range");
      !ir.empty() && ir != etag && ir != last_modified) {
    range = {};
  }
  out.hasBody = true;
  out.count = size;
  if (getOrHead) {
    const auto want = detail::parseRange(range, size);
    if (want.kind == detail::byteRange::kUnsatisfiable) {
      out.hasBody = false;
      out.count = 0;
      reply = plainError(416, "invalid range: failed to overlap");
      reply.SetHeader("Content-Range", fmt::format("bytes */{}", size));
      return out;
    }
    if (want.kind == detail::byteRange::kSatisfiable) {
      reply.status = 206;
      reply.SetHeader("Content-Range", fmt::format("bytes {}-{}/{}", want.first, want.last, size));
      out.first = want.first;
      out.count = want.last - want.first + 1;
      return out;
    }
  }
  reply.status = 200;
  return out;
}

}  // namespace

http::ServerResponse serveContent(const http::ServerRequest& r, std::string content,
                                  std::string_view content_type, std::string_view etag,
                                  std::string_view last_modified) {
  representation answer = answerFor(r, content.size(), content_type, etag, last_modified);
  if (answer.hasBody) {
    answer.reply.body = answer.first == 0 && answer.count == content.size()
                            ? std::move(content)
                            : content.substr(answer.first, answer.count);
  }
  return std::move(answer.reply);
}

http::ServerResponse serveFile(const std::string& dist, const http::ServerRequest& r,
                               std::string_view path) {
  const std::string full = dist + std::string(path);
  auto fd = sys::OpenNoBlock(full, O_RDONLY);
  if (!fd.ok()) {
    // The opener takes regular files only; a directory named without its
    // final slash is sent to the name with one (whose request is never
    // clean, so no directory is listed).
    struct stat dir {};
    if (Is(fd.error(), sys::NotRegularFile()) && ::stat(full.c_str(), &dir) == 0 &&
        S_ISDIR(dir.st_mode)) {
      return redirect(escapePath(path) + "/");
    }
    return plainError(404, "404 page not found");
  }
  struct stat st {};
  if (fstat(fd->get(), &st) != 0) return plainError(404, "404 page not found");
  // The file is sent from the descriptor, a piece at a time: a large asset
  // never sits whole in memory.
  representation answer = answerFor(r, static_cast<uint64_t>(st.st_size), contentType(path), "",
                                    detail::httpDate(st.st_mtime));
  if (answer.hasBody) {
    auto file = std::make_shared<http::FileBody>();
    file->fd = std::move(fd).value();
    file->offset = answer.first;
    file->length = answer.count;
    answer.reply.file = std::move(file);
  }
  return std::move(answer.reply);
}

}  // namespace veltra::gateway
