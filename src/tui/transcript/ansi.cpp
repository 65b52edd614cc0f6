#include "tui/transcript/detail/ansi.hpp"

#include "platform/sys/unicode.hpp"

namespace veltra::transcript::detail {

size_t escapeLength(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) return s.size() - i;
  const char next = s[i + 1];
  if (next == '[') {
    size_t j = i + 2;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
           static_cast<unsigned char>(s[j]) <= 0x3F) {
      ++j;
    }
    if (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x40 &&
        static_cast<unsigned char>(s[j]) <= 0x7E) {
      ++j;
    }
    return j - i;
  }
  if (next == ']' || next == '_' || next == 'P' || next == '^' || next == 'X') {
    size_t j = i + 2;
    while (j < s.size()) {
      if (s[j] == '\x07') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return j - i;
  }
  return 2;
}

bool isSgr(std::string_view esc) {
  if (esc.size() < 3 || esc[0] != '\x1b' || esc[1] != '[' || esc.back() != 'm') return false;
  for (size_t k = 2; k + 1 < esc.size(); ++k) {
    if (!((esc[k] >= '0' && esc[k] <= '9') || esc[k] == ';')) return false;
  }
  return true;
}

namespace {

bool asciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Grapheme clusters always break between two ASCII bytes (but a CR and the
// LF after it), whatever stands around them, so a run that is not all ASCII
// is taken in pieces cut there: each ASCII byte between two such breaks
// alone (single is true), the rest with the ASCII bytes that may join them.
template <typename F>
void forEachPiece(std::string_view run, F&& fn) {
  size_t from = 0;
  for (size_t k = 1; k <= run.size(); ++k) {
    if (k < run.size() &&
        !(asciiByte(run[k - 1]) && asciiByte(run[k]) && !(run[k - 1] == '\r' && run[k] == '\n'))) {
      continue;
    }
    fn(run.substr(from, k - from), k - from == 1 && asciiByte(run[from]));
    from = k;
  }
}

int asciiWidth(std::string_view piece) {
  const auto c = static_cast<unsigned char>(piece[0]);
  return c >= 0x20 && c < 0x7F ? 1 : sys::ClusterWidth(piece);
}

// The tokens of s, in order, to fn, until fn answers false.
template <typename F>
void forEachToken(std::string_view s, F&& fn) {
  size_t i = 0;
  bool more = true;
  while (i < s.size() && more) {
    if (s[i] == '\x1b') {
      const size_t n = escapeLength(s, i);
      more = fn(token{s.substr(i, n), 0, true});
      i += n;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] != '\x1b') ++j;
    if (j == i + 1 || [&] {
          for (size_t k = i; k < j; ++k) {
            if (static_cast<unsigned char>(s[k]) >= 0x80) return false;
          }
          return true;
        }()) {
      for (size_t k = i; k < j && more; ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        more = fn(token{s.substr(k, 1), (c >= 0x20 && c != 0x7F) ? 1 : 0, false});
      }
    } else {
      forEachPiece(s.substr(i, j - i), [&](std::string_view piece, bool single) {
        if (!more) return;
        if (single) {
          more = fn(token{piece, asciiWidth(piece), false});
          return;
        }
        for (std::string_view g : sys::Graphemes(piece)) {
          more = fn(token{g, sys::ClusterWidth(g), false});
          if (!more) return;
        }
      });
    }
    i = j;
  }
}

}  // namespace

std::vector<token> tokenize(std::string_view s) {
  std::vector<token> out;
  forEachToken(s, [&](const token& t) {
    out.push_back(t);
    return true;
  });
  return out;
}

int visibleWidth(std::string_view s) {
  bool simple = true;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u < 0x20 || u == 0x7F) {
      simple = false;
      break;
    }
  }
  if (simple) return static_cast<int>(s.size());
  // What tokenize's widths add up to, without making its tokens: escape
  // sequences count nothing, a run of ASCII (or a single byte) counts its
  // printable bytes, any other run its grapheme clusters.
  int w = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\x1b') {
      i += escapeLength(s, i);
      continue;
    }
    size_t j = i;
    bool ascii = true;
    while (j < s.size() && s[j] != '\x1b') {
      ascii = ascii && static_cast<unsigned char>(s[j]) < 0x80;
      ++j;
    }
    if (ascii || j == i + 1) {
      for (size_t k = i; k < j; ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        w += (c >= 0x20 && c != 0x7F) ? 1 : 0;
      }
    } else {
      forEachPiece(s.substr(i, j - i), [&](std::string_view piece, bool single) {
        w += single ? asciiWidth(piece) : static_cast<int>(sys::DisplayWidth(piece));
      });
    }
    i = j;
  }
  return w;
}

std::string cut(std::string_view s, int width, std::string_view tail) {
  if (visibleWidth(s) <= width) return std::string(s);
  const int tailWidth = visibleWidth(tail);
  const int keep = width - tailWidth;
  std::string out;
  int used = 0;
  bool styled = false;
  forEachToken(s, [&](const token& t) {
    if (t.escape) {
      // Sequences past the cut would only restyle nothing; keep those before.
      if (used <= keep) {
        out += t.text;
        if (isSgr(t.text)) styled = t.text != "\x1b[0m" && t.text != "\x1b[m";
      }
      return true;
    }
    if (used + t.width > keep) return false;
    out += t.text;
    used += t.width;
    return true;
  });
  if (styled) out += "\x1b[0m";
  if (tailWidth <= width) out += tail;
  return out;
}

std::vector<std::string> hardWrap(std::string_view s, int width) {
  std::vector<std::string> out(1);
  int used = 0;
  for (const token& t : tokenize(s)) {
    if (!t.escape && used > 0 && used + t.width > width) {
      out.emplace_back();
      used = 0;
    }
    out.back() += t.text;
    used += t.width;
  }
  return out;
}

}  // namespace veltra::transcript::detail
