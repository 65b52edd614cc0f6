// Small readers of request bodies shared by the test daemon's resource
// families: a member of a JSON object (or of a body's object) as a text,
// flag, integer or raw JSON, nothing when it is not of that kind; the
// validator checks every conditional change makes; and the body of a
// merge-patch change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

// The same over a request body's text: nothing when the body is not a JSON
// object or the member is missing or of another kind.
namespace detail {
template <typename F>
auto withBodyMember(std::string_view body, std::string_view key, F&& f)
    -> decltype(f(json::Value())) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->Root().IsObject()) return std::nullopt;
  std::optional<json::Value> v = doc->Root().Find(key);
  if (!v) return std::nullopt;
  return f(*v);
}
}  // namespace detail

inline std::optional<std::string> StringMember(std::string_view body, std::string_view key) {
  return detail::withBodyMember(body, key, [](json::Value v) -> std::optional<std::string> {
    if (!v.IsString()) return std::nullopt;
    auto s = v.GetString();
    if (!s.ok()) return std::nullopt;
    return std::move(s).value();
  });
}

inline std::optional<int64_t> IntMember(std::string_view body, std::string_view key) {
  return detail::withBodyMember(body, key, [](json::Value v) -> std::optional<int64_t> {
    auto n = v.GetInt64();
    if (!n.ok()) return std::nullopt;
    return *n;
  });
}

// The member's JSON text as it stands.
inline std::optional<std::string> RawMember(std::string_view body, std::string_view key) {
  return detail::withBodyMember(
      body, key, [](json::Value v) -> std::optional<std::string> { return std::string(v.Raw()); });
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

// The body of a merge-patch change as a JSON object, or its refusal: 415 when
// it is not sent as "application/merge-patch+json", 400 when it is not an
// object.
inline std::variant<json::Document, http::ServerResponse> MergePatchObject(
    const http::ServerRequest& request) {
  if (request.Header("Content-Type") != "application/merge-patch+json") {
    return http::ServerResponse::Problem(415, "unsupported_media_type",
                                         "a change is a merge patch");
  }
  auto doc = json::Parse(request.body);
  if (!doc.ok() || !doc->Root().IsObject()) {
    return http::ServerResponse::Problem(400, "invalid_request", "the patch is not an object");
  }
  return std::move(doc).value();
}

inline http::ServerResponse NoContent() { return http::ServerResponse::Text(204, ""); }

}  // namespace veltra::testdaemon
