#include "platform/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/json/reader.hpp"
#include "platform/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltra::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that a string cannot carry as they are.
constexpr std::array<bool, 128> kEscapeASCII = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = true;
  return t;
}();

// How each ASCII byte that a string cannot carry as it is is written: a
// short escape, or \u00XX.
struct escapeSeq {
  uint8_t len = 0;
  char text[6] = {};
};
constexpr std::array<escapeSeq, 128> kEscapes = [] {
  std::array<escapeSeq, 128> t{};
  for (int c = 0; c < 128; ++c) {
    if (!kEscapeASCII[c]) continue;
    t[c] = {6, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}};
  }
  const std::pair<char, char> shortForms[] = {{'"', '"'},  {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                                              {'\t', 't'}, {'\b', 'b'},  {'\f', 'f'}};
  for (auto [c, letter] : shortForms) t[static_cast<unsigned char>(c)] = {2, {'\\', letter}};
  return t;
}();

// The number of bits set in each byte: a count without the processor's own
// instruction, which the baseline target lacks.
constexpr std::array<uint8_t, 256> kBitsSet = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>((b & 1) + t[b >> 1]);
  return t;
}();

void appendU00(std::string& out, unsigned char c) {
  const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(buf, 6);
}

// Copies a string literal of a validated raw value (quotes included), as
// Marshal compacts a raw message: bytes kept, except that `<` `>` `&` and
// U+2028 U+2029 are escaped.
void appendRawString(std::string& out, std::string_view quoted) {
  const auto* p = reinterpret_cast<const unsigned char*>(quoted.data());
  const auto* end = p + quoted.size();
  const auto* start = p;
  while (p < end) {
    const unsigned char c = *p;
    if (c == '<' || c == '>' || c == '&') {
      out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
      appendU00(out, c);
      start = ++p;
    } else if (c == 0xE2 && end - p >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
      out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      p += 3;
      start = p;
    } else {
      ++p;
    }
  }
  out.append(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
}

// Whether a raw value can be copied byte for byte in compact mode: no white
// space (which might lie outside strings) and nothing that needs escaping.
bool rawNeedsRewrite(std::string_view raw) {
  static constexpr std::array<bool, 256> kLook = [] {
    std::array<bool, 256> t{};
    t[' '] = t['\t'] = t['\n'] = t['\r'] = t['<'] = t['>'] = t['&'] = t[0xE2] = true;
    return t;
  }();
  for (unsigned char c : raw) {
    if (kLook[c]) return true;
  }
  return false;
}

}  // namespace

void AppendQuotedString(std::string& out, std::string_view s) {
  if (!s.empty() && s.data() >= out.data() && s.data() < out.data() + out.capacity()) {
    const std::string copy(s);  // a part of out itself moves as out grows
    AppendQuotedString(out, copy);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  constexpr size_t kSlack = 16;
  const size_t start = out.size();
  out.resize(start + s.size() + 2 + kSlack);
  char* o = out.data() + start;
  *o++ = '"';
  // Keeps room for extra bytes beyond the input from next on, the quote
  // and the slack.
  auto room = [&](size_t extra, const unsigned char* next) {
    const size_t at = static_cast<size_t>(o - out.data());
    const size_t need = at + extra + static_cast<size_t>(end - next) + 1 + kSlack;
    if (need <= out.size()) return;
    // Grown for a quarter of the input still to come as well, so that a text
    // of many escapes grows a few times; and in proportion to this text, not
    // to what out held before it, each byte of which a resize would clear.
    out.resize(need + static_cast<size_t>(end - next) / 4 + 64);
    o = out.data() + at;
  };
  auto escape = [&](const char* text, size_t len, const unsigned char* next) {
    room(6, next);
    std::memcpy(o, text, 6);
    o += len;
  };
  auto special = [&] {
    const unsigned char c = *p;
    if (c < 0x80) {
      escape(kEscapes[c].text, kEscapes[c].len, p + 1);
      ++p;
      return;
    }
    const size_t len = UTF8SequenceLength(p, end);
    if (len == 0) {
      escape("\\ufffd", 6, p + 1);
      ++p;
      return;
    }
    if (len == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      escape(p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6, p + 3);
      p += 3;
      return;
    }
    // Copied as 4 bytes, a single move, where the input has them: the slack
    // takes what lies past the character.
    if (end - p >= 4) {
      std::memcpy(o, p, 4);
    } else {
      std::memcpy(o, p, len);
    }
    o += len;
    p += len;
  };
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmplt_epi8(v, space)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    if (mask == 0) {
      o += 16;
      p += 16;
      continue;
    }
    // Each escape of the block in turn, the bytes before it copied 16 at a
    // time from where the last one ended; at a byte of 0x80 or more the
    // block is left to special, and the scan goes on after what it took.
    // Each escape is at most 6 bytes for 1; a store of 16 bytes after k of
    // them ends at most 5k - 2 bytes past the room kept for the input.
    const auto highs = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned escapes = mask & ~highs;
    room(5 * static_cast<size_t>(kBitsSet[escapes & 0xFF] + kBitsSet[escapes >> 8]), p + 16);
    size_t from = 0;
    bool whole = true;
    do {
      const auto at = static_cast<size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (end - (p + from) >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
      } else {
        std::memcpy(o, p + from, at - from);  // the input's last bytes: none read past it
      }
      o += at - from;
      const unsigned char c = p[at];
      if (c >= 0x80) {
        p += at;
        special();
        whole = false;
        break;
      }
      const escapeSeq& e = kEscapes[c];
      std::memcpy(o, e.text, 6);
      o += e.len;
      from = at + 1;
    } while (mask != 0);
    if (!whole) continue;
    std::memcpy(o, p + from, 16 - from);
    o += 16 - from;
    p += 16;
  }
#endif
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80 && !kEscapeASCII[c]) {
      *o++ = static_cast<char>(c);
      ++p;
      continue;
    }
    special();
  }
  *o++ = '"';
  out.resize(static_cast<size_t>(o - out.data()));
}

bool AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  const double a = std::fabs(v);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // "1e-07" becomes "1e-7"; positive exponents keep their two digits.
    const size_t n = static_cast<size_t>(r.ptr - buf);
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --r.ptr;
    }
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  }
  out.append(buf, static_cast<size_t>(r.ptr - buf));
  return true;
}

Writer::Writer(std::string& out, int indent) : out_(out), indent_(indent < 0 ? 0 : indent) {}

void Writer::newline(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void Writer::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) {
      out_.push_back(',');
    } else {
      has_items_.back() = true;
    }
    if (indent_ != 0) newline(has_items_.size());
  }
}

void Writer::openContainer(char c) {
  beforeValue();
  out_.push_back(c);
  has_items_.push_back(false);
}

void Writer::closeContainer(char c) {
  const bool had = !has_items_.empty() && has_items_.back();
  if (!has_items_.empty()) has_items_.pop_back();
  if (had && indent_ != 0) newline(has_items_.size());
  out_.push_back(c);
}

void Writer::BeginObject() { openContainer('{'); }
void Writer::EndObject() { closeContainer('}'); }
void Writer::BeginArray() { openContainer('['); }
void Writer::EndArray() { closeContainer(']'); }

void Writer::Key(std::string_view key) {
  beforeValue();
  AppendQuotedString(out_, key);
  if (indent_ != 0) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::SafeKey(std::string_view key) {
  beforeValue();
  out_.push_back('"');
  out_.append(key);
  if (indent_ != 0) {
    out_.append("\": ", 3);
  } else {
    out_.append("\":", 2);
  }
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendQuotedString(out_, s);
}

void Writer::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Double(double v) {
  if (!std::isfinite(v)) {
    Fail(New(std::isnan(v)
                 ? "json: unsupported value: NaN"
                 : (v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf")));
    beforeValue();
    out_.append("null", 4);
    return;
  }
  beforeValue();
  AppendDouble(out_, v);
}

void Writer::Bool(bool v) {
  beforeValue();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::Null() {
  beforeValue();
  out_.append("null", 4);
}

void Writer::Fail(Error err) {
  if (!error_ && err) error_ = std::move(err);
}

// Re-emits a parsed raw value through the writer so that it follows the
// writer's layout.
class RawCopier {
 public:
  explicit RawCopier(Writer& w) : w_(w) {}

  void Copy(Value v) {
    switch (v.kind()) {
      case Kind::Null:
      case Kind::Bool:
      case Kind::Number:
        w_.beforeValue();
        w_.out_.append(v.Raw());
        return;
      case Kind::String:
        w_.beforeValue();
        appendRawString(w_.out_, v.Raw());
        return;
      case Kind::Array:
        w_.BeginArray();
        for (Value e : v.Elements()) Copy(e);
        w_.EndArray();
        return;
      case Kind::Object:
        w_.BeginObject();
        for (const Member m : v.Members()) {
          w_.beforeValue();
          appendRawString(w_.out_, m.key.Raw());
          if (w_.indent_ != 0) {
            w_.out_.append(": ", 2);
          } else {
            w_.out_.push_back(':');
          }
          w_.after_key_ = true;
          Copy(m.value);
        }
        w_.EndObject();
        return;
    }
  }

 private:
  Writer& w_;
};

void Writer::Raw(std::string_view valid_json) {
  thread_local Document scratch;
  if (Error err = ParseInto(scratch, valid_json); err) {
    Fail(Wrap(err, "json: invalid raw JSON value"));
    beforeValue();
    out_.append("null", 4);
    return;
  }
  if (indent_ == 0 && !rawNeedsRewrite(valid_json)) {
    beforeValue();
    out_.append(valid_json);
  } else {
    RawCopier(*this).Copy(scratch.Root());
  }
  // The tape's size follows the input's; let a big one go after use.
  if (valid_json.size() > (1u << 20)) scratch = Document();
}

}  // namespace veltra::json
