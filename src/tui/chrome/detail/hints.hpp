// The pieces of hints.cpp its tests reach: compound key labels, display
// order, fitting and spans, and the shortcut menu's entries and lines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/chrome/hints.hpp"

namespace veltra::chrome::detail {

// One part of a compound key's label: what is shown and the key it presses.
struct keyPart {
  std::string_view label;
  std::string_view key;
};

// The parts of a compound key ("up down" is "↑" up and "↓" down); empty for
// any other key.
std::span<const keyPart> compoundKeyLabels(std::string_view key);

// The hints in display order: ctrl+s save or allow, enter, the movement
// groups, everything else, esc; the screen's order within each rank.
std::vector<Hint> orderedHints(const std::vector<Hint>& hints);

// The line a footer of width shows and the hints on it (none when the line
// had to be cut).
struct fittedHints {
  std::string line;
  std::vector<Hint> hints;
};
fittedHints fitHints(const std::vector<Hint>& hints, int width);

// The spans of fitted hints on their line, from column 1.
std::vector<FooterSpan> footerSpans(const std::vector<Hint>& fitted);

// A menu entry: its verb, its own key first, then its aliases in the order
// met.
struct shortcutAction {
  std::string name{};
  std::vector<std::string> keys{};
  friend bool operator==(const shortcutAction&, const shortcutAction&) = default;
};

// A laid-out menu line: its rendered text, its entry, the range of the
// entry's keys on it (end exclusive) and the column where those keys start
// (0 on a continuation line).
struct shortcutLine {
  std::string text{};
  int action = 0;
  int firstKey = 0;
  int endKey = 0;
  int aliasColumn = 0;
  friend bool operator==(const shortcutLine&, const shortcutLine&) = default;
};

}  // namespace veltra::chrome::detail
