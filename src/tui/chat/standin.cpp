// What the workspace reads of the chat before the chat's own footer, view
// and keys are built: a heading, the transcript rows, the notices and a
// footer with esc and ctrl+c.
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chat {

std::string ChatModel::Keys(int width, const chrome::FooterRenderer& footer) const {
  return footer(width, {{.Key = "esc", .Does = "sessions"}, {.Key = "ctrl+c", .Does = "quit"}}, "",
                false);
}

std::string ChatModel::ViewWithFooter(const chrome::FooterRenderer& footer) const {
  const int height = Height > 0 ? Height : 1;
  std::vector<std::string> lines;
  if (height > 1) {
    lines.push_back(chrome::TitleRule(Width, chrome::Brand(cellvane::SafeText(SessionID)), ""));
  }
  for (const chrome::Notice& n : Notices.Items) {
    if (static_cast<int>(lines.size()) >= height - 1) break;
    const auto& style = n.Error ? chrome::FailureStyle() : chrome::FaintStyle();
    // Notices carry daemon and error texts.
    lines.push_back(style.Render(terminalui::Truncate(" " + cellvane::SafeText(n.Message), Width)));
  }
  for (const std::string& row : Viewport.rows) {
    if (static_cast<int>(lines.size()) >= height - 1) break;
    lines.push_back(row);
  }
  while (static_cast<int>(lines.size()) < height - 1) lines.emplace_back();
  lines.push_back(Keys(Width, footer));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace veltra::chat
