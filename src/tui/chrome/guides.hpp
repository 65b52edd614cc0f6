// The look of a page in the client and the texts of empty pages: guide
// paragraphs and numbered guide steps, the width of a half-page detail pane,
// and the page chrome every page is drawn with.
//
//   page.List = [](int w, int) {
//     std::vector<std::string> rows = chrome::guideStep(w, 1, "Add a key", "Press a.");
//     for (std::string& line : chrome::guideText(w, hint, chrome::FaintStyle()))
//       rows.push_back(std::move(line));
//     return rows;
//   };
//   page.DetailWidth = chrome::halfPane;
//   std::string screen = page.Render(w, h, chrome::pageTheme());
//
// Public despite their lower-case names: the pages of the client draw their
// guides with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "terminalui/style.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::chrome {

// The text wrapped to max(width - 6, 1) columns, at most 4 lines (svWrap),
// each line "  " + the line in style.
std::vector<std::string> guideText(int width, std::string_view text,
                                   const terminalui::Style& style);

// A numbered step: "  " + the number in AccentStyle + "  " + the title; the
// text wrapped to max(width - 9, 1) columns, at most 3 lines, each five
// spaces + the line in FaintStyle; then one empty line, so that steps
// listed one after another stand apart.
std::vector<std::string> guideStep(int width, int number, std::string_view title,
                                   std::string_view text);

// The width of a detail pane that takes the right half of a page after the
// divider " │ ": width - width / 2 - 3. The page's DetailWidth function.
int halfPane(int width);

// The client's page chrome: TitleRule for titles, RuleStyle for the rule and
// " │ " in RuleStyle between list and detail. Made anew on each call, so it
// follows the ink in force.
Chrome pageTheme();

}  // namespace veltra::chrome
