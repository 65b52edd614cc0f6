// Finding formulas in markdown text.
#include "tui/transcript/math.hpp"
#include "tui/transcript/detail/math.hpp"

#include <utf8proc.h>

namespace veltra::transcript {
namespace {

// Order matters: findDelimiter takes the first entry whose opener is a prefix of the text, so "$$"
// must stand before "$", or "$$x$$" would be read as an empty single-dollar formula.
constexpr delimiter kDelimiters[] = {
    {"$$", "$$", true},
    {"\\[", "\\]", true},
    {"\\(", "\\)", false},
    {"$", "$", false},
};

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimWhite(std::string_view s) {
  while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
  return s;
}

// The character at s[i] (U+FFFD for an invalid byte) and its length.
char32_t decodeAt(std::string_view s, size_t i, size_t* length) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    *length = 1;
    return 0xFFFD;
  }
  *length = static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

}  // namespace

// Returns a pointer into the static table, or null. The address is stable, so callers may keep it
// and use it as a map key.
const delimiter* findDelimiter(std::string_view text) {
  for (const delimiter& d : kDelimiters) {
    if (text.starts_with(d.open)) return &d;
  }
  return nullptr;
}

// With no closer on the line it returns the rest as unclosed, and the caller reads on. With a
// closer, only white space may follow: "$$a$$ b" is refused here and left to the inline scan.
std::optional<displayOpening> openDisplayMath(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  const delimiter* d = findDelimiter(line);
  if (d == nullptr || !d->display) return std::nullopt;
  const std::string_view rest = line.substr(d->open.size());
  const size_t close = rest.find(d->close);
  if (close == std::string_view::npos) return displayOpening{d, std::string(rest), false};
  for (char c : rest.substr(close + d->close.size())) {
    if (!isWhite(c)) return std::nullopt;
  }
  return displayOpening{d, std::string(rest.substr(0, close)), true};
}

bool wordRune(char32_t c) {
  if (c == '_') return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Example: in "$5 and $6" the second dollar follows a space and cannot close, so the scan reaches
// the end and the amounts stay text.
inlineScan scanInlineMath(std::string_view line, char32_t previous) {
  const delimiter* d = findDelimiter(line);
  if (d == nullptr) return {};
  const bool single = d->open == "$";
  if (single && (wordRune(previous) || line.size() < 2 || isWhite(line[1]))) return {};
  const size_t end = std::min(line.find('\n'), line.size());
  size_t i = d->open.size();
  while (i < end) {
    // An escaped character such as "\$" cannot close a dollar formula. The bracket closers begin
    // with a backslash themselves, so they must not be skipped.
    if (d->close.front() == '$' && line[i] == '\\') {
      i += 2;
      continue;
    }
    if (line.substr(i, d->close.size()) == d->close && i + d->close.size() <= end) {
      if (single) {
        bool refused = isWhite(line[i - 1]);
        const size_t after = i + 1;
        // A single dollar directly before a letter or digit does not close either; the search goes
        // on behind it.
        if (!refused && after < end) {
          size_t n = 0;
          refused = wordRune(decodeAt(line, after, &n));
        }
        if (refused) {
          ++i;
          continue;
        }
      }
      const std::string_view tex = trimWhite(line.substr(d->open.size(), i - d->open.size()));
      if (tex.empty()) return {};
      return {std::string(tex), i + d->close.size()};
    }
    ++i;
  }
  inlineScan none;
  // Tells the caller that the whole line was searched, so that it need not scan again for the same
  // delimiter.
  none.exhausted = true;
  return none;
}

}  // namespace veltra::transcript
