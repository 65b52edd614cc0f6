// Small readers of request bodies shared by the test daemon's resource
// families: a member of a JSON object as a text, flag or integer, and the
// validator checks every conditional change makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/server.hpp"
#include "platform/json/reader.hpp"

namespace veltra::testdaemon {

// A string member; absent when missing, null or not a string.
inline std::optional<std::string> StringMember(json::Value object, std::string_view key) {
  auto v = object.Find(key);
  if (!v || !v->IsString()) return std::nullopt;
  std::string out;
  v->AppendString(out);
  return out;
}

inline std::optional<bool> BoolMember(json::Value object, std::string_view key) {
  auto v = object.Find(key);
  if (!v || !v->IsBool()) return std::nullopt;
  return v->AsBool();
}

// Whether the member is there and null.
inline bool NullMember(json::Value object, std::string_view key) {
  auto v = object.Find(key);
  return v && v->IsNull();
}

// The refusal of a conditional change: 428 without If-Match, 412 when it
// names another version; none when it matches.
inline std::optional<http::ServerResponse> CheckIfMatch(const http::ServerRequest& request,
                                                        std::string_view etag) {
  const std::string_view ifMatch = request.Header("If-Match");
  if (ifMatch.empty()) {
    return http::ServerResponse::Problem(428, "precondition_required",
                                         "this change needs the resource's ETag in If-Match");
  }
  if (ifMatch != etag) {
    return http::ServerResponse::Problem(412, "precondition_failed",
                                         "the resource changed since it was read");
  }
  return std::nullopt;
}

inline http::ServerResponse NoContent() { return http::ServerResponse::Text(204, ""); }

}  // namespace veltra::testdaemon
