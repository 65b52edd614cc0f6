/*
 * Turns a schema pattern into a compiled RE2 object in two stages and runs searches with it. A
 * single left-to-right scan copies the pattern into a new string, rewriting the constructs that
 * RE2 reads differently and returning an Error at the first one it refuses. RE2 then compiles that
 * string and judges whatever the scan passed through unchecked, such as unbalanced parentheses or
 * property names after \p. The scan's only state is its position and the details of the character
 * class it is inside, so nothing is shared between calls.
 */
#include "platform/jsonschema/detail/regex.hpp"

#include <re2/re2.h>

#include <cctype>

#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace veltra::jsonschema::detail {

namespace {

// ECMA-262 white space and line terminators, as class contents.
constexpr std::string_view kSpaceClass =
    "\\t\\n\\x0B\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";

// Reads n hex digits at p[i..]; -1 when they are not all there.
long readHex(std::string_view p, size_t i, size_t n) {
  // Checked before any read, so p[i + k] stays in range. With n == 0 the result is 0, not -1, so a
  // caller that accepts a variable length must reject the empty case itself.
  if (i + n > p.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < n; ++k) {
    int d = HexValue(p[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The doubled braces are literal ones to fmt, so 0xA0 becomes \x{A0}. The braced form takes any
// number of digits, so pattern text that follows cannot be read as part of the number.
std::string codePoint(long cp) { return fmt::format("\\x{{{:X}}}", cp); }

}  // namespace

Result<std::string> translatePattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  // The class being written: where its "[" is in out, whether it is negated,
  // and whether it held "\S", which RE2 has no class form for.
  size_t class_start = 0;
  bool class_negated = false;
  bool class_non_space = false;
  auto refuse = [&](std::string_view why) -> Error {
    return Errorf("pattern {} uses {}, which is not supported", Quote(p), why);
  };
  // Each branch leaves i on the last byte it consumed, and the loop's own ++i steps past it.
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return Errorf("pattern {} ends with a lone backslash", Quote(p));
      char e = p[++i];
      switch (e) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 'B':
        case 'n':
        case 'r':
        case 't':
        case 'f':
          out += '\\';
          out += e;
          break;
        case 'b':
          // Inside a class \b means backspace (0x08); elsewhere it is a word boundary.
          out += in_class ? "\\x08" : "\\b";
          break;
        case 'v':
          out += "\\x0B";
          break;
        case 's':
          if (in_class) {
            // No brackets here: the class is already open, so only its contents are added.
            out += kSpaceClass;
          } else {
            out += "[";
            out += kSpaceClass;
            out += "]";
          }
          break;
        case 'S':
          if (in_class) {
            // A negated class holding \S would mean "white space except the other members", which
            // the alternation built at the closing bracket cannot express.
            if (class_negated) return refuse("\\S inside a negated character class");
            class_non_space = true;  // added when the class closes
            break;
          }
          out += "[^";
          out += kSpaceClass;
          out += "]";
          break;
        case '0':
          if (i + 1 < p.size() && std::isdigit(static_cast<unsigned char>(p[i + 1]))) {
            return refuse("an octal escape");
          }
          out += "\\x00";
          break;
        case 'c':
          if (i + 1 < p.size() && std::isalpha(static_cast<unsigned char>(p[i + 1]))) {
            // The control character is the letter's code modulo 32: \cJ gives 74 % 32 = 10, a line
            // feed.
            out += codePoint(p[++i] % 32);
          } else {
            out += "\\\\c";
          }
          break;
        case 'x': {
          long v = readHex(p, i + 1, 2);
          if (v < 0) {
            out += 'x';
          } else {
            out += codePoint(v);
            i += 2;
          }
          break;
        }
        case 'u': {
          if (i + 1 < p.size() && p[i + 1] == '{') {
            size_t close = p.find('}', i + 2);
            if (close == std::string_view::npos) return refuse("an unterminated \\u{...} escape");
            long v = readHex(p, i + 2, close - i - 2);
            if (v < 0 || v > 0x10FFFF || close == i + 2) return refuse("a bad \\u{...} escape");
            out += codePoint(v);
            i = close;
            break;
          }
          long v = readHex(p, i + 1, 4);
          if (v < 0) return refuse("a bad \\u escape");
          i += 4;
          if (v >= 0xD800 && v <= 0xDBFF && i + 6 < p.size() && p[i + 1] == '\\' &&
              p[i + 2] == 'u') {
            long low = readHex(p, i + 3, 4);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          // Runs after the pairing step, whose results start at 0x10000, so only an unpaired half
          // is caught.
          if (v >= 0xD800 && v <= 0xDFFF) return refuse("a lone surrogate escape");
          out += codePoint(v);
          break;
        }
        case 'p':
        case 'P':
          out += '\\';
          out += e;
          break;
        case 'k':
          if (i + 1 < p.size() && p[i + 1] == '<') return refuse("a named backreference");
          out += 'k';
          break;
        default:
          if (e >= '1' && e <= '9') return refuse("a backreference");
          // Letters must not fall through to the copy below, since RE2 gives some of them meanings
          // of its own, such as \A for the start of the text.
          if (std::isalpha(static_cast<unsigned char>(e))) {
            return Errorf("pattern {} has an unknown escape \\{}", Quote(p), e);
          }
          if (static_cast<unsigned char>(e) >= 0x80) {
            // Only the first byte of the UTF-8 sequence is added here; later rounds copy the rest
            // unchanged.
            out += e;  // an escaped non-ASCII character is itself
          } else {
            out += '\\';
            out += e;
          }
      }
      continue;
    }
    if (in_class) {
      if (c == ']') {
        in_class = false;
        if (!class_non_space) {
          out += ']';
        } else {
          // [ab\S] is "a, b, or anything but white space".
          std::string members = out.substr(class_start + 1);
          // The text from the opening bracket on is replaced, so [ab\S] ends up as
          // (?:[ab]|[^...]), while [\S] has no other members and becomes the negated class alone.
          // The group keeps a following quantifier applied to the whole alternation.
          out.erase(class_start);
          std::string non_space = "[^" + std::string(kSpaceClass) + "]";
          out += members.empty() ? non_space : "(?:[" + members + "]|" + non_space + ")";
        }
      } else if (c == '[') {
        out += "\\[";  // keeps RE2 from reading "[:" as a POSIX class
      } else {
        out += c;
      }
      continue;
    }
    switch (c) {
      case '.':
        // RE2's own dot excludes only \n by default, so the other line terminators are spelled
        // out.
        out += "[^\\n\\r\\x{2028}\\x{2029}]";
        break;
      case '[':
        if (p.substr(i, 2) == "[]") {
          out += "[^\\x00-\\x{10FFFF}]";  // matches nothing
          i += 1;
        } else if (p.substr(i, 3) == "[^]") {
          out += "[\\x00-\\x{10FFFF}]";  // matches anything
          i += 2;
        } else {
          in_class = true;
          class_start = out.size();
          class_negated = false;
          class_non_space = false;
          out += '[';
          if (i + 1 < p.size() && p[i + 1] == '^') {
            out += '^';
            class_negated = true;
            ++i;
          }
          // A "]" right after "[" or "[^" is literal in RE2 but ends the class
          // in ECMA; neither empty form reaches here, so it cannot occur.
        }
        break;
      case '(':
        if (p.substr(i, 3) == "(?=" || p.substr(i, 3) == "(?!" || p.substr(i, 4) == "(?<=" ||
            p.substr(i, 4) == "(?<!") {
          return refuse("lookaround");
        }
        // Tested after lookbehind, which also starts with "(?<". Skipping two characters leaves
        // the group's name to be copied by later rounds.
        if (p.substr(i, 3) == "(?<") {
          out += "(?P<";
          i += 2;
        } else {
          out += '(';
        }
        break;
      default:
        out += c;
    }
  }
  if (in_class) return Errorf("pattern {} has an unterminated character class", Quote(p));
  return out;
}

Result<std::shared_ptr<const re2::RE2>> compilePattern(std::string_view pattern) {
  VELTRA_ASSIGN_OR_RETURN(std::string translated, translatePattern(pattern));
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  // A pattern RE2 rejects is reported through the returned Error below rather than also being
  // written to the log.
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(translated, options);
  if (!re->ok()) return Errorf("pattern {} does not compile: {}", Quote(pattern), re->error());
  return std::shared_ptr<const re2::RE2>(std::move(re));
}

bool patternMatches(const re2::RE2& re, std::string_view text) {
  // The StringPiece borrows text's bytes with an explicit length, so nothing is copied and
  // embedded null bytes are searched like others.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace veltra::jsonschema::detail
