#include "tui/workspace/screens.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::workspace {

namespace {

std::string keystroke(const terminalui::Msg& msg) {
  const auto* k = msg.As<cellvane::KeyPressEvent>();
  return k == nullptr ? std::string() : k->Keystroke();
}

terminalui::Cmd deliver(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

chrome::Rows noteRows(std::string note) {
  return [note = std::move(note)](int width, int) {
    return std::vector<std::string>{
        chrome::FaintStyle().Render(terminalui::Truncate(" " + note, width))};
  };
}

}  // namespace

std::string StandInPage::Keys(int width, const chrome::FooterRenderer& footer) const {
  return footer(width, {{.Key = "esc", .Does = "back"}}, "", false);
}

chrome::Page StandInPage::PageWithFooter(const chrome::FooterRenderer& footer) const {
  chrome::Page p;
  p.Title = chrome::Brand(Title);
  p.Meta = cellvane::SafeText(Subject);
  p.List = noteRows("This screen is not built yet.");
  p.Footer = Keys(Width, footer);
  return p;
}

void StandInPage::SetSize(int width, int height) {
  Width = width;
  Height = height;
}

terminalui::Cmd StandInPage::Update(const terminalui::Msg& msg) {
  const std::string key = keystroke(msg);
  if ((key == "esc" || key == "q") && Leave) return deliver(Leave());
  return {};
}

ChatModel NewChatModel(const daemon::Session& session) {
  ChatModel c;
  c.History = true;
  c.SessionID = session.ID;
  c.Title = session.Title.empty() ? session.AutomaticTitle : session.Title;
  c.Model = session.Model;
  c.Provider = session.Provider;
  c.CyberAccess = session.CyberAccess;
  c.Effort = session.Effort;
  c.window = session.ContextWindow;
  if (session.ContextWindow) c.windowModel = session.Model;
  return c;
}

terminalui::Cmd ChatModel::modelNameCmd() const {
  return [m = chatModelNameMsg{SessionID, Generation, Provider, Model}]() -> terminalui::Msg {
    return m;
  };
}

terminalui::Cmd ChatModel::Moved(bool retry, const daemon::Session&) {
  ++moves;
  movedRetry = retry;
  return {};
}

std::string ChatModel::Keys(int width, const chrome::FooterRenderer& footer) const {
  return footer(width, {{.Key = "esc", .Does = "sessions"}, {.Key = "ctrl+c", .Does = "quit"}}, "",
                false);
}

std::string ChatModel::ViewWithFooter(const chrome::FooterRenderer& footer) const {
  const int height = Height > 0 ? Height : 1;
  std::vector<std::string> lines;
  // The title is the daemon's text: it passes the sanitiser.
  const std::string name = cellvane::SafeText(Title.empty() ? SessionID : Title);
  if (height > 1) lines.push_back(chrome::TitleRule(Width, chrome::Brand(name), ""));
  for (const chrome::Notice& n : Notices.Items) {
    if (static_cast<int>(lines.size()) >= height - 1) break;
    const auto& style = n.Error ? chrome::FailureStyle() : chrome::FaintStyle();
    lines.push_back(style.Render(terminalui::Truncate(" " + n.Message, Width)));
  }
  if (static_cast<int>(lines.size()) < height - 1) {
    lines.push_back(chrome::FaintStyle().Render(
        terminalui::Truncate(" This screen is not built yet: " + SessionID, Width)));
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

void ChatModel::SetSize(int width, int height) {
  Width = width;
  Height = height;
}

terminalui::Cmd ChatModel::Update(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatStatusMsg>()) {
    if (m->SessionID == SessionID) Status = m->Status;
    return {};
  }
  const std::string key = keystroke(msg);
  if (key == "esc") return deliver(ChatBackToSessionsMsg{});
  if (key == "ctrl+c") return deliver(ChatQuitMsg{});
  if (key == "ctrl+o") return deliver(ChatOpenAgentsMsg{});
  return {};
}

terminalui::Cmd ChatModel::focus(bool on) {
  focused = on;
  return {};
}

}  // namespace veltra::workspace
