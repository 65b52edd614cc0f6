// The viewer of a page that the daemon or one of its extensions declares
// for a session: the page's rows with their details, its actions (run from
// their keys or the actions menu, with their confirmations and the prompts
// of their form fields), page shortcuts, and a silent refresh every 60
// seconds while the user only browses.
//
//   settings::PageViewModel v = settings::NewPageViewModel(conn, sessionID, "/web-search");
//   v.SetSize(width, height);
//   terminalui::Cmd load = v.Init();
//
// The viewer tells the workspace what lies outside it: PageCancelMsg when the
// user leaves it, PageViewChangedMsg after an action changed something (the
// chat reads its session again). Every reply carries the generation it was
// asked under; a reply of another generation changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/settings/page_actions.hpp"
#include "daemon/settings/page_shortcuts.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::settings {

// Esc while browsing: the workspace closes the viewer.
struct PageCancelMsg {};
// An action completed: the workspace has the chat read its session again.
struct PageViewChangedMsg {};

struct pageLoadedMsg {
  std::optional<daemon::PageDocument> Doc;
  Error Err;
  int64_t Gen = 0;
};
struct pageRefreshTickMsg {
  int64_t Gen = 0;
  int64_t TickGen = 0;
};
struct pageRefreshedMsg {
  std::optional<daemon::PageDocument> Doc;
  Error Err;
  int64_t Gen = 0;
};
struct pageActionExecutedMsg {
  daemon::PageAction Action;
  Error Err;
  std::optional<daemon::PageDocument> Prepared;  // a page the action returned
  std::string Message;                           // the daemon's message; may be empty
  int64_t Gen = 0;
};
struct pageShortcutPreparedMsg {
  std::optional<daemon::PreparedPageAction> Prepared;
  Error Err;
  int64_t Gen = 0;
};

// What the viewer is doing: browsing, or asking for something.
enum class pageModeKind : int {
  browsing = 0,
  textEntry = 1,
  choice = 2,
  confirmation = 3,
  actionsMenu = 4,
};

inline constexpr std::string_view kConnectionUnavailable = "daemon connection unavailable";
inline constexpr std::string_view kSelectARow = "Select a row for this action.";

struct PageViewModel : chrome::PageStatus {
  terminalclient::ListView listView;
  std::shared_ptr<daemon::Connection> Conn;
  std::optional<daemon::PageDocument> Doc;
  std::optional<daemon::PageAction> CurrentAction;
  daemon::FormMap FormValues;  // field name to its raw JSON value
  std::string SessionID;
  std::string Command;  // the page command, such as "/web-search"
  chrome::Confirm confirm;
  terminalui::TextInput TextInput;
  pageModeKind Mode = pageModeKind::browsing;
  int ChoiceIndex = 0;
  int FieldIndex = 0;
  int ActionIndex = 0;
  int64_t refreshTickGen = 0;
  bool Busy = false;

  void SetSize(int width, int height);
  terminalui::Cmd Init() const { return loadPageCmd(); }
  terminalui::Cmd Update(const terminalui::Msg& msg);
  terminalui::Cmd RefreshTickCmd();
  bool Confirming() const { return confirm.Asking(); }
  // Prepares a page shortcut (the text typed after the page command).
  terminalui::Cmd shortcutCmd(std::string text) const;

  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  // Shows doc (none: no rows), the cursor kept on the selected key.
  void setDoc(std::optional<daemon::PageDocument> doc);
  // The document row of the selected entry: the first with its key.
  const daemon::PageRow* currentRow() const;
  // " #id text" (or " text") of a row-scoped action with a selected row;
  // empty otherwise.
  std::string target(const daemon::PageAction& action) const;
  std::string emptyText() const;

  terminalui::Cmd loadPageCmd() const;
  terminalui::Cmd silentRefreshCmd() const;
  terminalui::Cmd executeActionCmd(std::optional<daemon::PageRow> row, int64_t gen,
                                   daemon::PageAction action, daemon::FormMap form) const;

  // The parts of the footer.
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  std::string status() const;
  std::vector<chrome::Hint> hints() const;
  std::vector<chrome::Hint> browseHints() const;
  std::string prompt() const;
  std::string actionTitle() const;
  std::string textLead() const;

 private:
  terminalui::Cmd keyPress(const cellvane::KeyPressEvent& key);
  terminalui::Cmd browseKey(const cellvane::KeyPressEvent& key, const std::string& name);
  terminalui::Cmd menuKey(const std::string& name);
  terminalui::Cmd choiceKey(const std::string& name);
  void ask(const daemon::PageAction& action);
  terminalui::Cmd beginAction(const daemon::PageAction& action, bool clearNotices);
  terminalui::Cmd promptField();
  terminalui::Cmd runAction(const std::string& text);
  void cancelPrompt();
  void fitInput();
  void focusRow(std::string_view id);
  terminalui::Cmd handleActionExecuted(const pageActionExecutedMsg& msg);
  terminalui::Cmd handleShortcutPrepared(const pageShortcutPreparedMsg& msg);
  const protocol::FormField* currentField() const;
  std::vector<std::string> fieldChoices() const;
  bool keyedNow(const daemon::PageAction& action) const;
};

PageViewModel NewPageViewModel(std::shared_ptr<daemon::Connection> conn, std::string sessionID,
                               std::string command);

// "#" and the row's identifier when that differs from its text; else empty.
std::string rowID(const daemon::PageRow& row);
terminalclient::ListEntry pageEntry(const daemon::PageRow& row);
std::string toneGlyph(std::string_view tone);
std::vector<std::string> pageDetail(int width, const daemon::PageRow& row);
std::vector<std::string> pageDetailBody(std::string_view detail, int width);

}  // namespace veltra::settings
