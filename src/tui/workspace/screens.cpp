#include "tui/workspace/screens.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "daemon/link_merge.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/shared/place.hpp"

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

// ---- moving the session to another folder ----

std::string folderRequest(std::string_view current, std::string_view typed) {
  const tuishared::SplitHost split = tuishared::splitHost(typed);
  if (split.Named) {
    std::string path = split.Path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return split.Host + ":~";
    if (path[0] != '/' && path[0] != '~') path = "~/" + path;
    return split.Host + ":" + path;
  }
  std::string t(typed);
  if (t.size() > 1 && t.back() == '/') t.pop_back();
  if ((!t.empty() && t[0] == '/') || t == "~" || t.starts_with("~/")) return t;
  return tuishared::joinPlace(current, t);
}

CDTarget cdTarget(std::string_view current, std::string_view typed) {
  CDTarget t;
  t.Place = folderRequest(current, typed);
  t.Host = tuishared::splitHost(t.Place).Named;
  return t;
}

Result<daemon::FolderList> daemonFolders::List(const Context& ctx, std::string_view place) const {
  return daemon::ListFolders(ctx, Conn.get(), place);
}

Result<daemon::Session> daemonFolders::Move(const Context& ctx, std::string_view sessionID,
                                            std::string_view place) const {
  const daemon::SessionCondition condition = Condition ? Condition() : daemon::SessionCondition{};
  return daemon::MoveSession(ctx, Conn.get(), sessionID, place, condition);
}

terminalui::Cmd moveCmd(std::string folder, std::string target, daemonFolders source,
                        std::string sessionID, bool retry) {
  return [folder = std::move(folder), target = std::move(target), source = std::move(source),
          sessionID = std::move(sessionID), retry]() -> terminalui::Msg {
    FolderMovedMsg m;
    m.Retry = retry;
    m.SessionID = sessionID;
    std::string place = folderRequest(folder, target);
    if (!tuishared::splitHost(place).Named && !place.starts_with("/")) {
      auto listed = source.List(Context::Background(), place);
      if (!listed.ok()) {
        m.Err = listed.error();
        return m;
      }
      place = listed->Path;
    }
    auto moved = source.Move(Context::Background(), sessionID, place);
    if (!moved.ok()) {
      m.Err = moved.error();
      m.Workspace = place;
      return m;
    }
    m.Location = moved->Location;
    m.Workspace = moved->Workspace.empty() ? place : moved->Workspace;
    m.Session = std::move(*moved);
    return m;
  };
}

}  // namespace veltra::workspace
