#include "platform/json/reader.hpp"

#include "platform/json/detail/string_scan.hpp"

#include "platform/strings.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltra::json {

using detail::Node;

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "null";
}

std::string SyntaxError::Message() const { return fmt::format("{} at offset {}", Text, Offset); }

namespace {

// A byte as error texts show it: 'x', '\'' and '"' as encoding/json quotes
// them, anything unprintable or outside ASCII as '\xNN'.
std::string quoteByte(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c == '\\') return "'\\\\'";
  if (c >= 0x20 && c < 0x7f) return fmt::format("'{}'", static_cast<char>(c));
  switch (c) {
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      return fmt::format("'\\x{:02x}'", c);
  }
}

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline int hexValue(char c) {
  if (c <= '9') return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Writes cp as UTF-8 at out; returns the byte after it.
char* putUTF8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

uint32_t hex4(const char* p) {
  return static_cast<uint32_t>(hexValue(p[0]) << 12 | hexValue(p[1]) << 8 | hexValue(p[2]) << 4 |
                               hexValue(p[3]));
}

// The byte each one-byte escape stands for: '"', '\\' and '/' stand for
// themselves (the parse let no other byte follow a backslash).
constexpr auto kUnescaped = [] {
  std::array<char, 256> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(i);
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// Resolves the escapes of already validated string contents into out, which
// has room for n bytes (no escape decodes to more bytes than it takes);
// returns the byte after the last one written. An unpaired surrogate escape
// becomes U+FFFD; a high surrogate followed by a \u escape that is not a low
// surrogate leaves that escape to be read on its own.
char* decodeEscapedTo(const char* p, size_t n, char* out) {
  const char* end = p + n;
  while (p < end) {
    // Copy up to the next backslash. Escapes in prose come every few words,
    // so the scan and the copy go together, 32 or 16 bytes at a time: out
    // never runs ahead of p, so a whole block always fits.
    const char* bs;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    for (;;) {
      if (end - p >= 32) {
        // Two blocks a step while there are: one test for both.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
        const unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, backslash))) |
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, backslash))) << 16;
        if (mask != 0) {
          const int k = __builtin_ctz(mask);
          bs = p + k;
          out += k;
          break;
        }
        p += 32;
        out += 32;
        continue;
      }
      if (end - p < 16) {
        // Fewer than 16 bytes are left: copied one at a time, which costs
        // less than the calls that would find and copy them.
        while (p < end && *p != '\\') *out++ = *p++;
        bs = p;
        break;
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
      if (mask != 0) {
        const int k = __builtin_ctz(static_cast<unsigned>(mask));
        bs = p + k;
        out += k;
        break;
      }
      p += 16;
      out += 16;
    }
#else
    bs = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    if (bs == nullptr) bs = end;
    std::memcpy(out, p, static_cast<size_t>(bs - p));
    out += bs - p;
#endif
    if (bs == end) return out;
    const char e = bs[1];
    p = bs + 2;
    // Prose escapes quotes and line ends far more often than anything
    // else: every escape but \u is one byte, looked up without a branch.
    if (e != 'u') {
      *out++ = kUnescaped[static_cast<unsigned char>(e)];
      continue;
    }
    // A \u escape: a code point, or a pair of surrogates for one; a lone
    // or unpaired surrogate stands for U+FFFD.
    uint32_t cp = hex4(p);
    p += 4;
    if (cp >= 0xD800 && cp < 0xE000) {
      uint32_t lo = 0;
      if (cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u' &&
          (lo = hex4(p + 2)) >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        p += 6;
      } else {
        cp = 0xFFFD;
      }
    }
    out = putUTF8(out, cp);
  }
  return out;
}

// Appends the decoded form of escaped string contents to out, decoding
// straight into its buffer.
void appendEscaped(const char* p, size_t n, std::string& out) {
  // A short text is decoded on the stack and appended once: growing the
  // string first would fill its new room with zeros only to overwrite them.
  if (char small[512]; n <= sizeof small) {
    out.append(small, static_cast<size_t>(decodeEscapedTo(p, n, small) - small));
    return;
  }
  const size_t old = out.size();
  out.resize(old + n);
  char* first = out.data();
  char* last = decodeEscapedTo(p, n, first + old);
  out.resize(static_cast<size_t>(last - first));
}

}  // namespace

char* detail::DecodeEscapes(const char* p, size_t n, char* out) {
  return decodeEscapedTo(p, n, out);
}

namespace {

struct Frame {
  uint32_t node;
  uint32_t count;
  bool object;
};

}  // namespace

// The parser: an explicit stack instead of recursion, writing the tape as it
// goes. Every read is bounds-checked against end_ (the input is borrowed, so
// it cannot be padded).
class Parser {
 public:
  // With used set, the parse ends after the first value and says there
  // how many bytes it took.
  Parser(Document& doc, std::string_view in, const ParseOptions& options, size_t* used = nullptr)
      : doc_(doc),
        begin_(in.data()),
        end_(in.data() + in.size()),
        max_depth_(options.max_depth),
        used_(used) {}

  Error Run();

 private:
  // Called for every value: kept in line, with the rare regrowth out of it.
  [[gnu::always_inline]] Node* emit(uint32_t tag, const char* at, size_t length) {
    if (doc_.size_ == doc_.capacity_) [[unlikely]]
      grow();
    Node* n = &doc_.tape_[doc_.size_++];
    n->offset = static_cast<uint32_t>(at - begin_);
    n->length = static_cast<uint32_t>(length);
    n->skip = 1;
    n->meta = tag;
    return n;
  }

  [[gnu::noinline]] void grow() {
    const uint32_t cap = doc_.capacity_ < 64 ? 64 : doc_.capacity_ * 2;
    auto fresh = std::make_unique_for_overwrite<Node[]>(cap);
    if (doc_.size_ > 0) std::memcpy(fresh.get(), doc_.tape_.get(), doc_.size_ * sizeof(Node));
    doc_.tape_ = std::move(fresh);
    doc_.capacity_ = cap;
  }

  // Compact documents have no white space between tokens, so the first
  // byte is tested before the loop.
  [[gnu::always_inline]] const char* skipWhitespace(const char* p) const {
    if (p<end_&& static_cast<unsigned char>(*p)> ' ') [[likely]]
      return p;
    return skipWhitespaceLoop(p);
  }
  const char* skipWhitespaceLoop(const char* p) const {
    while (p < end_) {
      const char c = *p;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // Records the error for the byte at p and returns null.
  const char* fail(const char* p, std::string_view context) {
    if (p >= end_) {
      error_ = MakeError<SyntaxError>("unexpected end of JSON input", size_t(end_ - begin_));
    } else {
      error_ =
          MakeError<SyntaxError>(fmt::format("invalid character {} {}",
                                             quoteByte(static_cast<unsigned char>(*p)), context),
                                 static_cast<size_t>(p - begin_));
    }
    return nullptr;
  }

  const char* failText(const char* p, std::string text) {
    error_ = MakeError<SyntaxError>(std::move(text), static_cast<size_t>(p - begin_));
    return nullptr;
  }

  inline const char* parseString(const char* p);
  const char* parseStringSlow(const char* start, const char* s);
  const char* parseNumber(const char* p);
  // The whole word is compared at once; the byte-by-byte walk that names
  // the offending byte runs only for a literal that does not match.
  [[gnu::always_inline]] const char* parseLiteral(const char* p, std::string_view word,
                                                  uint32_t tag) {
    if (static_cast<size_t>(end_ - p) >= word.size() &&
        std::memcmp(p, word.data(), word.size()) == 0) [[likely]] {
      emit(tag, p, word.size());
      return p + word.size();
    }
    return badLiteral(p, word);
  }
  const char* badLiteral(const char* p, std::string_view word);
  inline bool open(uint32_t tag, const char* p);
  inline bool close(const char* p);

  Document& doc_;
  const char* begin_;
  const char* end_;
  uint32_t max_depth_;
  size_t* used_;
  // The innermost open container is kept in cur_; the ones around it in
  // frames_[0 .. depth_ - 1), grown on demand so that a deep limit costs
  // nothing for shallow documents.
  Frame cur_{};
  std::vector<Frame> frames_;
  uint32_t depth_ = 0;
  Error error_;
};

using detail::FindStringSpecial;

// p points at the opening quote. Returns the byte after the closing quote.
// The common case, plain ASCII up to the quote, stays inline.
inline const char* Parser::parseString(const char* p) {
  const char* s = FindStringSpecial(p + 1, end_);
  if (s < end_ && *s == '"') {
    emit(detail::kString, p, static_cast<size_t>(s + 1 - p));
    return s + 1;
  }
  return parseStringSlow(p, s);
}

// Continues a string at s, its first special byte (or the end of input).
const char* Parser::parseStringSlow(const char* start, const char* s) {
  const detail::StringScan scan = detail::ScanStringContents(s, end_);
  switch (scan.end) {
    case detail::StringEnd::Quote: {
      Node* n = emit(detail::kString, start, static_cast<size_t>(scan.at + 1 - start));
      if (scan.escaped) n->meta |= detail::kFlag;
      return scan.at + 1;
    }
    case detail::StringEnd::Cut:
      return fail(end_, "in string literal");
    case detail::StringEnd::Escape:
      return fail(scan.at, "in string escape code");
    case detail::StringEnd::Hex:
      return fail(scan.at, "in \\u hexadecimal character escape");
    case detail::StringEnd::Control:
      return fail(scan.at, "in string literal");
    case detail::StringEnd::UTF8:
      return failText(scan.at, "invalid UTF-8 in string");
  }
  return fail(scan.at, "in string literal");  // not reached
}

const char* Parser::parseNumber(const char* p) {
  const char* start = p;
  uint32_t flags = detail::kFlag;
  if (*p == '-') {
    ++p;
    if (p >= end_) return fail(p, "");
  }
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    ++p;
    while (p < end_ && isDigit(*p)) ++p;
  } else {
    return fail(p, "in numeric literal");
  }
  if (p < end_ && *p == '.') {
    flags = 0;
    ++p;
    if (p >= end_ || !isDigit(*p)) return fail(p, "after decimal point in numeric literal");
    while (p < end_ && isDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    flags = 0;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_ || !isDigit(*p)) return fail(p, "in exponent of numeric literal");
    while (p < end_ && isDigit(*p)) ++p;
  }
  Node* n = emit(detail::kNumber, start, static_cast<size_t>(p - start));
  n->meta |= flags;
  return p;
}

const char* Parser::badLiteral(const char* p, std::string_view word) {
  for (size_t i = 1; i < word.size(); ++i) {
    if (p + i >= end_) return fail(end_, "");
    if (p[i] != word[i]) {
      return fail(p + i, fmt::format("in literal {} (expecting {})", word,
                                     quoteByte(static_cast<unsigned char>(word[i]))));
    }
  }
  return fail(p, "");  // not reached: a literal that matches is taken in line
}

// Opens a container at p (its opening bracket).
inline bool Parser::open(uint32_t tag, const char* p) {
  if (depth_ >= max_depth_) {
    failText(p, fmt::format("exceeded max depth {}", max_depth_));
    return false;
  }
  if (depth_ > 0) {
    if (depth_ > frames_.size()) frames_.resize(frames_.size() * 2 + 16);
    frames_[depth_ - 1] = cur_;
  }
  ++depth_;
  cur_.node = doc_.size_;
  cur_.count = 0;
  cur_.object = tag == detail::kObject;
  emit(tag, p, 0);
  return true;
}

// Closes the innermost container at p (its closing bracket).
inline bool Parser::close(const char* p) {
  if (cur_.count >= (1u << (32 - detail::kCountShift))) {
    failText(p, "too many elements in one array or object");
    return false;
  }
  Node& n = doc_.tape_[cur_.node];
  n.length = static_cast<uint32_t>(p + 1 - begin_) - n.offset;
  n.skip = doc_.size_ - cur_.node;
  n.meta |= cur_.count << detail::kCountShift;
  if (--depth_ > 0) cur_ = frames_[depth_ - 1];
  return true;
}

Error Parser::Run() {
  if (static_cast<size_t>(end_ - begin_) >= std::numeric_limits<uint32_t>::max()) {
    return MakeError<SyntaxError>("document too large", 0);
  }
  doc_.size_ = 0;
  if (doc_.capacity_ == 0) {
    // A guess that avoids most regrowth for record-shaped documents.
    const size_t guess = static_cast<size_t>(end_ - begin_) / 8 + 16;
    doc_.tape_ = std::make_unique_for_overwrite<Node[]>(guess);
    doc_.capacity_ = static_cast<uint32_t>(guess);
  }
  depth_ = 0;

  const char* p = skipWhitespace(begin_);

value:
  if (p >= end_) return fail(p, ""), error_;
  switch (*p) {
    case '{': {
      if (!open(detail::kObject, p)) return error_;
      p = skipWhitespace(p + 1);
      if (p < end_ && *p == '}') {
        if (!close(p)) return error_;
        ++p;
        goto after_value;
      }
      goto object_key;
    }
    case '[': {
      if (!open(detail::kArray, p)) return error_;
      p = skipWhitespace(p + 1);
      if (p < end_ && *p == ']') {
        if (!close(p)) return error_;
        ++p;
        goto after_value;
      }
      goto value;
    }
    case '"':
      p = parseString(p);
      if (p == nullptr) return error_;
      goto after_value;
    case 't':
      p = parseLiteral(p, "true", detail::kTrue);
      if (p == nullptr) return error_;
      goto after_value;
    case 'f':
      p = parseLiteral(p, "false", detail::kFalse);
      if (p == nullptr) return error_;
      goto after_value;
    case 'n':
      p = parseLiteral(p, "null", detail::kNull);
      if (p == nullptr) return error_;
      goto after_value;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      p = parseNumber(p);
      if (p == nullptr) return error_;
      goto after_value;
    default:
      return fail(p, "looking for beginning of value"), error_;
  }

object_key:
  if (p >= end_ || *p != '"') return fail(p, "looking for beginning of object key string"), error_;
  p = parseString(p);
  if (p == nullptr) return error_;
  p = skipWhitespace(p);
  if (p >= end_ || *p != ':') return fail(p, "after object key"), error_;
  p = skipWhitespace(p + 1);
  goto value;

after_value:
  if (depth_ == 0) goto done;
  {
    Frame& top = cur_;
    ++top.count;
    p = skipWhitespace(p);
    if (p >= end_) return fail(p, ""), error_;
    if (top.object) {
      if (*p == ',') {
        p = skipWhitespace(p + 1);
        goto object_key;
      }
      if (*p == '}') {
        if (!close(p)) return error_;
        ++p;
        goto after_value;
      }
      return fail(p, "after object key:value pair"), error_;
    }
    if (*p == ',') {
      p = skipWhitespace(p + 1);
      goto value;
    }
    if (*p == ']') {
      if (!close(p)) return error_;
      ++p;
      goto after_value;
    }
    return fail(p, "after array element"), error_;
  }

done:
  if (used_ != nullptr) {
    *used_ = static_cast<size_t>(p - begin_);
    return Error();
  }
  p = skipWhitespace(p);
  if (p != end_) return fail(p, "after top-level value"), error_;
  return Error();
}

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&& other) noexcept { *this = std::move(other); }
Document& Document::operator=(Document&& other) noexcept {
  owned_ = std::move(other.owned_);
  input_ = other.input_;
  tape_ = std::move(other.tape_);
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.input_ = {};
  other.size_ = 0;
  other.capacity_ = 0;
  return *this;
}

Error parseDocument(Document& doc, std::string_view bytes, const ParseOptions& options,
                    size_t* used) {
  if (doc.owned_ && doc.owned_->data() != bytes.data()) doc.owned_.reset();
  doc.input_ = bytes;
  Parser parser(doc, bytes, options, used);
  Error err = parser.Run();
  if (err) doc.size_ = 0;
  return err;
}

Error ParseInto(Document& doc, std::string_view bytes, const ParseOptions& options) {
  return parseDocument(doc, bytes, options, nullptr);
}

Error ParsePrefixInto(Document& doc, std::string_view bytes, size_t& used,
                      const ParseOptions& options) {
  return parseDocument(doc, bytes, options, &used);
}

const char* ScanStringContents(const char* p, const char* end, bool& escaped) {
  const detail::StringScan scan = detail::ScanStringContents(p, end);
  escaped = scan.escaped;
  return scan.end == detail::StringEnd::Quote ? scan.at : nullptr;
}

Result<Document> Parse(std::string_view bytes, const ParseOptions& options) {
  Document doc;
  VELTRA_RETURN_IF_ERROR(ParseInto(doc, bytes, options));
  return doc;
}

Result<Document> ParseOwned(std::string bytes, const ParseOptions& options) {
  Document doc;
  doc.owned_ = std::make_unique<std::string>(std::move(bytes));
  VELTRA_RETURN_IF_ERROR(ParseInto(doc, *doc.owned_, options));
  return doc;
}

Error Validate(std::string_view bytes, const ParseOptions& options) {
  // A per-thread document keeps the tape's memory between checks; very large
  // tapes are let go so one big value does not pin memory for good.
  thread_local Document scratch;
  Error err = ParseInto(scratch, bytes, options);
  if (scratch.capacity_ > (1u << 17)) scratch = Document();
  return err;
}

// ---- numbers ----------------------------------------------------------------

bool ParseInt64(std::string_view number, int64_t& out) {
  // Up to 18 digits, with or without "-", cannot overflow: those are summed
  // in line, the rest is left to the general conversion.
  if (!number.empty() && number.size() <= 18) {
    const char* p = number.data();
    const char* end = p + number.size();
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p < end) {
      int64_t value = 0;
      for (; p < end && isDigit(*p); ++p) value = value * 10 + (*p - '0');
      if (p == end) {
        out = negative ? -value : value;
        return true;
      }
    }
  }
  const std::optional<int64_t> value = ParseInt(number);
  if (value) out = *value;
  return value.has_value();
}

bool ParseUint64(std::string_view number, uint64_t& out) {
  const char* first = number.data();
  const char* last = first + number.size();
  if (first == last || *first == '-') return false;
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

bool ParseDouble(std::string_view number, double& out) {
  const char* first = number.data();
  const char* last = first + number.size();
  auto [ptr, ec] = std::from_chars(first, last, out, std::chars_format::general);
  if (ptr != last) return false;
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range is an error only when the magnitude overflows; a value too
  // small for a double rounds to zero. Tell the two apart by the decimal
  // exponent of the first significant digit.
  const char* p = first;
  if (*p == '-') ++p;
  int64_t intDigits = 0, fracZeros = 0;
  while (p < last && *p == '0') ++p;
  while (p < last && isDigit(*p)) ++intDigits, ++p;
  if (p < last && *p == '.') {
    ++p;
    if (intDigits == 0) {
      while (p < last && *p == '0') ++fracZeros, ++p;
    }
    while (p < last && isDigit(*p)) ++p;
  }
  int64_t exponent = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
    while (p < last && isDigit(*p)) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (negative) exponent = -exponent;
  }
  const int64_t magnitude = intDigits > 0 ? exponent + intDigits - 1 : exponent - fracZeros - 1;
  if (magnitude < 0) {
    out = *first == '-' ? -0.0 : 0.0;
    return true;
  }
  return false;
}

// ---- Value ----------------------------------------------------------------

Result<bool> Value::GetBool() const {
  if (!IsBool()) return Errorf("json: {} is not a bool", KindName(kind()));
  return AsBool();
}

std::string_view Value::NumberText() const {
  if (!IsNumber()) return {};
  return Raw();
}

Result<int64_t> Value::GetInt64() const {
  if (!IsNumber()) return Errorf("json: {} is not a number", KindName(kind()));
  int64_t v;
  if (!IsIntegerText() || !ParseInt64(Raw(), v)) {
    return Errorf("json: number {} does not fit an int64", Raw());
  }
  return v;
}

Result<uint64_t> Value::GetUint64() const {
  if (!IsNumber()) return Errorf("json: {} is not a number", KindName(kind()));
  uint64_t v;
  if (!IsIntegerText() || !ParseUint64(Raw(), v)) {
    return Errorf("json: number {} does not fit a uint64", Raw());
  }
  return v;
}

Result<double> Value::GetDouble() const {
  if (!IsNumber()) return Errorf("json: {} is not a number", KindName(kind()));
  double v;
  if (!ParseDouble(Raw(), v)) return Errorf("json: number {} does not fit a float64", Raw());
  return v;
}

Result<std::string> Value::GetString() const {
  if (!IsString()) return Errorf("json: {} is not a string", KindName(kind()));
  std::string out;
  AppendString(out);
  return out;
}

void Value::AppendString(std::string& out) const {
  if (!IsString()) return;
  const char* p = base_ + node_->offset + 1;
  const size_t n = node_->length - 2;
  if ((node_->meta & detail::kFlag) == 0) {
    out.append(p, n);
  } else {
    appendEscaped(p, n, out);
  }
}

void Value::AssignString(std::string& out) const {
  if (!IsString()) {
    out.clear();
    return;
  }
  Text().AssignTo(out);
}

void StringText::AssignTo(std::string& out) const {
  if (!escaped) {
    out.assign(data, size);
    return;
  }
  // The decoded form is never longer than the escaped one: only room beyond
  // what out already holds is filled before it is written over.
  if (out.size() < size) out.resize(size);
  char* first = out.data();
  out.resize(static_cast<size_t>(decodeEscapedTo(data, size, first) - first));
}

std::string_view Value::StringView(std::string& scratch) const {
  if (!IsString()) return {};
  if ((node_->meta & detail::kFlag) == 0) {
    return std::string_view(base_ + node_->offset + 1, node_->length - 2);
  }
  scratch.clear();
  appendEscaped(base_ + node_->offset + 1, node_->length - 2, scratch);
  return scratch;
}

bool Value::StringEquals(std::string_view text) const {
  if (!IsString()) return false;
  if ((node_->meta & detail::kFlag) == 0) {
    return std::string_view(base_ + node_->offset + 1, node_->length - 2) == text;
  }
  // Escapes never make a string longer once decoded, so a raw form shorter
  // than text cannot match.
  const size_t n = node_->length - 2;
  if (n < text.size()) return false;
  const char* p = base_ + node_->offset + 1;
  char small[256];
  if (n <= sizeof small) {
    const char* last = decodeEscapedTo(p, n, small);
    return std::string_view(small, static_cast<size_t>(last - small)) == text;
  }
  std::string decoded;
  appendEscaped(p, n, decoded);
  return decoded == text;
}

Value Value::operator[](size_t i) const {
  const Node* first = node_ + 1;
  const size_t count = size();
  if (node_->skip == count + 1) return Value(first + i, base_);  // all scalars
  const Node* n = first;
  for (size_t k = 0; k < i; ++k) n += n->skip;
  return Value(n, base_);
}

std::optional<Value> Value::At(size_t i) const {
  if (!IsArray() || i >= size()) return std::nullopt;
  return (*this)[i];
}

std::optional<Value> Value::Find(std::string_view key) const {
  std::optional<Value> found;
  for (const Member m : Members()) {
    if (m.key.StringEquals(key)) found = m.value;
  }
  return found;
}

}  // namespace veltra::json
