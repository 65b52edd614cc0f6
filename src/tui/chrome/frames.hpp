// Drawing routines several screens share: wrapping with a line limit, a
// table cell with matched characters highlighted, a detail pane's box,
// windows over long line lists with "···" markers, the rounded frame of the
// folder-change dialog (and of other small framed dialogs), its fitting into
// a short terminal, and the mapping of a click on a centred dialog's footer
// to a key. All are pure functions that return display lines (styled text);
// widths are display columns. Public despite their lower-case names: the
// list view and the page pieces draw with them.
//
//   std::vector<std::string> rows = chrome::scrollWindow(lines, cursor, 40, 12);
//   std::vector<std::string> box = chrome::cdFrame("/cd", body, 60);
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminalui/style.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::chrome {

// The text word-wrapped to the width (spaces, "/" and "-" break; a longer
// word is broken), at most maxLines lines (at least 1): when there were
// more, the last kept line ends in " …", cut to the width. An empty text is
// one empty line.
std::vector<std::string> svWrap(std::string_view text, int width, int maxLines);

// The plain text as one cell of exactly the width (cut with "…"), in style,
// the characters at the hit byte offsets (as Match reports them) in
// AccentStyle over style. Characters cut off are never marked, nor is the
// "…". Empty for width <= 0.
std::string markedCell(std::string_view text, std::span<const std::size_t> hits, int width,
                       const terminalui::Style& style);

// Exactly height lines of a detail pane: each of the first lines as
// " " + the line fitted to innerWidth + " ", then lines of width spaces.
std::vector<std::string> paneBox(const std::vector<std::string>& lines, int innerWidth, int width,
                                 int height);

// The line of a list by index.
using LineAt = std::function<std::string(int index)>;

// Exactly height lines of width columns showing the part of the list around
// the cursor (-1: the top). When the list is longer than the height (and
// the height above 2), a "···" marker row stands first when lines are hidden
// above and last when lines are hidden below.
std::vector<std::string> scrollWindow(const std::vector<std::string>& lines, int cursor, int width,
                                      int height);
// The same for a list given by its length and its lines by index.
std::vector<std::string> drawWindow(int total, const LineAt& line, int cursor, int width,
                                    int height);
// The window that starts at index first (below 0: 0).
std::vector<std::string> drawFrom(int total, const LineAt& line, int first, int width, int height);

// A rounded frame width columns wide: "╭─ title ───╮", one "│  line  │" row
// per line (cut with "…" to width - 6), "╰────╯". Borders in RuleStyle, the
// title in BoldStyle. A frame narrower than its borders cannot be drawn: a
// width below 6 draws it 6 wide.
std::vector<std::string> cdFrame(std::string_view title, const std::vector<std::string>& lines,
                                 int width);

// The folder-change dialog framed as "/cd", fitted to the height: blank
// lines are dropped first, then the body is cut to a window around its
// selected option (the line that starts with "›"), always keeping its last
// line, the dialog's hints. Taller than the height only when not even two
// body lines fit.
std::vector<std::string> fitCDFrame(const std::vector<std::string>& head,
                                    const std::vector<std::string>& body, int width, int height);

// What a click on a dialog's footer hit: the key (empty for none) and the
// column inside that hint.
struct DialogHit {
  std::string Key;
  int Column = 0;
  friend bool operator==(const DialogHit&, const DialogHit&) = default;
};

// The hint under a click at (x, y) on a framed dialog centred on a screen of
// screenWidth × screenHeight, whose footer line ends with KeyHints(hints).
DialogHit dialogShortcut(const std::vector<std::string>& dialog, const std::vector<Hint>& hints,
                         int screenWidth, int screenHeight, int x, int y);

}  // namespace veltra::chrome
