/*
 * Lays out the indented texts and numbered steps of guide pages, wrapping through svWrap, and
 * supplies the page width split and styling.
 */
#include "tui/chrome/guides.hpp"

#include <algorithm>
#include <vector>

#include "tui/chrome/frames.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {

std::vector<std::string> guideText(int width, std::string_view text,
                                   const terminalui::Style& style) {
  std::vector<std::string> out;
  for (const std::string& line : svWrap(text, std::max(width - 6, 1), 4)) {
    out.push_back("  " + style.Render(line));
  }
  return out;
}

std::vector<std::string> guideStep(int width, int number, std::string_view title,
                                   std::string_view text) {
  std::vector<std::string> out;
  out.push_back("  " + AccentStyle().Render(std::to_string(number)) + "  " + std::string(title));
  // The five-space indent lines the text up under the title of a one-digit step; the title itself
  // is not wrapped.
  for (const std::string& line : svWrap(text, std::max(width - 9, 1), 3)) {
    out.push_back("     " + FaintStyle().Render(line));
  }
  out.emplace_back();
  return out;
}

// An odd column goes to this half: 81 gives 38, 80 gives 37. Widths below 5 give a negative
// result.
int halfPane(int width) { return width - width / 2 - 3; }

Chrome pageTheme() {
  Chrome chrome;
  chrome.Title = [](int width, std::string_view title, std::string_view meta) {
    return TitleRule(width, title, meta);
  };
  chrome.Rule = RuleStyle();
  // Rendered once here, so it keeps the colours of this moment, while Title calls TitleRule at
  // each use.
  chrome.Divider = RuleStyle().Render(" │ ");
  return chrome;
}

}  // namespace veltra::chrome
