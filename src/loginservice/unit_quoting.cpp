/*
 * Converts between plain words and the double-quoted, backslash-escaped form of systemd unit
 * lines. unitQuote writes one word; splitWords cuts a line into words and passes each quoted one
 * through unquoteLiteral, whose error ends the whole split. The doubling of "%" is not undone
 * here: splitWords returns "%%" as it stands.
 */
#include "loginservice/unit_quoting.hpp"

#include <cstdint>

#include "loginservice/detail/unit_quoting.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::loginservice {
namespace {

Error syntaxError() { return New("invalid syntax"); }

// The hex value of the n digits at s[0..n), or -1.
int64_t hexValue(std::string_view s, size_t n) {
  if (s.size() < n) return -1;
  // Callers ask for at most 8 digits, so the value stays within 0xFFFFFFFF and -1 remains free to
  // mean failure.
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = HexValue(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string unitQuote(std::string_view word) {
  std::string doubled;
  doubled.reserve(word.size());
  for (char c : word) {
    doubled.push_back(c);
    if (c == '%') doubled.push_back('%');
  }
  return Quote(doubled);
}

Result<std::string> unquoteLiteral(std::string_view quoted) {
  // The size test matters for a lone quote character, which is both front and back.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return syntaxError();
  std::string_view in = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"' || c == '\n') return syntaxError();
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A backslash just before the closing quote has nothing left to escape, since the quotes are
    // already cut off.
    if (i + 1 >= in.size()) return syntaxError();
    const char e = in[i + 1];
    // From here i is past the escape letter, where the hex and octal cases go on reading digits.
    i += 2;
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'x': {
        int64_t v = hexValue(in.substr(i), 2);
        if (v < 0) return syntaxError();
        out.push_back(static_cast<char>(v));
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        const size_t n = e == 'u' ? 4 : 8;
        int64_t v = hexValue(in.substr(i), n);
        // Surrogates and values above 0x10FFFF are not characters that UTF-8 can encode.
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return syntaxError();
        AppendRune(out, static_cast<char32_t>(v));
        i += n;
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // Three octal digits, the first already read.
        int v = e - '0';
        for (int k = 0; k < 2; ++k) {
          if (i >= in.size() || in[i] < '0' || in[i] > '7') return syntaxError();
          v = v * 8 + (in[i] - '0');
          ++i;
        }
        // \377 is 3*64 + 7*8 + 7 = 255 and still fits a byte; \400 is 256 and is refused.
        if (v > 255) return syntaxError();
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        return syntaxError();
    }
  }
  return out;
}

Result<std::vector<std::string>> splitWords(std::string_view text) {
  std::vector<std::string> words;
  text = TrimSpace(text);
  while (!text.empty()) {
    if (text.front() == '"') {
      // The scan steps over a backslash and the byte after it together, so an escaped quote does
      // not end the word. A final backslash can carry end past the text, hence the >= below.
      size_t end = 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return New("unterminated quoted word");
      std::string_view quoted = text.substr(0, end + 1);
      // systemd escapes "$" and "`" in what it prints; the literal rules
      // know neither, so they go back to plain characters first.
      std::string literal;
      literal.reserve(quoted.size());
      for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) {
          const char next = quoted[i + 1];
          // An escaped backslash is copied as a pair. Otherwise its second half would pair with a
          // following "$" and leave a lone backslash before it, which unquoteLiteral refuses.
          if (next == '\\') {
            literal += "\\\\";
            ++i;
            continue;
          }
          if (next == '$' || next == '`') {
            literal.push_back(next);
            ++i;
            continue;
          }
        }
        literal.push_back(quoted[i]);
      }
      VELTRA_ASSIGN_OR_RETURN(std::string word, unquoteLiteral(literal));
      words.push_back(std::move(word));
      text.remove_prefix(end + 1);
    } else {
      // The text is trimmed and not empty, so end is at least 1 and the loop advances. Backslashes
      // in an unquoted word are kept as they are.
      size_t end = 0;
      while (end < text.size() && !isSpaceOrTab(text[end])) ++end;
      words.emplace_back(text.substr(0, end));
      text.remove_prefix(end);
    }
    // No space is required after a closing quote: "a"b gives the two words a and b.
    text = TrimSpace(text);
  }
  return words;
}

}  // namespace veltra::loginservice
