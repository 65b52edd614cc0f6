// What the gateway reads of a request head itself, and the static client's
// path decision, as pure functions (no server, no files), so that they can
// be tested and fuzzed alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/headers.hpp"

namespace veltra::gateway::detail {

// The value of the first cookie called name across every Cookie field.
std::optional<std::string_view> firstCookie(const http::Headers& headers, std::string_view name);

// Whether an If-None-Match list names the entity tag (weak comparison; "*"
// matches any tag).
bool etagMatches(std::string_view list, std::string_view etag);

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
bool parseHTTPDate(std::string_view text, time_t& out);
std::string httpDate(time_t t);

// A Range header against a representation of size bytes. Only one range of
// bytes is served; anything else is ignored (the whole representation).
struct byteRange {
  enum Kind { kIgnored, kSatisfiable, kUnsatisfiable };
  Kind kind = kIgnored;
  uint64_t first = 0, last = 0;  // inclusive, when kSatisfiable
};
byteRange parseRange(std::string_view header, uint64_t size);

// What the static client serves for a decoded path.
struct staticTarget {
  enum Kind { kStartPage, kFile, kRedirect, kNotFound };
  Kind kind = kNotFound;
  // kFile: the file's path inside the client directory (clean, beginning
  // "/"); kRedirect: the Location.
  std::string value;
};
staticTarget resolveStatic(std::string_view path);

}  // namespace veltra::gateway::detail
