/*
 * Parses the body afresh for each member asked for and turns every failure, from malformed JSON to
 * a value of the wrong kind, into an empty optional.
 */
#include "testdaemon/request_body.hpp"

#include "platform/json/reader.hpp"

namespace veltra::testdaemon {

namespace {

// Calls f while the parsed document is still alive. The document ends with this call, so f must
// return a value that owns its data, as the std::string copies below do.
template <typename F>
auto withMember(std::string_view body, std::string_view key, F&& f) -> decltype(f(json::Value())) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->Root().IsObject()) return std::nullopt;
  std::optional<json::Value> v = doc->Root().Find(key);
  if (!v) return std::nullopt;
  return f(*v);
}

}  // namespace

std::optional<std::string> StringMember(std::string_view body, std::string_view key) {
  return withMember(body, key, [](json::Value v) -> std::optional<std::string> {
    if (!v.IsString()) return std::nullopt;
    auto s = v.GetString();
    if (!s.ok()) return std::nullopt;
    return std::move(s).value();
  });
}

std::optional<int64_t> IntMember(std::string_view body, std::string_view key) {
  return withMember(body, key, [](json::Value v) -> std::optional<int64_t> {
    auto n = v.GetInt64();
    if (!n.ok()) return std::nullopt;
    return *n;
  });
}

std::optional<std::string> RawMember(std::string_view body, std::string_view key) {
  return withMember(
      body, key, [](json::Value v) -> std::optional<std::string> { return std::string(v.Raw()); });
}

}  // namespace veltra::testdaemon
