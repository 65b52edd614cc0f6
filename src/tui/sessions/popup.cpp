// The filter popup of the sessions page: the menu of filter tokens, or the
// completions of the token being typed, drawn over the finished page.
#include <algorithm>

#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

// Styled text: escape sequences take no columns.
int popupWidthOf(std::string_view text) { return terminalui::Width(text); }

// The display width of the first n runes of text, and the number of runes.
int runeWidth(std::string_view text, int64_t n) {
  // A byte offset that moves by at least one byte per rune, so a decode of width zero can't loop
  // forever. An n beyond the text stops at its end.
  size_t at = 0;
  for (int64_t i = 0; i < n && at < text.size(); ++i)
    at += std::max<size_t>(DecodeRune(text.substr(at)).width, 1);
  return popupWidthOf(text.substr(0, at));
}

// Steps exactly as runeWidth does, so a count checked against this result is valid there.
int64_t runeCount(std::string_view text) {
  int64_t n = 0;
  for (size_t at = 0; at < text.size(); ++n)
    at += std::max<size_t>(DecodeRune(text.substr(at)).width, 1);
  return n;
}

// A negative n gives no blanks; cast to size_t unclamped, it would ask for a huge string.
std::string blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

}  // namespace

std::string SessionViewer::filterOverlay(std::string_view page) {
  // Cleared before every return, so bounds from an earlier popup don't linger when none is drawn.
  suggestionBounds = {};
  if (ArchiveView) return std::string(page);
  if (filterMenu) {
    const auto& options = daemon::SessionFilterSuggestions();
    // The full menu has no token to hang from, so it passes anchor 0; completions pass the rune
    // position where their token starts.
    return floatPopup(page, {options.begin(), options.end()}, 0, true);
  }
  daemon::SessionTokenSuggestions found = suggestions();
  if (found.Suggestions.empty()) return std::string(page);
  return floatPopup(page, found.Suggestions, found.Start, false);
}

std::string SessionViewer::floatPopup(std::string_view page,
                                      const std::vector<daemon::FilterSuggestion>& items,
                                      int64_t anchor, bool menu) {
  const int W = pageWidth(), H = pageHeight();
  const int top = filterBounds.Max.Y;
  if (items.empty() || !canShowFilterPopup()) return std::string(page);
  int tokenWidth = 0, descWidth = 0;
  for (const auto& item : items) {
    tokenWidth = std::max(tokenWidth, popupWidthOf(item.Token));
    descWidth = std::max(descWidth, popupWidthOf(item.Description));
  }
  const int n = static_cast<int>(items.size());
  // At least 1, because canShowFilterPopup has made sure of three rows below top.
  const int count = std::min(H - top - 2, n);
  const int selected = std::clamp(suggestIdx, 0, n - 1);
  // Keeps the selection near the middle without scrolling past either end. With 20 items and 8
  // rows, selection 10 starts at 6, while selection 18 is held at 12.
  const int firstShown = std::min(std::max(selected - count / 2, 0), n - count);
  const int margin = chrome::MenuSpacing(W);
  const int gap = W < 64 ? 2 : 3;
  const std::string key = menu ? "space" : "tab";
  const int inner =
      std::min(tokenWidth + gap + descWidth + popupWidthOf(key) + 6, W - 2 * margin - 4);

  std::string lines;
  for (int i = firstShown; i < firstShown + count; ++i) {
    const auto& item = items[static_cast<size_t>(i)];
    bool chosen = menu && std::any_of(Filter.begin(), Filter.end(),
                                      [&](const auto& chip) { return chip.Token == item.Token; });
    std::string token = chosen ? chrome::BrandStyle().Bold(true).Render(item.Token) : item.Token;
    std::string body = token + blanks(tokenWidth + gap - popupWidthOf(item.Token)) +
                       chrome::FaintStyle().Render(item.Description);
    if (!lines.empty()) lines += "\n";
    if (i == selected) {
      std::string hint;
      // The chosen row gives up columns for its key hint. With inner 40 and "space", the hint
      // takes 6 and the text 30, against 36 in the other rows; below 22 columns the hint is
      // dropped.
      int cut = std::max(inner - 4, 1);
      if (inner >= 22) {
        hint = chrome::FaintStyle().Render(key) + " ";
        cut = std::max(inner - popupWidthOf(hint) - 4, 1);
      }
      std::string shown = terminalui::Truncate(body, cut, "…");
      std::string line = chrome::SelectBar() + " " + shown +
                         blanks(std::max(inner - popupWidthOf(shown) - popupWidthOf(hint) - 2, 1)) +
                         hint;
      lines += chrome::SelectedLine(line, inner);
    } else {
      std::string shown = terminalui::Truncate(body, std::max(inner - 4, 1), "…");
      lines += "  " + shown + blanks(inner - 2 - popupWidthOf(shown));
    }
  }
  std::string box = chrome::PopoverStyle().Padding(0, margin).Render(lines);
  const int boxWidth = terminalui::Width(box);
  const std::string search = SearchText();
  const int64_t runes = runeCount(search);
  // An anchor outside the text falls back to its start. Otherwise runes are turned into columns,
  // since wide characters take more than one.
  const int anchorX = anchor < 1 || anchor > runes ? 0 : runeWidth(search, anchor);
  // Lines the box up with the token but pulls it left to leave a column free at the right: a box
  // of 50 on a page of 80 starts at 29 at most. If it is too wide for that, column 1 wins.
  int x = std::min(W - boxWidth - 1, anchorX + popupWidthOf(chrome::PromptLead()));
  if (x < 1) x = 1;
  // Covers only the item rows, one cell in from the box's corner. suggestionFirst is the item on
  // the first of them, needed to turn a row back into an item when the list is scrolled.
  suggestionBounds = {{x + 1, top + 1}, {x + 1 + inner + 2 * margin, top + 1 + count}};
  suggestionFirst = firstShown;
  return terminalui::Overlay(page, box, x, top);
}

}  // namespace veltra::sessions
