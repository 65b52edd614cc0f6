// Small JSON pieces shared by the test daemon's families: a string literal
// for hand-built replies, the cut of a long text into pieces that keep a
// limit once written as JSON, and the member readers of the control
// documents (faults, the assistant's scripts), whose errors name the member.
#pragma once

#include <array>
#include <cstddef>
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

// A piece of a text as a JSON string carries it: where it ends in the text
// and how many bytes it takes written out (quotes not counted).
struct quotedPiece {
  size_t end = 0;
  size_t quoted_bytes = 0;
};

// The piece of text that starts at from: as much as keeps to maxBytes bytes
// of the text and maxQuoted bytes once escaped, never splitting a UTF-8
// sequence, and one character at least (so that a cut always moves on). A
// text cut at these ends escapes piece by piece to exactly what it escapes
// to whole, since an escape never spans a character boundary.
inline quotedPiece quotedPieceEnd(std::string_view text, size_t from, size_t maxBytes,
                                  size_t maxQuoted) {
  static const std::array<uint8_t, 128> kAscii = [] {
    std::array<uint8_t, 128> sizes{};
    std::string one;
    for (size_t c = 0; c < sizes.size(); ++c) {
      one.clear();
      json::AppendQuotedString(one, std::string(1, static_cast<char>(c)));
      sizes[c] = static_cast<uint8_t>(one.size() - 2);
    }
    return sizes;
  }();
  quotedPiece p{from, 0};
  std::string scratch;
  while (p.end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[p.end]);
    size_t next = p.end + 1;
    size_t cost = 0;
    if (lead < 0x80) {
      cost = kAscii[lead];
    } else {
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      scratch.clear();
      json::AppendQuotedString(scratch, text.substr(p.end, next - p.end));
      cost = scratch.size() - 2;
    }
    if (p.end > from && (next - from > maxBytes || p.quoted_bytes + cost > maxQuoted)) break;
    p.quoted_bytes += cost;
    p.end = next;
  }
  return p;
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
