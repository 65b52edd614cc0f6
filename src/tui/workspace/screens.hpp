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
#include <vector>

#include "daemon/accounts.hpp"
#include "daemon/catalog.hpp"
#include "daemon/models.hpp"
#include "daemon/operation_handle.hpp"
#include "daemon/session.hpp"
#include "daemon/session_family.hpp"
#include "daemon/session_filter.hpp"
#include "daemon/session_list.hpp"
#include "daemon/settings.hpp"
#include "daemon/stream_event.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/client/picker.hpp"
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
struct providerSavedMsg {
  int64_t Gen = 0;
  std::string Name;
  Error Err;
};
struct signInsLoadedMsg {
  int64_t Gen = 0;
  Error Err;
  bool Mutation = false;  // the result of an account change
};
struct signInStatusMsg {
  int64_t Gen = 0;
  std::string Status;
};
// The session list asks to pin, unpin, archive or restore a session.
struct SessionPreferenceMsg {
  std::string ID;
  std::string Field;  // "pinned" or "archived"
  std::string ETag;   // the session's preferences ETag as listed
  bool Value = false;
};
struct SessionDeleteMsg {
  std::string ID;
  daemon::SessionCondition Condition;
};
struct ModelPickerCapsMsg {
  daemon::ModelCapsRequest Caps;
  int64_t Generation = 0;
};
struct ModelPickerSelectMsg {
  std::string Model;
  std::string Provider;
  std::string Effort;
  std::string CyberAccess;
  bool MakeDefault = false;
};
struct ModelPickerCancelMsg {};
struct TreeRewindSuccessMsg {
  daemon::RewindOutcome Outcome;
  int64_t Generation = 0;
};
struct TreeRewindReloadMsg {
  std::optional<daemon::Session> Session;
  Error Err;
  daemon::RewindOutcome Outcome;
  int64_t Generation = 0;
};
struct TreeForkSuccessMsg {
  daemon::Session Session;
  int64_t Generation = 0;
};
struct LoginDoneMsg {
  int64_t Gen = 0;
  std::string Name;
  std::optional<daemon::Settings> Settings;
};
struct LoginCancelMsg {};
struct PersonasPageDoneMsg {
  int64_t Gen = 0;
};
struct FolderNewSessionMsg {
  std::string Workspace;
};
struct FolderOpenSessionMsg {
  daemon::Session Session;
};
struct FolderPickerCancelMsg {};
struct SessionFoldersMsg {
  std::string Query;
};
struct AgentsAttachMsg {
  daemon::Session Session;
};
struct AgentsDoneMsg {};
struct CapabilityPageChangedMsg {};
struct ExtensionPickerChangedMsg {};
struct ConfigPageDoneMsg {};
struct PageViewChangedMsg {};
// The pages whose leaving needs nothing but the leave rule.
struct DiscordPageDoneMsg {};
struct PageCancelMsg {};
struct ExtensionPickerDoneMsg {};
struct TreeCancelMsg {};
struct CapabilityPageDoneMsg {};
struct QuotaCancelMsg {};
struct UsageCancelMsg {};
struct WebhooksPageDoneMsg {};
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

// The settings index: a page with the extension setting panes it lists.
struct SettingsIndexModel : StandInPage {
  std::vector<std::string> panes;
};

// One write whose outcome the client still resolves: its handle, and
// whether the daemon reported the operation expired (then it is never read
// back again).
struct pendingOperation {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  bool Expired = false;
};

// The last entries of a session as the sessions screen previews it, with
// the activity and transcript count they were read at.
struct previewStamp {
  int64_t activity = 0;
  int64_t count = 0;
  friend bool operator==(const previewStamp&, const previewStamp&) = default;
};
struct sessionPreview {
  bool loading = false;
  Error err;
  previewStamp stamp;
  std::vector<daemon::PreviewItem> recent;
};
// A preview read for the sessions screen.
struct SessionPreviewMsg {
  std::string ID;
  sessionPreview Preview;
};

// The sessions screen: the session list as a picker (enter answers
// PickerSelectMsg with the session's identifier, or "new" on the last row,
// esc PickerCancelMsg), and the archive switch.
struct SessionViewer {
  std::string Workspace;
  DisplayFlags previewFlags;  // how the preview pane shows a session
  std::string notice;         // the list's one-line notice; empty for none
  bool Saving = false;        // a pin or archive change is on its way
  bool Loading = false;
  terminalclient::PickerModel List;
  bool Archive = false;
  std::string Active;  // the active session's identifier; empty for none
  std::map<std::string, sessionPreview> previews;  // by session identifier
  std::string confirm;                             // the session a confirmation asks about
  std::vector<daemon::FilterChip> Filter;          // the chips above the list
  daemon::SessionFilter typed;                     // the conditions the user set by chip

  // The search field's text.
  std::string SearchText() const { return List.SearchInput.Value(); }
  // Loads the preview of the highlighted session; none while nothing needs
  // loading.
  terminalui::Cmd PreviewCmd() const { return {}; }
  void SetSessions(const std::vector<daemon::Session>& sessions, std::string_view active);
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  void SetSize(int width, int height) { List.SetSize(width, height); }
  terminalui::Cmd Update(const terminalui::Msg& msg);
  void setArchive(bool on) { Archive = on; }
};

SessionViewer NewSessionViewer(std::string workspace);

}  // namespace veltra::workspace
