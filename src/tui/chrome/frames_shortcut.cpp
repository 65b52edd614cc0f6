// The footer hit test of framed dialogs, apart from the drawing routines
// because it reads the key hints' rendering.
#include <algorithm>

#include "terminalui/text.hpp"
#include "tui/chrome/frames.hpp"
#include "tui/chrome/hints.hpp"

namespace veltra::chrome {

using terminalui::Width;

namespace {

// Plain text without the spaces and frame edges ("│") around it.
std::string_view trimEdges(std::string_view s) {
  // Takes one space or edge off per pass, so any mix of them goes, from the front first and then
  // the back.
  while (true) {
    if (s.starts_with(" ")) {
      s.remove_prefix(1);
    } else if (s.starts_with("│")) {
      s.remove_prefix(3);
    } else if (s.ends_with(" ")) {
      s.remove_suffix(1);
    } else if (s.ends_with("│")) {
      s.remove_suffix(3);
    } else {
      return s;
    }
  }
}

bool onlyEdges(std::string_view s) { return trimEdges(s).empty(); }

}  // namespace

DialogHit dialogShortcut(const std::vector<std::string>& dialog, const std::vector<Hint>& hints,
                         int screenWidth, int screenHeight, int x, int y) {
  const int n = static_cast<int>(dialog.size());
  // Two borders and at least one row between them are needed for a footer to exist.
  if (n < 3 || hints.empty()) return {};
  int footer = -1;
  for (int i = n - 2; i >= 1; --i) {
    if (!onlyEdges(terminalui::Strip(dialog[static_cast<size_t>(i)]))) {
      footer = i;
      break;
    }
  }
  if (footer < 0 || footer >= screenHeight) return {};
  // The dialog's top row is half the spare height, or 0 when it is taller than the screen. Ten
  // lines on 24 rows start at row 7, so a footer at index 8 answers to y 15.
  if (y != footer + std::max((screenHeight - n) / 2, 0)) return {};

  const std::string text = terminalui::Strip(dialog[static_cast<size_t>(footer)]);
  const std::string row = terminalui::Strip(KeyHints(hints));
  if (row.empty()) return {};
  // Searches from the right because the footer may hold other text before the hints; after them
  // only edges and spaces may follow.
  const size_t at = text.rfind(row);
  if (at == std::string::npos || !onlyEdges(std::string_view(text).substr(at + row.size()))) {
    return {};
  }
  const int left = std::max((screenWidth - Width(dialog.front())) / 2, 0);
  const int column = x - Width(std::string_view(text).substr(0, at)) - left;
  int start = 0;
  for (const Hint& hint : hints) {
    const int w = Width(KeyHints({hint}));
    if (column >= start && column < start + w) return {hint.Key, column - start};
    // Steps over the three columns between hints, where a click hits nothing. After a hint 10
    // wide, the next one starts at column 13.
    start += w + 3;
  }
  return {};
}

}  // namespace veltra::chrome
