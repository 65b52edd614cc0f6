#include "platform/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/json/detail/escape.hpp"
#include "platform/json/reader.hpp"
#include "platform/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define VELTRA_JSON_AVX2 1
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

namespace {

constexpr size_t kSlack = 16;  // bytes kept past the room for the input's own bytes

// out resized to hold, from o on, left bytes, the closing quote, the slack
// and at least wanted bytes more: a quarter of left more as well, so that a
// text of many escapes grows a few times, unless out has room for what is
// wanted but not for that (a caller that reserved room for a few escapes
// keeps its buffer). The extra bytes are returned; o's place after the move
// is at. Out of line: only a text with many escapes comes here, and only a
// few times.
[[gnu::noinline]] size_t grown(std::string& out, size_t at, size_t left, size_t wanted) {
  const size_t base = at + left + 1 + kSlack;
  size_t size = base + wanted + left / 4 + 64;
  if (size > out.capacity() && base + wanted <= out.capacity()) size = out.capacity();
  out.resize(size);
  return size - base;
}

#if defined(__SSE2__)
// The bytes of the 16 at q that need a closer look, one bit each: with a bit
// set, '<' is '>' and '"' is '&' and nothing else becomes either, and a
// signed compare with 0x20 catches control bytes and every byte of 0x80 or
// more in one go.
[[gnu::always_inline]] inline uint64_t specials16(const unsigned char* q) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i m = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>')),
                   _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('&'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
}
#endif

namespace baseline {

#if defined(__SSE2__)
[[gnu::always_inline]] inline uint64_t specials64(const unsigned char* q) {
  return specials16(q) | specials16(q + 16) << 16 | specials16(q + 32) << 32 |
         specials16(q + 48) << 48;
}

[[gnu::always_inline]] inline void move64(char* to, const unsigned char* q) {
  const auto* from = reinterpret_cast<const __m128i*>(q);
  const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1),
                c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
  auto* into = reinterpret_cast<__m128i*>(to);
  _mm_storeu_si128(into, a);
  _mm_storeu_si128(into + 1, b);
  _mm_storeu_si128(into + 2, c);
  _mm_storeu_si128(into + 3, d);
}
#endif

#include "platform/json/escape_loop.inc"

}  // namespace baseline

#if defined(VELTRA_JSON_AVX2)
// The same loop built for processors with AVX2, chosen when it runs: 32
// bytes a compare halve the work of finding what needs a look.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

[[gnu::always_inline]] inline uint64_t specials32(const unsigned char* q) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i m = _mm256_or_si256(
      _mm256_or_si256(
          _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(2)), _mm256_set1_epi8('>')),
          _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(4)), _mm256_set1_epi8('&'))),
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')),
                      _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

[[gnu::always_inline]] inline uint64_t specials64(const unsigned char* q) {
  return specials32(q) | specials32(q + 32) << 32;
}

[[gnu::always_inline]] inline void move64(char* to, const unsigned char* q) {
  const auto* from = reinterpret_cast<const __m256i*>(q);
  const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1);
  auto* into = reinterpret_cast<__m256i*>(to);
  _mm256_storeu_si256(into, a);
  _mm256_storeu_si256(into + 1, b);
}

#include "platform/json/escape_loop.inc"

}  // namespace wide
#pragma GCC pop_options
#endif

}  // namespace

namespace {

// AppendQuotedString with the AVX2 loop where the processor has it and
// allowWide allows it.
void appendQuoted(std::string& out, std::string_view s, bool allowWide) {
  if (!s.empty() && s.data() >= out.data() && s.data() < out.data() + out.capacity()) {
    const std::string copy(s);  // a part of out itself moves as out grows
    appendQuoted(out, copy, allowWide);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t start = out.size();
  out.resize(start + s.size() + 2 + kSlack);
  char* o = out.data() + start;
  *o++ = '"';
#if defined(VELTRA_JSON_AVX2)
  static const bool hasAVX2 = __builtin_cpu_supports("avx2");
  if (allowWide && hasAVX2) {
    wide::escapeInto(out, o, p, p + s.size());
    return;
  }
#endif
  baseline::escapeInto(out, o, p, p + s.size());
}

}  // namespace

void AppendQuotedString(std::string& out, std::string_view s) { appendQuoted(out, s, true); }

namespace detail {

void AppendQuotedStringBaseline(std::string& out, std::string_view s) {
  appendQuoted(out, s, false);
}

}  // namespace detail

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
