#include "platform/json/direct.hpp"

#include "platform/utf8.hpp"

namespace veltra::json {

namespace {

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

void DirectReader::skipSpace() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

bool DirectReader::stringSlow(const char* start, const char* s, std::string_view& raw,
                              bool& escaped) {
  escaped = false;
  for (;; s = detail::FindStringSpecial(s, end_)) {
    if (s >= end_) return false;
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"') {
      raw = std::string_view(start, static_cast<size_t>(s - start));
      p_ = s + 1;
      return true;
    }
    if (c == '\\') {
      escaped = true;
      if (end_ - s < 2) return false;
      switch (s[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          s += 2;
          break;
        case 'u':
          if (end_ - s < 6) return false;
          for (int i = 2; i < 6; ++i) {
            if (!isHex(s[i])) return false;
          }
          s += 6;
          break;
        default:
          return false;
      }
      continue;
    }
    if (c < 0x20) return false;
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    const auto* uend = reinterpret_cast<const unsigned char*>(end_);
    while (u < uend && *u >= 0x80) {
      const size_t len = UTF8SequenceLength(u, uend);
      if (len == 0) return false;
      u += len;
    }
    s = reinterpret_cast<const char*>(u);
  }
}

std::string_view DirectReader::Decoded(std::string_view raw, bool escaped) {
  if (!escaped) return raw;
  // No escape decodes to more bytes than it takes; the buffer is reused
  // from one text to the next, so it is only grown, never cleared.
  if (scratch.size() < raw.size()) scratch.resize(raw.size());
  char* first = scratch.data();
  char* last = detail::DecodeEscapes(raw.data(), raw.size(), first);
  return std::string_view(first, static_cast<size_t>(last - first));
}

bool DirectReader::Number(std::string_view& text, bool& integer) {
  Peek();
  const char* p = p_;
  integer = true;
  if (p < end_ && *p == '-') ++p;
  if (p >= end_) return false;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    ++p;
    while (p < end_ && isDigit(*p)) ++p;
  } else {
    return false;
  }
  if (p < end_ && *p == '.') {
    integer = false;
    ++p;
    if (p >= end_ || !isDigit(*p)) return false;
    while (p < end_ && isDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_ || !isDigit(*p)) return false;
    while (p < end_ && isDigit(*p)) ++p;
  }
  text = std::string_view(p_, static_cast<size_t>(p - p_));
  p_ = p;
  return true;
}

bool DirectReader::Skip(std::string_view& raw) {
  Peek();
  const char* start = p_;
  if (!skipValue()) return false;
  raw = std::string_view(start, static_cast<size_t>(p_ - start));
  return true;
}

// Nesting is bounded by the depth limit, so the recursion is too.
bool DirectReader::skipValue() {
  std::string_view text;
  bool flag;
  switch (Peek()) {
    case '"':
      return String(text, flag);
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    case '[': {
      if (!Open()) return false;
      if (Peek() == ']') {
        Take();
        Close();
        return true;
      }
      for (bool more = true; more;) {
        if (!skipValue() || !Next(']', more)) return false;
      }
      return true;
    }
    case '{': {
      if (!Open()) return false;
      if (Peek() == '}') {
        Take();
        Close();
        return true;
      }
      for (bool more = true; more;) {
        if (!String(text, flag) || !Expect(':') || !skipValue() || !Next('}', more)) return false;
      }
      return true;
    }
    default:
      return Number(text, flag);
  }
}

}  // namespace veltra::json
