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

SessionViewer NewSessionViewer(std::string workspace) {
  SessionViewer v;
  v.Workspace = std::move(workspace);
  v.List = terminalclient::NewPickerModel("", {}, true, "");
  return v;
}

terminalui::Cmd SessionViewer::Update(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<SessionPreviewMsg>()) {
    previews[m->ID] = m->Preview;
    return {};
  }
  return List.Update(msg);
}

void SessionViewer::SetSessions(const std::vector<daemon::Session>& sessions,
                                std::string_view active) {
  Active = std::string(active);
  std::vector<terminalclient::PickerItem> items;
  items.reserve(sessions.size());
  for (const daemon::Session& s : sessions) {
    terminalclient::PickerItem item;
    item.ID = s.ID;
    // Titles and folders are the daemon's text.
    const std::string& title = s.Title.empty() ? s.AutomaticTitle : s.Title;
    item.Label = cellvane::SafeText(title.empty() ? s.ID : title);
    item.Detail = cellvane::SafeText(s.Workspace);
    item.Search = {s.ID};
    items.push_back(std::move(item));
  }
  // The action row that starts a new session in the workspace folder.
  items.push_back({.ID = "new", .Label = "New session", .Detail = cellvane::SafeText(Workspace)});
  const int width = List.Width;
  const int height = List.Height;
  // A fresh list keeps what the user has typed; the session terms in it
  // chose the list and do not narrow it again.
  const std::string search = SearchText();
  List = terminalclient::NewPickerModel("", std::move(items), true, active);
  List.Text = [](std::string_view text) { return daemon::ParseSessionQuery(text).Text; };
  List.SetSize(width, height);
  if (!search.empty()) {
    List.SearchInput.SetValue(search);
    List.applyFilter();
  }
}

std::string SessionViewer::Keys(int width, const chrome::FooterRenderer& footer) const {
  return List.Keys(width, footer);
}

chrome::Page SessionViewer::PageWithFooter(const chrome::FooterRenderer& footer) const {
  chrome::Page p;
  p.Title = chrome::Brand(Archive ? "Archive" : "Sessions");
  p.Meta = cellvane::SafeText(Workspace);
  const terminalclient::PickerModel& list = List;
  p.List = [&list](int width, int height) {
    std::vector<std::string> rows;
    for (const terminalclient::PickerItem& item : list.Filtered) {
      rows.push_back(terminalclient::pickerRow(item));
    }
    if (rows.empty()) return std::vector<std::string>{chrome::FaintStyle().Render(" no sessions")};
    const std::string drawn =
        terminalclient::selectableRows(rows, list.Cursor, height + 8, height, width);
    std::vector<std::string> out;
    for (std::string_view line : terminalui::SplitLines(drawn)) out.emplace_back(line);
    return out;
  };
  p.Footer = Keys(List.Width, footer);
  return p;
}

}  // namespace veltra::workspace
