// The screens the workspace embeds, as far as the workspace needs them now:
// a stand-in model for every page whose own package has not been built (its
// title, its generation, esc answering the message its page sends when the
// user leaves it), the chat and the sessions screen with the fields the
// workspace reads, and the messages the screens send the workspace. Each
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
#include "tui/agents/agents.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/client/picker.hpp"
#include "tui/folders/folders.hpp"

namespace veltra::workspace {

// The agent status the chat shows.
struct ChatStatus {
  std::string Phase;
  bool Running = false;
  bool Idle = false;
};

// ---- messages of the chat ----
// The chat's external editor has returned (its text, whether it changed,
// and why it failed); the resume record only recognises its type.
struct ChatEditorFinishedMsg {
  std::string SessionID;
  int64_t Generation = 0;
  std::string Text;
  bool Edited = false;
  Error Err;
};
// The user went ahead from the terms box: its terms were seen.
struct termsSeenMsg {
  std::string ID;
};
struct ChatBackToSessionsMsg {};
struct ChatNewSessionMsg {};
struct ChatQuitMsg {};
struct ChatOpenModelPickerMsg {};
struct ChatOpenDiscordPageMsg {};
struct ChatOpenConfigPageMsg {};
struct ChatOpenWebhooksPageMsg {};
struct ChatOpenAgentsMsg {};
struct ChatOpenExtensionPickerMsg {};
struct ChatOpenFolderPickerMsg {
  bool Retry = false;
};
struct ChatOpenTreePickerMsg {};
// Enter on the moved-session banner: open the session on the daemon it
// moved to, carrying the composer's text over.
struct ChatAttachMsg {
  std::string SessionID;
  std::string Draft;
};
// Enter on the pending-move banner: show the move's checklist again.
struct ChatChecklistMsg {
  std::string SessionID;
};
struct ChatOpenForkPickerMsg {};
struct ChatOpenContextInspectorMsg {};
struct ChatOpenUsageMsg {};
struct ChatOpenQuotaMsg {};
struct ChatOpenCapabilityPageMsg {
  std::string Kind;
};
struct ChatOpenPageMsg {
  std::string Command;
};
struct ChatOpenLoginMsg {
  std::string Name;
};
struct ChatSideQuestionOpenMsg {
  daemon::Session Session;
  std::string SessionID;
  int64_t Generation = 0;
};

// The chat's lifecycle messages that the workspace routes to the chat of
// their session: an event of the session's stream (History: replayed from
// history, not live), a sent turn, and a status read.
struct ChatStreamEventMsg {
  std::string SessionID;
  int64_t Generation = 0;
  daemon::StreamEvent Event;
  bool History = false;
};
struct ChatTurnSentMsg {
  std::string SessionID;
  Error Err;
};
struct ChatStatusMsg {
  std::string SessionID;
  ChatStatus Status;
};

// ---- messages of the pages ----
// What the folder picker asks of the workspace.
using folders::cdAskMsg;
using folders::FolderMovedMsg;
using folders::FolderNewSessionMsg;
using folders::FolderOpenSessionMsg;
using folders::FolderPickerCancelMsg;
using folders::WorkspaceRetry;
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
// The sessions page asks for its folders (ctrl+f, or "~", "/" or "@" typed
// into its empty search): the folder picker in browse mode with that query.
struct SessionFoldersMsg {
  std::string Query;
};
// The agents graph's requests: open an agent's session, leave the graph.
using AgentsAttachMsg = agents::AttachMsg;
using AgentsDoneMsg = agents::DoneMsg;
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

// One prompt the daemon has not taken into the history yet.
struct PendingUserTurn {
  std::string Text;
  bool Expired = false;
};

// One write whose outcome the client still resolves: its handle, and
// whether the daemon reported the operation expired (then it is never read
// back again).
struct pendingOperation {
  std::shared_ptr<const daemon::OperationHandle> Handle;
  bool Expired = false;
};

// The chat's load of its model's display name, as the workspace asks for it
// after the session's model or provider changed.
struct chatModelNameMsg {
  std::string SessionID;
  int64_t Generation = 0;
  std::string Provider;
  std::string Model;
};

// The display switches of the chat.
struct DisplayFlags {
  std::string AssistantName;
  bool Thinking = false;
  bool Tools = false;
};

// The chat of one session, as far as the workspace reads and sets it: esc
// goes back to the sessions screen, ctrl+c quits.
struct ChatModel {
  bool History = false;  // the chat is built (it has a history store)
  chrome::Notices Notices;
  std::string SessionID;
  std::string Title;
  int64_t Generation = 0;
  bool streamStopped = false;
  std::function<void()> streamCancel;
  std::string terminalClipboard;
  DisplayFlags Flags;
  std::vector<PendingUserTurn> pendingUsers;
  bool graphemes = false;
  bool focused = true;
  bool terms = false;  // a terms box is open
  // The terms still due for a provider profile (the workspace's termsFor).
  std::function<std::optional<daemon::Terms>(std::string_view profile)> termsFor;
  bool btwOpen = false;  // the side-question panel is open
  ChatStatus Status;
  bool direnvAsk = false;
  bool hostAuth = false;
  bool isSending = false;
  int backgroundJobs = 0;
  std::vector<daemon::SessionCommand> Catalog;  // the command menu's catalog
  std::string Composer;                         // the composer's text
  // The session's configuration as the chat shows it.
  std::string Model;
  std::string Effort;
  std::string Provider;
  bool Fast = false;
  std::string CyberAccess;
  std::optional<int64_t> window;  // the context window, and the model it is for
  std::string windowModel;
  // Continuations submitted and not yet resolved, by operation identifier.
  std::map<std::string, pendingOperation> pendingContinuations;
  // The last entries of the session, drawn while the history is still empty.
  std::vector<daemon::PreviewItem> openingPreview;
  int Width = 0;
  int Height = 0;
  // The effort selector's defaults and its choices (open when not empty).
  std::string effortDefault;
  std::string effortDefaultSource;
  std::string effortProfile;
  std::vector<std::string> effortChoices;
  // Calls the session moved to another folder; the retried prompt is resent.
  int moves = 0;
  bool movedRetry = false;
  // The session moved to another daemon, or a move waits for its checklist;
  // the banner's note (an attach under way, or its failure) and the status
  // line that replaces the chat's own while a move dialog is hidden.
  std::optional<daemon::SessionMoved> moved;
  std::optional<daemon::SessionMovePending> movePending;
  std::string movedNote;
  bool movedFailed = false;
  std::string moveStatus;
  int layouts = 0;  // how often the layout was recomputed

  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  std::string ViewWithFooter(const chrome::FooterRenderer& footer) const;
  void SetSize(int width, int height);
  terminalui::Cmd Update(const terminalui::Msg& msg);
  terminalui::Cmd Init() const { return {}; }
  terminalui::Cmd focus(bool on);
  void AddNotice(std::string_view text) { Notices.AddNotice(text); }
  void AddError(std::string_view text) { Notices.AddError(text); }
  void openEffortSelector(std::vector<std::string> available) {
    effortChoices = std::move(available);
  }
  // Fetches the model's label and effort defaults; answers chatModelNameMsg.
  terminalui::Cmd modelNameCmd() const;
  // The session moved to another folder: the chat follows it.
  terminalui::Cmd Moved(bool retry, const daemon::Session& session);
  // Recomputes the layout after the banners or notes changed.
  void syncLayout() { ++layouts; }
  // Drops a pending clipboard read and stops the event stream.
  void Close() {
    terminalClipboard.clear();
    if (streamCancel) {
      streamCancel();
      streamCancel = nullptr;
    }
  }
};

// The chat of a session: built, with the session's identifier and title.
ChatModel NewChatModel(const daemon::Session& session);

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
