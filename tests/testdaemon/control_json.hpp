// Small JSON pieces shared by the test daemon's families: a string literal
// for hand-built replies, and the member readers of the control documents
// (faults, the assistant's scripts), whose errors name the member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace veltra::testdaemon {

inline std::string quoted(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.String(text);
  return out;
}

inline Error memberError(std::string_view key, std::string_view want) {
  return Errorf("{}: expected {}", key, want);
}

inline Error readString(const json::Value& v, std::string_view key, std::string& out) {
  if (!v.IsString()) return memberError(key, "a string");
  auto s = v.GetString();
  if (!s.ok()) return Wrap(s.error(), key);
  out = std::move(s).value();
  return {};
}

inline Error readInt(const json::Value& v, std::string_view key, int64_t& out) {
  auto n = v.GetInt64();
  if (!n.ok()) return memberError(key, "an integer");
  out = *n;
  return {};
}

inline Error readBool(const json::Value& v, std::string_view key, bool& out) {
  if (!v.IsBool()) return memberError(key, "true or false");
  out = v.AsBool();
  return {};
}

}  // namespace veltra::testdaemon
