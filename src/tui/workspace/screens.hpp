// The screens the workspace embeds, as far as the workspace needs them now:
// a stand-in model for every page whose own package has not been built (its
// title, its generation, esc answering the message its page sends when the
// user leaves it), the chat (from its own package), the sessions screen with
// the fields the workspace reads, and the messages the screens send the
// workspace. Each
// model moves to its screen's own package when that screen is built; the
// workspace only relies on what is declared here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/accounts.hpp"
#include "daemon/catalog.hpp"
#include "daemon/connection.hpp"
#include "daemon/folders.hpp"
#include "daemon/models.hpp"
#include "daemon/operation_handle.hpp"
#include "daemon/page_shortcuts.hpp"
#include "daemon/page_values.hpp"
#include "daemon/session.hpp"
#include "daemon/session_family.hpp"
#include "daemon/session_filter.hpp"
#include "daemon/session_list.hpp"
#include "daemon/settings.hpp"
#include "daemon/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/agents/agents.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/client/picker.hpp"
#include "tui/integrations/discord_page.hpp"
#include "tui/integrations/personas_page.hpp"
#include "tui/integrations/webhooks_page.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/sessions/tree_picker.hpp"
#include "tui/sessions/viewer.hpp"
#include "tui/settings/config_page.hpp"
#include "tui/settings/index.hpp"
#include "tui/transcript/history.hpp"
#include "tui/transcript/renderer.hpp"

namespace veltra::workspace {

// The chat and the messages it sends the workspace live in the chat's
// package; the workspace names them as its own.
using chat::ChatBackToSessionsMsg;
using chat::ChatEditorFinishedMsg;
using chat::ChatModel;
using chat::chatModelNameMsg;
using chat::ChatNewSessionMsg;
using chat::ChatOpenAgentsMsg;
using chat::ChatOpenCapabilityPageMsg;
using chat::ChatOpenConfigPageMsg;
using chat::ChatOpenContextInspectorMsg;
using chat::ChatOpenDiscordPageMsg;
using chat::ChatOpenExtensionPickerMsg;
using chat::ChatOpenFolderPickerMsg;
using chat::ChatOpenForkPickerMsg;
using chat::ChatOpenLoginMsg;
using chat::ChatOpenModelPickerMsg;
using chat::ChatOpenPageMsg;
using chat::ChatOpenQuotaMsg;
using chat::ChatOpenTreePickerMsg;
using chat::ChatOpenUsageMsg;
using chat::ChatOpenWebhooksPageMsg;
using chat::ChatQuitMsg;
using chat::ChatSideQuestionOpenMsg;
using chat::ChatStatusMsg;
using chat::ChatStreamEventMsg;
using chat::ChatTurnSentMsg;
using chat::PendingUserTurn;
using chat::termsSeenMsg;
using transcript::DisplayFlags;

// A slash command the chat does not handle itself: the command word with
// its slash, as typed, and the rest of the line after the first blank.
struct ChatExecuteCommandMsg {
  std::string Name;
  std::string Args;
};

// ---- messages of the pages ----
// The folder picker moved the session (or failed to).
struct FolderMovedMsg {
  Error Err;
  bool Retry = false;
  daemon::Location Location;
  std::optional<daemon::Session> Session;
  std::string SessionID;
  std::string Workspace;
};
// Results of the login page's account changes and sign-ins; Gen is the
// login page's generation when it asked.
using providerSavedMsg = accounts::providerSavedMsg;
using signInsLoadedMsg = accounts::signInsLoadedMsg;
using signInStatusMsg = accounts::signInStatusMsg;
// What the sessions page asks of the workspace: pin, unpin, archive or
// restore a session, delete one, open the folder picker.
using sessions::SessionDeleteMsg;
using sessions::SessionFoldersMsg;
using sessions::SessionPreferenceMsg;
// The model picker's requests: save a caps change, apply a selection, leave.
using ModelPickerCapsMsg = pickers::ModelPickerCapsMsg;
using ModelPickerSelectMsg = pickers::ModelPickerSelectMsg;
using ModelPickerCancelMsg = pickers::ModelPickerCancelMsg;
// The checkpoint picker's answers.
using sessions::TreeCancelMsg;
using sessions::TreeForkSuccessMsg;
using sessions::TreeRewindSuccessMsg;
struct TreeRewindReloadMsg {
  std::optional<daemon::Session> Session;
  Error Err;
  daemon::RewindOutcome Outcome;
  int64_t Generation = 0;
};
// The login page finished (a saved setup) or was left.
using LoginDoneMsg = accounts::LoginDoneMsg;
using LoginCancelMsg = accounts::LoginCancelMsg;
using PersonasPageDoneMsg = tuiintegrations::PersonasPageDoneMsg;
struct FolderNewSessionMsg {
  std::string Workspace;
};
struct FolderOpenSessionMsg {
  daemon::Session Session;
};
struct FolderPickerCancelMsg {};
// The agents graph's requests: open an agent's session, leave the graph.
using AgentsAttachMsg = agents::AttachMsg;
using AgentsDoneMsg = agents::DoneMsg;
struct CapabilityPageChangedMsg {};
struct ExtensionPickerChangedMsg {};
using ConfigPageDoneMsg = settings::ConfigPageDoneMsg;
struct PageViewChangedMsg {};
// The pages whose leaving needs nothing but the leave rule.
using DiscordPageDoneMsg = tuiintegrations::DiscordPageDoneMsg;
struct PageCancelMsg {};
struct ExtensionPickerDoneMsg {};
struct CapabilityPageDoneMsg {};
struct QuotaCancelMsg {};
struct UsageCancelMsg {};
using WebhooksPageDoneMsg = tuiintegrations::WebhooksPageDoneMsg;
struct ContextDoneMsg {};

// A page that stands in for one not built yet: its title and a line saying
// so, its own generation, and esc (or q) answering Leave, the message the
// page sends when the user leaves it.
struct StandInPage {
  std::string Title;
  std::string Subject;  // what the page was opened on (a setup name); shown beside the title
  std::function<terminalui::Msg()> Leave;
  int64_t Generation = 0;
  bool Saving = false;  // a change the page sent is on its way
  std::string Problem;  // the page's error line; empty for none
  int Width = 0;
  int Height = 0;

  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  void SetSize(int width, int height);
  terminalui::Cmd Update(const terminalui::Msg& msg);
  terminalui::Cmd Init() const { return {}; }
  // Ends the page's pending work; the command it leaves to run.
  terminalui::Cmd Close() { return {}; }
};

// The page viewer's replies: a shortcut prepared for its page, and a page
// document loaded for it (a link merge's confirmation); Generation is the
// viewer's when the request was made.
struct pageShortcutMsg {
  std::optional<daemon::PreparedPageAction> Prepared;
  Error Err;
  int64_t Generation = 0;
};
struct pageLoadedMsg {
  std::optional<daemon::PageDocument> Page;
  Error Err;
  int64_t Generation = 0;
};

// The page viewer of a daemon-declared page of a session. It keeps the
// document and the prepared action of the replies of its own generation
// and shows a failure as its problem line.
struct PageViewModel : StandInPage {
  std::shared_ptr<daemon::Connection> Conn;
  std::string SessionID;
  std::string Route;  // the page's slash name ("/work", "/links")
  std::optional<daemon::PageDocument> Document;
  std::optional<daemon::PageActionRequest> Action;  // a shortcut waiting to be run

  // Prepares the shortcut text typed after the page's name; answers
  // pageShortcutMsg with gen.
  terminalui::Cmd shortcutCmd(std::shared_ptr<daemon::Connection> conn, std::string sessionID,
                              std::string route, std::string text, int64_t gen) const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
};

// A page viewer for the session's page route; the caller gives it its
// generation and size.
PageViewModel NewPageViewModel(std::shared_ptr<daemon::Connection> conn, std::string sessionID,
                               std::string route);

// ---- moving the session to another folder ----
// The place a typed folder names from the session's current folder: a host
// part kept, "~" places and absolute paths kept, a relative path joined to
// the current folder; one trailing "/" dropped.
std::string folderRequest(std::string_view current, std::string_view typed);
// folderRequest of the two, and whether the result names another host.
struct CDTarget {
  std::string Place;
  bool Host = false;
};
CDTarget cdTarget(std::string_view current, std::string_view typed);

// The folders over the daemon connection, with the session's condition
// (its ETag and family revision) when it moves a session; without one a
// move is refused before anything is sent.
struct daemonFolders {
  std::shared_ptr<daemon::Connection> Conn;
  std::function<daemon::SessionCondition()> Condition;
  Result<daemon::FolderList> List(const Context& ctx, std::string_view place) const;
  Result<daemon::Session> Move(const Context& ctx, std::string_view sessionID,
                               std::string_view place) const;
};
// Moves the session from folder to target on the same daemon (a place
// under "~" is listed first for its absolute path); answers FolderMovedMsg.
terminalui::Cmd moveCmd(std::string folder, std::string target, daemonFolders source,
                        std::string sessionID, bool retry);

// The move dialog of a session towards another host, or the checklist of
// its pending move, as far as the workspace keeps it.
struct cdQuestion {
  std::string SessionID;
  std::string Target;      // the place on the other host; empty for a checklist
  bool Checklist = false;  // reopened for a pending move
  bool Retry = false;
};

// One write whose outcome the client still resolves: its handle, and
// whether the daemon reported the operation expired (then it is never read
// back again).
struct pendingOperation {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  bool Expired = false;
};

// The sessions screen.
using sessions::NewSessionViewer;
using sessions::SessionPreviewMsg;
using sessions::SessionViewer;

}  // namespace veltra::workspace
