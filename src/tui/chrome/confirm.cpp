/*
 * Holds one pending question as plain state: Ask fills it, Key confirms or drops it, and the
 * render methods read it without changing it. Key only reports a confirmation, so the caller runs
 * the action and later calls Dismiss.
 */
#include "tui/chrome/confirm.hpp"

#include <algorithm>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {

namespace {

// Outside text for one footer row: no escape sequences or controls, and its
// line breaks and tabs turned into spaces so that it stays one row.
std::string oneRow(std::string_view text) {
  std::string safe = chrome::Safe(text);
  std::replace_if(
      safe.begin(), safe.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
  return safe;
}

}  // namespace

void Confirm::Ask(std::string what, std::string target, std::string verbText, std::string prompt) {
  What = std::move(what);
  Target = std::move(target);
  verb = std::move(verbText);
  Prompt = std::move(prompt);
  // Without this reset, a new question asked after a failure would offer "retry" instead of its
  // own verb.
  Failed = false;
}

bool Confirm::Key(const cellvane::KeyPressEvent& key) {
  const std::string name = key.String();
  if (name == "enter") return true;
  // Returns false just as an ignored key does; only Asking() tells the two apart afterwards.
  if (name == "esc" || name == "ctrl+c") Dismiss();
  return false;
}

std::vector<Hint> Confirm::Hints(std::string_view errorText) const {
  return {Hint{.Key = "enter", .Does = Failed || !errorText.empty() ? "retry" : verb},
          Hint{.Key = "esc", .Does = "cancel"}};
}

std::string Confirm::RenderFooter(const FooterRenderer& renderer, int width,
                                  std::string_view errorText) const {
  // One column goes to the leading space, so width 80 leaves 79 for text; widths of 1 or less
  // still give 1.
  const int room = std::max(width - 1, 1);
  std::string out;
  const std::string question = terminalui::WordWrap(Prompt, room, "");
  for (std::string_view row : terminalui::SplitLines(question)) {
    out += " " + WarningStyle().Render(row) + "\n";
  }
  if (!errorText.empty()) {
    // Line breaks go before the cut, keeping the error to one row.
    out += " " + FailureStyle().Render(terminalui::Truncate(oneRow(errorText), room)) + "\n";
  }
  out += renderer(width, Hints(errorText), "", false);
  return out;
}

std::string Confirm::Footer(int width, std::string_view errorText) const {
  return RenderFooter(FooterLine, width, errorText);
}

}  // namespace veltra::chrome
