/*
 * Collects a screen's messages, with the adding methods all ending in add, which cleans the text
 * and then decides whether to keep it.
 */
#include "tui/chrome/notices.hpp"

#include <algorithm>

#include "cellvane/styled_string.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {

bool Notices::add(NoticeKind kind, std::string_view message, bool error) {
  Notice next{.Kind = kind, .Message = chrome::Safe(message), .Error = error};
  // Tested after cleaning, so a message made only of escape sequences is dropped too.
  if (next.Message.empty()) return false;
  // Compares cleaned text; a repeated notice keeps its old position.
  if (std::find(Items.begin(), Items.end(), next) != Items.end()) return false;
  Items.push_back(std::move(next));
  return true;
}

bool Notices::Add(std::string_view message, bool error) { return add(0, message, error); }

bool Notices::AddNotice(std::string_view message) { return Add(message, false); }

bool Notices::AddError(std::string_view message) { return Add(message, true); }

void Notices::Clear() { Items.clear(); }

bool Notices::HasError() const {
  return std::any_of(Items.begin(), Items.end(), [](const Notice& n) { return n.Error; });
}

std::string notice(std::string_view text, bool warning) {
  const terminalui::Style& style = warning ? WarningStyle() : SuccessStyle();
  // Cleaned before styling, since the other order would strip the style's own escape sequences.
  return style.Render(chrome::Safe(text));
}

}  // namespace veltra::chrome
