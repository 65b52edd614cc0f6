// The markdown renderer: a pre-pass that takes math out of cmark's reach,
// cmark-gfm's parse, and our own drawing of the tree as styled rows.
#include "tui/transcript/detail/md_render.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/sys/unicode.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/detail/highlight.hpp"
#include "tui/transcript/detail/math.hpp"
#include "tui/transcript/highlight.hpp"
#include "tui/transcript/marks.hpp"
#include "tui/transcript/math.hpp"

namespace veltra::transcript::detail {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
// Placeholders of the pre-pass: two private-use characters around an index.
constexpr std::string_view kOpenMark = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kCloseMark = "\xEE\x80\x81";  // U+E001
// Limits recursion: below this depth block and inlineNode flatten a subtree with plainText. A
// quote costs one level, a nested list two, and the inline nodes of a paragraph count on from the
// depth of their block.
constexpr int kMaxDepth = 48;

// Falls back to one of the eight basic foreground colours when no colour is set or sgrLayer gives
// nothing for it: index "5" becomes "\x1b[35m".
std::string colourSgr(std::string_view colour, std::string_view fallbackIndex) {
  if (!colour.empty()) {
    std::string s = chrome::sgrLayer(colour, "", false);
    if (!s.empty()) return s;
  }
  return fmt::format("\x1b[3{}m", fallbackIndex);
}

// ---- the math pre-pass ----------------------------------------------------

struct mathItem {
  // A literal is a placeholder character that stood in the input itself; it is put back as it was
  // and is not drawn as a formula.
  enum kind { inlineMath, displayMath, literal } k = inlineMath;
  std::string tex;
  // The formula with its delimiters, as written. It is shown where the formula cannot be drawn,
  // and in code and URLs.
  std::string source;
  // False only for a display formula whose closer had not come by the end of the text; mathText
  // then shows the source.
  bool closed = true;
};

// The index is the item's position in the items vector, so the placeholder has to be made before
// the item is pushed. Index 12 gives U+E000, "12", U+E001.
std::string placeholder(size_t index) {
  return std::string(kOpenMark) + std::to_string(index) + std::string(kCloseMark);
}

// Counts spaces only; a tab ends the count.
size_t leadingSpaces(std::string_view l) {
  size_t n = 0;
  while (n < l.size() && l[n] == ' ') ++n;
  return n;
}

bool blankLine(std::string_view l) {
  return std::all_of(l.begin(), l.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The code fence after a line: the opening run inside a fence, empty outside.
std::string codeFenceAfter(const std::string& fence, std::string_view line) {
  const size_t n = leadingSpaces(line);
  // Four or more leading spaces cannot open or close a fence, so the state stays as it was.
  if (n > 3) return fence;
  std::string_view t = line.substr(n);
  if (t.empty() || (t[0] != '`' && t[0] != '~')) return fence;
  size_t run = 0;
  while (run < t.size() && t[run] == t[0]) ++run;
  if (run < 3) return fence;
  if (fence.empty()) return std::string(t.substr(0, run));
  // A closer needs the same character, at least the opener's length and nothing but white space
  // after it. With "```" open, "````" closes it, while "~~~" and "``` cpp" do not.
  if (t[0] == fence[0] && run >= fence.size() && blankLine(t.substr(run))) return {};
  return fence;
}

// Steps back over UTF-8 continuation bytes to the start of the last character. Empty text gives 0,
// which wordRune does not count as a word character, so a dollar at the start of a line may open a
// formula.
char32_t lastChar(std::string_view s) {
  if (s.empty()) return 0;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  utf8proc_int32_t cp = 0;
  if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                       static_cast<utf8proc_ssize_t>(s.size() - i), &cp) <= 0) {
    return 0xFFFD;
  }
  return static_cast<char32_t>(cp);
}

bool asciiPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Inline math of one line replaced by placeholders; code spans and
// backslash escapes are passed over.
void protectInline(std::string_view line, std::vector<mathItem>& items, std::string& out) {
  // Backtick runs and, for each, the next run of the same length: one pass,
  // so a line of unmatched runs costs no more than its length.
  std::vector<std::pair<size_t, size_t>> runs;  // position, length
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '`') {
      ++i;
      continue;
    }
    size_t n = 0;
    while (i + n < line.size() && line[i + n] == '`') ++n;
    runs.emplace_back(i, n);
    i += n;
  }
  // For each run the index of the run that closes it, or npos. In "`a``b`" the run lengths are 1,
  // 2, 1: the first run is closed by the third, and the other two have no closer.
  std::vector<size_t> closer(runs.size(), std::string_view::npos);
  {
    std::map<size_t, size_t> nextOfLength;
    // Going from the back, the map holds for each length the nearest run to the right, which is
    // the one that closes a code span.
    for (size_t k = runs.size(); k-- > 0;) {
      if (auto it = nextOfLength.find(runs[k].second); it != nextOfLength.end())
        closer[k] = it->second;
      nextOfLength[runs[k].second] = k;
    }
  }
  // Delimiters whose scan found no closer up to the line's end, and from
  // where: a later opener of the same kind finds none either.
  std::map<const delimiter*, size_t> exhaustedFrom;
  size_t nextRun = 0;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '`') {
      while (nextRun < runs.size() && runs[nextRun].first < i) ++nextRun;
      // No run starts at i when an escaped backtick was the first of its run; the backtick here is
      // then copied by itself.
      size_t end = i + 1;
      if (nextRun < runs.size() && runs[nextRun].first == i) {
        const size_t k = nextRun;
        // A matched run is copied up to the end of its closer, so dollars inside the code span are
        // not scanned. An unmatched run is copied alone and the text after it is scanned as usual.
        end = closer[k] == std::string_view::npos ? i + runs[k].second
                                                  : runs[closer[k]].first + runs[closer[k]].second;
      }
      out.append(line.substr(i, end - i));
      i = end;
      continue;
    }
    // An escaped character is copied with its backslash, so "\$" opens nothing. "\(" and "\[" are
    // let through because they may open a formula, while in "\\(" the first two characters are
    // taken together and the bracket stays text.
    if (c == '\\' && i + 1 < line.size() && asciiPunct(line[i + 1]) && line[i + 1] != '(' &&
        line[i + 1] != '[') {
      out.append(line.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '$' || c == '\\') {
      const delimiter* d = findDelimiter(line.substr(i));
      const auto seen = d ? exhaustedFrom.find(d) : exhaustedFrom.end();
      if (d != nullptr && (seen == exhaustedFrom.end() || seen->second > i)) {
        // The preceding character comes from the source line and not from out, where a placeholder
        // may already stand in its place.
        const inlineScan scan = scanInlineMath(line.substr(i), lastChar(line.substr(0, i)));
        if (scan.consumed > 0) {
          out += placeholder(items.size());
          items.push_back(
              {mathItem::inlineMath, scan.tex, std::string(line.substr(i, scan.consumed))});
          i += scan.consumed;
          continue;
        }
        if (scan.exhausted) exhaustedFrom[d] = i;
      }
    }
    // A placeholder character in the text becomes an item of its own, so that digits standing next
    // to it are not read as an index.
    if (line.substr(i, 3) == kOpenMark || line.substr(i, 3) == kCloseMark) {
      out += placeholder(items.size());
      items.push_back({mathItem::literal, {}, std::string(line.substr(i, 3))});
      i += 3;
      continue;
    }
    out += c;
    ++i;
  }
}

// Goes line by line and decides in this order: inside a fence, indented code, a fence opener,
// display math, then inline math. Code lines are copied unchanged. The items vector grows in the
// order of the placeholders, and restore, addText and displayOf look items up by that index.
std::string protect(std::string_view text, std::vector<mathItem>& items) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  std::string out;
  out.reserve(text.size() + 16);
  std::string fence;
  // The start of the text counts as a blank line, because indented code may begin there.
  bool prevBlank = true, indented = false;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const bool last = k + 1 == lines.size();
    auto endLine = [&] {
      if (!last) out += '\n';
    };
    if (!fence.empty()) {
      fence = codeFenceAfter(fence, line);
      out.append(line);
      endLine();
      continue;
    }
    const bool blank = blankLine(line);
    const size_t spaces = leadingSpaces(line);
    // Four spaces make code only after a blank line or after other indented code. Directly under a
    // paragraph such a line continues the paragraph, and its math is still replaced.
    if (!blank && spaces >= 4 && (prevBlank || indented)) {
      indented = true;
      prevBlank = false;
      out.append(line);
      endLine();
      continue;
    }
    // A blank line does not end indented code; only a line with text that is indented less does.
    if (!blank) indented = false;
    fence = codeFenceAfter(fence, line);
    if (!fence.empty()) {
      out.append(line);
      prevBlank = false;
      endLine();
      continue;
    }
    // openDisplayMath skips any indentation, so the limit of three spaces has to be checked here.
    if (spaces <= 3) {
      if (auto open = openDisplayMath(line)) {
        mathItem item{mathItem::displayMath, open->tex, {}, open->closed};
        if (!open->closed) {
          // Takes in the following lines, moving k along with them. For "$$", "a", "$$" on three
          // lines tex becomes "\na\n". Without a closer the loop consumes the rest of the text and
          // closed stays false.
          while (k + 1 < lines.size()) {
            const std::string_view next = lines[++k];
            const size_t close = next.find(open->delim->close);
            item.tex += '\n';
            if (close != std::string_view::npos) {
              item.tex += next.substr(0, close);
              item.closed = true;
              break;
            }
            item.tex += next;
          }
        }
        item.source = std::string(open->delim->open) + item.tex +
                      (item.closed ? std::string(open->delim->close) : "");
        while (!item.source.empty() && item.source.back() == '\n') item.source.pop_back();
        // The blank lines around the placeholder make it a paragraph of its own, which is what
        // displayOf looks for. Without them it would run into the neighbouring text and be shown
        // as source.
        out += "\n" + placeholder(items.size()) + "\n";
        items.push_back(std::move(item));
        // A blank line has just been written, so an indented line that follows may begin code.
        prevBlank = true;
        if (k + 1 < lines.size()) out += '\n';
        continue;
      }
    }
    protectInline(line, items, out);
    prevBlank = blank;
    endLine();
  }
  return out;
}

// ---- wide tables ----------------------------------------------------------

// A table cut into pieces of columns: the source line of each piece's table
// and the number of rows (header included) every piece has.
struct tableGroup {
  std::vector<int> lines;  // 1-based, in the text cmark parses
  size_t rows = 0;
};

// The cells of a table line "|a|b|…|" (no backslash in it): the text
// between its pipes.
std::vector<std::string_view> pipeCells(std::string_view line) {
  // The views point into the caller's text. An empty result means that the line does not both
  // begin and end with a pipe; "||" still gives one empty cell.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  std::vector<std::string_view> out;
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return out;
  line = line.substr(1, line.size() - 2);
  for (size_t start = 0;;) {
    const size_t bar = line.find('|', start);
    out.push_back(line.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// Optional spaces and colons around at least one dash: " :--: " passes, ":" and an empty cell do
// not.
bool delimiterCell(std::string_view c) {
  size_t i = 0;
  while (i < c.size() && c[i] == ' ') ++i;
  if (i < c.size() && c[i] == ':') ++i;
  const size_t dashes = i;
  while (i < c.size() && c[i] == '-') ++i;
  if (i == dashes) return false;
  if (i < c.size() && c[i] == ':') ++i;
  while (i < c.size() && c[i] == ' ') ++i;
  return i == c.size();
}

// A table line drawn only with pipes at both ends, which nothing but a table
// row can be read as, and no backslash, which could escape a pipe.
bool plainTableLine(std::string_view line) {
  return !line.empty() && line.front() == '|' && line.find('\\') == std::string_view::npos;
}

// Tables wider than chunk columns rewritten as tables of at most chunk
// columns each, one after another with a blank line between, recorded in
// groups. Only a table whose shape leaves no doubt is cut: it stands at the
// top level (a blank line or the start before it, a blank line or the end
// after it), every line of it begins with a pipe at the first column, ends
// with one and has no backslash, and no fenced code or raw HTML is open.
// Anything else is left to cmark whole.
std::string splitWideTables(std::string_view text, size_t chunk, std::vector<tableGroup>& groups) {
  // cmark ends a line at a lone CR too; the cut counts lines by LF alone.
  if (text.find('\r') != std::string_view::npos) return std::string(text);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  std::string fence;
  // Set by the first line that begins with "<" and not cleared again: from there on no table is
  // cut, since the end of raw HTML is not tracked here.
  bool html = false;
  // Must agree with the line numbers cmark counts in the rewritten text, because the drawing finds
  // the pieces by their start line. So every newline added to out has to be counted.
  int outLine = 1;  // the line of out being written
  auto emit = [&](std::string_view line, bool last) {
    out.append(line);
    if (!last) {
      out += '\n';
      ++outLine;
    }
  };
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    const bool last = k + 1 == lines.size();
    const size_t spaces = leadingSpaces(line);
    // Lines in or at a fence go out unchanged. A line that starts with a shorter run of backticks
    // also comes this way; it leaves fence empty and cannot be a table line anyway.
    if (!fence.empty() ||
        (spaces <= 3 && spaces < line.size() && (line[spaces] == '`' || line[spaces] == '~'))) {
      fence = codeFenceAfter(fence, line);
      emit(line, last);
      continue;
    }
    if (spaces <= 3 && spaces < line.size() && line[spaces] == '<') html = true;
    const bool blankBefore = k == 0 || blankLine(lines[k - 1]);
    if (html || !blankBefore || k + 1 >= lines.size() || !plainTableLine(line) ||
        !plainTableLine(lines[k + 1])) {
      emit(line, last);
      continue;
    }
    const std::vector<std::string_view> header = pipeCells(line);
    const std::vector<std::string_view> delimiter = pipeCells(lines[k + 1]);
    // The delimiter row must have as many cells as the header, each of them well formed; otherwise
    // the lines are not taken for a table.
    bool wide = header.size() > chunk && delimiter.size() == header.size();
    for (size_t c = 0; wide && c < delimiter.size(); ++c) wide = delimiterCell(delimiter[c]);
    size_t end = k + 2;  // past the table's last row
    // One body line without pipes at both ends rejects the whole table. Its lines then go out one
    // at a time, and the later ones are not tried as headers because no blank line stands before
    // them.
    while (wide && end < lines.size() && !blankLine(lines[end])) {
      wide = plainTableLine(lines[end]) && !pipeCells(lines[end]).empty();
      ++end;
    }
    if (!wide) {
      emit(line, last);
      continue;
    }
    std::vector<std::vector<std::string_view>> rows;
    rows.reserve(end - k);
    rows.push_back(header);
    rows.push_back(delimiter);
    for (size_t r = k + 2; r < end; ++r) rows.push_back(pipeCells(lines[r]));
    tableGroup g;
    g.rows = rows.size() - 1;  // the delimiter row is no row of the table
    const size_t n = header.size();
    for (size_t from = 0; from < n; from += chunk) {
      if (from > 0) {
        out += '\n';
        ++outLine;
      }
      g.lines.push_back(outLine);
      const size_t to = std::min(from + chunk, n);
      for (size_t r = 0; r < rows.size(); ++r) {
        std::string row = "|";
        // A body row may be shorter or longer than the header. Missing cells are left out here,
        // and cells beyond the last header column are dropped because to never exceeds n.
        const size_t have = std::min(rows[r].size(), to);
        for (size_t c = from; c < have; ++c) {
          row.append(rows[r][c]);
          row += '|';
        }
        // The row must still exist in this piece, or the row numbers of the pieces would no longer
        // match when table puts them side by side.
        if (have <= from) row += " |";  // a row that ends before these columns
        // The newline is left out only after the very last row of the last piece, and only when
        // the table ends the text.
        emit(row, end == lines.size() && r + 1 == rows.size() && to == n);
      }
    }
    groups.push_back(std::move(g));
    // The loop's own increment then moves to the first line after the table.
    k = end - 1;
  }
  return out;
}

// ---- drawing --------------------------------------------------------------

struct run {
  std::string text;
  // The complete style of the run, put together from all enclosing nodes, so a run can be drawn
  // without knowing its neighbours.
  std::string sgr;
  bool atomic = false;  // drawn whole, never broken (inline math)
};
using runLine = std::vector<run>;

// Draws a cmark tree as rows without newlines. Block methods return finished rows; the inline
// methods append runs to the last entry of a list of lines, which wrap then turns into rows. It
// holds references, so the style, items and groups must outlive it.
struct renderer {
  const markdownStyle& style;
  const std::vector<mathItem>& items;
  // The tables cut into pieces, by the line of their first piece.
  const std::map<int, const tableGroup*>& groups;
  // A piece of a cut table was not read as the cut meant it: the text is
  // rendered again uncut.
  mutable bool groupFailed = false;
  // Counts the cut tables that were put together again. A group whose first line is not met as a
  // table sets no failure flag, but leaves this count short.
  mutable size_t groupsDrawn = 0;

  // The formula as it is shown. It falls back to the source when the item is a literal, is
  // unclosed, cannot be rendered, or needs several lines where only one is possible.
  std::string mathText(const mathItem& m, bool inlineMode) const {
    if (m.k == mathItem::literal) return m.source;
    if (!m.closed) return m.source;
    std::string_view tex = m.tex;
    while (!tex.empty() && (tex.front() == ' ' || tex.front() == '\n' || tex.front() == '\t'))
      tex.remove_prefix(1);
    while (!tex.empty() && (tex.back() == ' ' || tex.back() == '\n' || tex.back() == '\t'))
      tex.remove_suffix(1);
    auto r = RenderTeX(tex, inlineMode);
    if (!r.ok()) return m.source;
    if (inlineMode && r->find('\n') != std::string::npos) return m.source;
    return *r;
  }

  // The source of every placeholder in text put back: code, URLs and HTML
  // show math as it was written (the pre-pass cannot see every code span,
  // such as one that runs over two lines).
  std::string restore(std::string_view text) const {
    if (text.find(kOpenMark) == std::string_view::npos) return std::string(text);
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      const size_t at = text.find(kOpenMark, i);
      if (at == std::string_view::npos) break;
      out.append(text.substr(i, at - i));
      const size_t close = text.find(kCloseMark, at);
      const std::string_view digits =
          close == std::string_view::npos
              ? std::string_view()
              : text.substr(at + kOpenMark.size(), close - at - kOpenMark.size());
      size_t index = 0;
      // At most nine digits, so that an accepted index cannot overflow. The loop below runs on for
      // other input too, but its number is then not used.
      bool valid = !digits.empty() && digits.size() < 10;
      for (char c : digits) {
        valid = valid && c >= '0' && c <= '9';
        index = index * 10 + static_cast<size_t>(c - '0');
      }
      if (valid && index < items.size()) {
        out += items[index].source;
        i = close + kCloseMark.size();
      } else {
        // No valid placeholder: the mark is kept as text and the search goes on right behind it.
        out += kOpenMark;
        i = at + kOpenMark.size();
      }
    }
    out.append(text.substr(i));
    return out;
  }

  // Text with placeholders: plain runs and math runs.
  void addText(std::string_view text, const std::string& sgr, std::vector<runLine>& lines) const {
    size_t i = 0;
    while (i < text.size()) {
      const size_t at = text.find(kOpenMark, i);
      if (at == std::string_view::npos) {
        lines.back().push_back({std::string(text.substr(i)), sgr});
        return;
      }
      if (at > i) lines.back().push_back({std::string(text.substr(i, at - i)), sgr});
      const size_t close = text.find(kCloseMark, at);
      size_t index = 0;
      bool valid = close != std::string_view::npos && close > at + kOpenMark.size();
      if (valid) {
        for (char c : text.substr(at + kOpenMark.size(), close - at - kOpenMark.size())) {
          // Comparing before the next digit is added stops a long run of digits long before the
          // index could overflow.
          if (c < '0' || c > '9' || index > items.size()) {
            valid = false;
            break;
          }
          index = index * 10 + static_cast<size_t>(c - '0');
        }
      }
      if (!valid || index >= items.size()) {
        // Cannot happen for text the pre-pass made; keep the bytes visible.
        lines.back().push_back({std::string(kOpenMark), sgr});
        i = at + kOpenMark.size();
        continue;
      }
      const mathItem& m = items[index];
      if (m.k == mathItem::literal) {
        lines.back().push_back({m.source, sgr});
      } else {
        // Display math met inside a paragraph is drawn from its source.
        const std::string shown = m.k == mathItem::displayMath ? m.source : mathText(m, true);
        // The math style follows the surrounding one, so its colour wins. The run is atomic
        // because a formula broken at a space would be hard to read.
        lines.back().push_back({shown, sgr + style.math, true});
      }
      i = close + kCloseMark.size();
    }
  }

  // Appends to the last line, so the caller must pass lines with at least one entry.
  void inlines(cmark_node* node, const std::string& sgr, std::vector<runLine>& lines,
               int depth) const {
    for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) {
      inlineNode(c, sgr, lines, depth + 1);
    }
  }

  // Walks with an iterator instead of recursion, which is why it can flatten what lies below the
  // depth limit. Placeholders stay in the result; callers pass it on to restore or addText.
  static std::string plainText(cmark_node* node) {
    std::string out;
    cmark_iter* it = cmark_iter_new(node);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      // Containers are reported on entry and on exit; text is taken on entry only, so that nothing
      // comes twice.
      if (ev != CMARK_EVENT_ENTER) continue;
      cmark_node* n = cmark_iter_get_node(it);
      const char* lit = nullptr;
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
          lit = cmark_node_get_literal(n);
          break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
          lit = " ";
          break;
        default:
          break;
      }
      if (lit != nullptr) out += lit;
    }
    cmark_iter_free(it);
    return out;
  }

  void inlineNode(cmark_node* n, const std::string& sgr, std::vector<runLine>& lines,
                  int depth) const {
    if (depth > kMaxDepth) {
      addText(plainText(n), sgr, lines);
      return;
    }
    const char* lit = cmark_node_get_literal(n);
    const std::string_view type = cmark_node_get_type_string(n);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        addText(lit ? lit : "", sgr, lines);
        return;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        // A line break in the source stays a line break on screen; the lines of a paragraph are
        // not joined. The definition list in paragraph relies on this.
        lines.emplace_back();
        return;
      case CMARK_NODE_CODE:
        lines.back().push_back({restore(lit ? lit : ""), sgr + style.inlineCode});
        return;
      case CMARK_NODE_EMPH:
        inlines(n, sgr + style.emphasis, lines, depth);
        return;
      case CMARK_NODE_STRONG:
        inlines(n, sgr + style.strong, lines, depth);
        return;
      case CMARK_NODE_LINK: {
        const std::string url = restore(cmark_node_get_url(n) ? cmark_node_get_url(n) : "");
        const std::string shown = restore(plainText(n));
        inlines(n, sgr + style.link, lines, depth);
        if (!url.empty() && url != shown && url != "mailto:" + shown && url != "http://" + shown) {
          lines.back().push_back({" ", sgr});
          lines.back().push_back({url, sgr + style.link});
        }
        return;
      }
      case CMARK_NODE_IMAGE: {
        const std::string url = restore(cmark_node_get_url(n) ? cmark_node_get_url(n) : "");
        // An image is shown as its alternative text followed by the URL.
        lines.back().push_back({"Image: " + restore(plainText(n)) + " →", sgr});
        if (!url.empty()) {
          lines.back().push_back({" ", sgr});
          lines.back().push_back({url, sgr + style.link});
        }
        return;
      }
      default:
        break;
    }
    // Extension nodes get their type numbers when they are registered, so they cannot be case
    // labels and are told apart by name.
    if (type == "strikethrough") {
      lines.back().push_back({"~~", sgr});
      inlines(n, sgr, lines, depth);
      lines.back().push_back({"~~", sgr});
      return;
    }
    // A node of any other type still shows its content, in the surrounding style.
    inlines(n, sgr, lines, depth);
  }

  // One line of runs word-wrapped at width (0: no wrapping).
  std::vector<std::string> wrap(const runLine& line, int width) const {
    // Points into the runs of line and copies nothing; line must stay unchanged while the words
    // are in use.
    struct frag {
      std::string_view text;
      const std::string* sgr;
      bool atomic = false;
    };
    // Words: fragments between single spaces; atomic runs are one fragment.
    std::vector<std::vector<frag>> words(1);
    // Fragments with no space between them form one word even across styles, so a formula and the
    // comma after it stay together. Two spaces in a row make an empty word between them, which
    // keeps the double space: "a  b" gives "a", "" and "b".
    for (const run& r : line) {
      if (r.atomic) {
        words.back().push_back({r.text, &r.sgr, true});
        continue;
      }
      size_t start = 0;
      while (true) {
        const size_t sp = r.text.find(' ', start);
        if (sp == std::string::npos) {
          if (start < r.text.size())
            words.back().push_back({std::string_view(r.text).substr(start), &r.sgr});
          break;
        }
        if (sp > start)
          words.back().push_back({std::string_view(r.text).substr(start, sp - start), &r.sgr});
        words.emplace_back();
        start = sp + 1;
      }
    }
    std::vector<std::string> out(1);
    int used = 0;
    const std::string* open = nullptr;  // the style in force in out.back()
    auto closeStyle = [&] {
      // Each row closes its own style, so rows can be indented, prefixed or joined without colour
      // running into what follows.
      if (open != nullptr && !open->empty()) out.back() += kReset;
      open = nullptr;
    };
    auto emit = [&](std::string_view text, const std::string* sgr) {
      // Styles are compared by content, so neighbouring runs of equal style share one escape
      // sequence.
      if (open == nullptr || *open != *sgr) {
        closeStyle();
        if (!sgr->empty()) out.back() += *sgr;
        open = sgr;
      }
      out.back() += text;
    };
    auto newLine = [&] {
      closeStyle();
      out.emplace_back();
      used = 0;
    };
    static const std::string kPlain;
    for (size_t w = 0; w < words.size(); ++w) {
      int ww = 0;
      for (const frag& f : words[w]) ww += visibleWidth(f.text);
      if (w > 0) {
        // The space counts towards the width: with width 10 and 6 columns used, a word of 4 needs
        // 11 and starts a new row, and the space is dropped. An empty row is not broken again.
        if (width > 0 && used > 0 && used + 1 + ww > width) {
          newLine();
        } else {
          // A space between two fragments of one style takes that style,
          // so a styled phrase is one sequence, not one per word.
          const frag* nextFrag = words[w].empty() ? nullptr : &words[w].front();
          const bool sameStyle = open != nullptr && nextFrag != nullptr && *open == *nextFrag->sgr;
          emit(" ", sameStyle ? open : &kPlain);
          used += 1;
        }
      }
      for (const frag& f : words[w]) {
        const int fw = visibleWidth(f.text);
        const bool atomic = f.atomic;
        if (width > 0 && used + fw > width && !atomic) {
          // A word wider than the row: cut it at the row's end.
          for (const token& t : tokenize(f.text)) {
            // Breaks only when the row already holds something, so each row takes at least one
            // token, even one that is wider than the row.
            if (used > 0 && used + t.width > width) newLine();
            emit(t.text, f.sgr);
            used += t.width;
          }
          continue;
        }
        // An atomic fragment moves to a new row when it does not fit. If it is wider than a whole
        // row it runs past the edge.
        if (width > 0 && atomic && used > 0 && used + fw > width) newLine();
        emit(f.text, f.sgr);
        used += fw;
      }
    }
    closeStyle();
    return out;
  }

  std::vector<std::string> wrapLines(const std::vector<runLine>& lines, int width) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      auto w = wrap(l, width);
      out.insert(out.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
    }
    return out;
  }

  // Zero means no wrapping and must stay zero. A positive width is kept at 1 or more, since deep
  // nesting would otherwise reach zero and switch wrapping off: inner(3, 4) is 1.
  static int inner(int width, int used) { return width <= 0 ? 0 : std::max(1, width - used); }

  // Puts one blank row between two blocks unless the list is tight, and none before the first.
  static void joinBlocks(std::vector<std::string>& out, std::vector<std::string> block,
                         bool tight) {
    if (!out.empty() && !tight) out.emplace_back();
    out.insert(out.end(), std::make_move_iterator(block.begin()),
               std::make_move_iterator(block.end()));
  }

  // Draws the child blocks one below the other. A table that begins at a recorded line is gathered
  // with its following pieces and drawn as one table.
  std::vector<std::string> children(cmark_node* node, int width, int depth, bool tight) const {
    std::vector<std::string> out;
    for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) {
      if (!groups.empty() && isTable(c)) {
        if (auto it = groups.find(cmark_node_get_start_line(c)); it != groups.end()) {
          // The pieces of a cut table follow one another: drawn as one.
          std::vector<cmark_node*> pieces{c};
          // The pieces must be direct neighbours at exactly the recorded lines. Anything else
          // means that cmark read the text differently; the rows returned so far are then thrown
          // away by renderDocument.
          for (size_t k = 1; k < it->second->lines.size(); ++k) {
            cmark_node* next = cmark_node_next(pieces.back());
            if (next == nullptr || !isTable(next) ||
                cmark_node_get_start_line(next) != it->second->lines[k]) {
              groupFailed = true;
              return out;
            }
            pieces.push_back(next);
          }
          joinBlocks(out, table(pieces, width, it->second->rows), tight);
          ++groupsDrawn;
          // Continues behind the last piece, so that the pieces are not drawn a second time.
          c = pieces.back();
          continue;
        }
      }
      joinBlocks(out, block(c, width, depth + 1, tight), tight);
    }
    return out;
  }

  static bool isTable(cmark_node* n) {
    return std::string_view(cmark_node_get_type_string(n)) == "table";
  }

  // The display formula of a paragraph that holds only its placeholder.
  const mathItem* displayOf(cmark_node* para) const {
    cmark_node* c = cmark_node_first_child(para);
    if (c == nullptr || cmark_node_next(c) != nullptr ||
        cmark_node_get_type(c) != CMARK_NODE_TEXT) {
      return nullptr;
    }
    std::string_view t = cmark_node_get_literal(c);
    // Only a text that is one placeholder from end to end counts; with two in a row the mark
    // between them fails the digit check below.
    if (!t.starts_with(kOpenMark) || !t.ends_with(kCloseMark)) return nullptr;
    t = t.substr(kOpenMark.size(), t.size() - kOpenMark.size() - kCloseMark.size());
    size_t index = 0;
    for (char ch : t) {
      if (ch < '0' || ch > '9' || index > items.size()) return nullptr;
      index = index * 10 + static_cast<size_t>(ch - '0');
    }
    if (t.empty() || index >= items.size() || items[index].k != mathItem::displayMath)
      return nullptr;
    return &items[index];
  }

  // Tries three forms in turn: a display formula alone, a definition list, and ordinary text
  // wrapped line by line.
  std::vector<std::string> paragraph(cmark_node* n, int width, int depth) const {
    if (const mathItem* m = displayOf(n)) {
      std::vector<std::string> out;
      const std::string shown = mathText(*m, false);
      for (size_t start = 0;;) {
        const size_t nl = shown.find('\n', start);
        // Formula rows are not wrapped, since that would tear stacked fractions apart. Each row
        // carries its own style and reset.
        out.push_back(style.math + shown.substr(start, nl - start) + std::string(kReset));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      return out;
    }
    std::vector<runLine> lines(1);
    inlines(n, "", lines, depth);
    // A definition list: a term, then lines that begin with ": ".
    bool definitions = lines.size() > 1;
    for (size_t k = 1; k < lines.size() && definitions; ++k) {
      definitions = !lines[k].empty() && lines[k].front().text.starts_with(": ");
    }
    if (definitions && !lines[0].empty() && !lines[0].front().text.starts_with(": ")) {
      std::vector<std::string> out;
      runLine term = lines[0];
      // The strong style goes in front, so that a run's own style comes later and wins where the
      // two conflict.
      for (run& r : term) r.sgr = style.strong + r.sgr;
      for (auto& l : wrap(term, width)) out.push_back(std::move(l));
      for (size_t k = 1; k < lines.size(); ++k) {
        runLine def = lines[k];
        // The two columns of ": " give way to an indent of the same size, and the text is wrapped
        // two columns narrower to make room for it.
        def.front().text = def.front().text.substr(2);
        for (auto& l : wrap(def, inner(width, 2))) out.push_back("  " + l);
      }
      return out;
    }
    return wrapLines(lines, width);
  }

  // Takes no width: code rows are not wrapped here. The frame is one row above and one below,
  // without side bars, so the code rows hold only code.
  std::vector<std::string> codeBlock(cmark_node* n) const {
    std::string info = cmark_node_get_fence_info(n) ? cmark_node_get_fence_info(n) : "";
    // The language is the part of the info string before the first space, tab or brace: "cpp {x}"
    // gives "cpp". If nothing is left, the lexer is null.
    const size_t sp = info.find_first_of(" \t{");
    if (sp != std::string::npos) info.resize(sp);
    std::string literal = restore(cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "");
    // Removes just the newline that ends the last line, which would otherwise show as an empty
    // row. Blank lines that belong to the code stay.
    if (!literal.empty() && literal.back() == '\n') literal.pop_back();
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
      const size_t nl = literal.find('\n', start);
      lines.push_back(literal.substr(start, nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    const Lexer* lexer = info.empty() ? nullptr : lexerForLanguage(info);
    std::vector<std::string> out;
    out.push_back(style.decor + "┌─" + std::string(kReset));
    for (auto& l : HighlightLines(lines, lexer, nullptr)) out.push_back(std::move(l));
    out.push_back(style.decor + "└" + std::string(kReset));
    return out;
  }

  std::vector<std::string> list(cmark_node* n, int width, int depth) const {
    const bool tight = cmark_node_get_list_tight(n) != 0;
    const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    // Only the first number comes from the source; numbered items after it count up by one,
    // whatever number was written.
    int number = cmark_node_get_list_start(n);
    std::vector<std::string> out;
    for (cmark_node* item = cmark_node_first_child(n); item != nullptr;
         item = cmark_node_next(item)) {
      std::string marker;
      if (std::string_view(cmark_node_get_type_string(item)) == "tasklist") {
        marker = cmark_gfm_extensions_get_tasklist_item_checked(item) ? "[x] " : "[ ] ";
      } else if (ordered) {
        marker = fmt::format("{}. ", number++);
      } else {
        marker = "• ";
      }
      // The body is wrapped narrower by the marker's width, and its later rows are indented by as
      // much. "10. " takes four columns, "• " two.
      const int mw = visibleWidth(marker);
      std::vector<std::string> body = children(item, inner(width, mw), depth + 1, tight);
      // An empty item still gets one row, so that its marker is shown.
      if (body.empty()) body.emplace_back();
      std::vector<std::string> rendered;
      for (size_t k = 0; k < body.size(); ++k) {
        rendered.push_back((k == 0 ? marker : std::string(static_cast<size_t>(mw), ' ')) + body[k]);
      }
      joinBlocks(out, std::move(rendered), tight);
    }
    return out;
  }

  // A table, or the pieces of a cut one side by side, each of which must
  // then have wantRows rows.
  std::vector<std::string> table(const std::vector<cmark_node*>& pieces, int width,
                                 size_t wantRows = 0) const {
    // One entry for each table row, with the cells of all pieces in sequence; widths holds the
    // widest cell of each column across all of them.
    std::vector<std::vector<std::string>> rows;
    std::vector<int> widths;
    size_t headerRows = 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
      size_t r = 0;
      size_t base = 0;  // the columns of the pieces before this one
      for (cmark_node* row = cmark_node_first_child(pieces[p]); row != nullptr;
           row = cmark_node_next(row), ++r) {
        const bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
        if (p == 0) {
          if (header) ++headerRows;
          rows.emplace_back();
        } else if (r >= rows.size() || header != (r < headerRows)) {
          groupFailed = true;
          return {};
        }
        std::vector<std::string>& cells = rows[r];
        // Fixed at the first row of a piece, before its cells add to widths. After a first piece
        // of three columns, the second starts at column 3.
        if (r == 0) base = widths.size();
        size_t column = base;
        for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr;
             cell = cmark_node_next(cell), ++column) {
          std::vector<runLine> lines(1);
          inlines(cell, "", lines, 0);
          // A cell is drawn as one row, without wrapping.
          auto drawn = wrap(lines.front(), 0);
          // A row of a later piece may hold fewer cells than the rows above.
          cells.resize(std::max(cells.size(), column), std::string());
          cells.push_back(std::move(drawn.front()));
          if (widths.size() <= column) widths.resize(column + 1, 0);
          widths[column] = std::max(widths[column], visibleWidth(cells.back()));
        }
      }
      // Catches a piece with too few rows or too many, the first one included, by comparing with
      // the count taken when the table was cut.
      if (pieces.size() > 1 && r != wantRows) {
        groupFailed = true;
        return {};
      }
    }
    std::vector<std::string> out;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string line;
      for (size_t c = 0; c < widths.size(); ++c) {
        static const std::string kNone;
        const std::string& cell = c < rows[r].size() ? rows[r][c] : kNone;
        if (c > 0) line += " | ";
        line += cell;
        // Padding goes by visible width, because a cell's bytes include escape sequences and
        // multi-byte characters.
        line.append(static_cast<size_t>(widths[c] - visibleWidth(cell)), ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // A table too wide for the screen is cut at the right edge and not wrapped, so that its
      // columns stay aligned. Width 0 keeps it whole.
      out.push_back(width > 0 ? cut(line, width, "…") : line);
      if (r + 1 == headerRows) {
        std::string sep;
        for (size_t c = 0; c < widths.size(); ++c) {
          // As wide as the " | " between cells, so the bars line up: widths 3 and 2 give
          // "----|---".
          if (c > 0) sep += "-|-";
          sep.append(static_cast<size_t>(widths[c]), '-');
        }
        out.push_back(width > 0 ? cut(sep, width, "") : sep);
      }
    }
    return out;
  }

  // Draws one block as rows. The width is what remains inside the enclosing markers and bars;
  // tight is handed on to the children of node types without a case of their own.
  std::vector<std::string> block(cmark_node* n, int width, int depth, bool tight) const {
    if (depth > kMaxDepth) {
      std::vector<runLine> lines(1);
      addText(plainText(n), "", lines);
      return wrapLines(lines, width);
    }
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        return paragraph(n, width, depth);
      case CMARK_NODE_HEADING: {
        std::vector<runLine> lines(1);
        inlines(n, style.heading, lines, depth);
        return wrapLines(lines, width);
      }
      case CMARK_NODE_CODE_BLOCK:
        return codeBlock(n);
      case CMARK_NODE_HTML_BLOCK: {
        // Raw HTML is shown as text, line by line. The newlines at its end are removed first, as
        // they would become empty rows.
        std::string literal = cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        while (!literal.empty() && literal.back() == '\n') literal.pop_back();
        std::vector<runLine> lines(1);
        for (size_t start = 0;;) {
          const size_t nl = literal.find('\n', start);
          addText(std::string_view(literal).substr(start, nl - start), "", lines);
          if (nl == std::string::npos) break;
          lines.emplace_back();
          start = nl + 1;
        }
        return wrapLines(lines, width);
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        const std::string rule = "────────────";
        // The rule brings its own empty rows, in addition to the one joinBlocks puts between
        // blocks. It is coloured only when a decor colour is set; the code frame always uses the
        // decor style.
        return {"", style.decorRule ? style.decor + rule + std::string(kReset) : rule, ""};
      }
      case CMARK_NODE_BLOCK_QUOTE: {
        // Two columns are set aside for the bar, which is then put before every row, blank ones
        // included, so that the quote looks unbroken. The depth is not raised here because
        // children does that.
        std::vector<std::string> body = children(n, inner(width, 2), depth, false);
        const std::string bar = quoteBar();
        for (auto& l : body) l = bar + l;
        return body;
      }
      case CMARK_NODE_LIST:
        return list(n, width, depth);
      default:
        break;
    }
    if (isTable(n)) return table({n}, width);
    return children(n, width, depth, tight);
  }
};

// Registers the extensions once per process, also when several threads render at the same time.
// Returns null for an unknown name, and the caller then goes without that extension.
cmark_syntax_extension* extension(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  return cmark_find_syntax_extension(name);
}

}  // namespace

// Each style is an escape prefix to be written before the text; the drawing code adds the reset.
// Colours the ink leaves unset fall back to basic terminal colours.
markdownStyle buildStyle(const chrome::Ink& ink) {
  markdownStyle s;
  s.heading = "\x1b[1m" + colourSgr(ink.Heading, "5");
  s.strong = "\x1b[1m" + colourSgr(ink.Strong, "3");
  s.emphasis = "\x1b[3m";
  s.inlineCode = colourSgr(ink.InlineCode, "2");
  s.link = colourSgr(ink.Link, "4");
  s.math = colourSgr(ink.Math, "6");
  s.decor = chrome::sgrLayer(ink.Decor, "\x1b[90m", false);
  s.decorRule = !ink.Decor.empty();
  s.codeTheme = codeTheme(ink);
  return s;
}

// Replaces tabs by spaces up to the next multiple of four columns: "ab\tc" gets two spaces,
// "abcd\te" four. Invalid bytes become U+FFFD, but only in text that has a tab; other text is
// returned as it is.
std::string expandTabs(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  int column = 0;
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    std::string_view ch;
    if (n <= 0) {
      ch = "\xEF\xBF\xBD";
      i += 1;
    } else {
      ch = text.substr(i, static_cast<size_t>(n));
      i += static_cast<size_t>(n);
    }
    if (ch == "\t") {
      const int spaces = 4 - column % 4;
      out.append(static_cast<size_t>(spaces), ' ');
      column += spaces;
    } else if (ch == "\n") {
      out += '\n';
      column = 0;
    } else {
      out += ch;
      // Columns are counted by display width, so a character that takes two cells moves the next
      // tab stop accordingly.
      column += static_cast<int>(sys::CodePointsWidth(ch));
    }
  }
  return out;
}

// Runs the stages in order: protect takes out the math, splitWideTables cuts wide tables, cmark
// parses, and renderer draws. A tableChunk of 0 turns the cutting off. Rows are joined by
// newlines, with none after the last.
Result<std::string> renderDocument(std::string_view text, int width, const markdownStyle& style,
                                   size_t tableChunk) {
  std::vector<mathItem> items;
  std::string source = protect(text, items);
  std::vector<tableGroup> cut;
  // A table wider than a piece needs more pipes than that in the text.
  if (tableChunk > 0 &&
      static_cast<size_t>(std::count(source.begin(), source.end(), '|')) > tableChunk) {
    source = splitWideTables(source, tableChunk, cut);
  }
  std::map<int, const tableGroup*> groups;
  // Keeps pointers into cut, which must not change from here on.
  for (const tableGroup& g : cut) groups[g.lines.front()] = &g;
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8);
  if (parser == nullptr) return New("markdown parser could not be created");
  // Extensions have to be attached before the text is fed, or the parser would not recognise their
  // syntax.
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (cmark_syntax_extension* ext = extension(name))
      cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, source.data(), source.size());
  cmark_node* doc = cmark_parser_finish(parser);
  if (doc == nullptr) {
    cmark_parser_free(parser);
    return New("markdown could not be parsed");
  }
  const renderer r{style, items, groups};
  // The drawn rows are copies, so the tree can be freed right after this; the drawing itself reads
  // strings that the tree owns.
  const std::vector<std::string> lines = r.children(doc, width, 0, false);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  // When a cut table did not come back as planned, everything is rendered again from the original
  // text without cutting. That second call has no groups, so it cannot end up here again.
  if (r.groupFailed || r.groupsDrawn != groups.size()) return renderDocument(text, width, style, 0);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::string_view l = lines[i];
    while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
    out += l;
  }
  return out;
}

}  // namespace veltra::transcript::detail
