// Styled text as a sequence of escape sequences (no columns) and grapheme
// clusters (their display width), for the transcript's own measuring,
// cutting and wrapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::transcript::detail {

struct token {
  std::string_view text;
  int width = 0;
  bool escape = false;
};

// The length of the escape sequence at s[i] (which is ESC): CSI, string
// sequences ended by BEL or ESC "\", or ESC and one byte.
size_t escapeLength(std::string_view s, size_t i);

std::vector<token> tokenize(std::string_view s);

// Display width with escape sequences counting 0.
int visibleWidth(std::string_view s);

// s cut to width cells: escape sequences before the cut stay, a style left
// open is reset, and tail follows when anything was cut.
std::string cut(std::string_view s, int width, std::string_view tail);

// s broken every width cells (wide characters never split, escape
// sequences never split and kept with the text after them).
std::vector<std::string> hardWrap(std::string_view s, int width);

bool isSgr(std::string_view esc);

// The lines of s split at "\n", the last one after the final break (empty
// when s ends with one): "a\nb" gives {"a", "b"}, "" gives {""}.
inline std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace veltra::transcript::detail
