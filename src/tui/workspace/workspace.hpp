// The root model of the terminal client. A Workspace embeds one value of
// every page model, the daemon connection, the open session, the session
// list, its own notices, the slash-command catalog, the settings ETags and
// the generation counters by which late replies are recognised. It builds
// the table of 19 screens once (mount) and answers the Client's questions.
//
// Every event reaches Receive first, which offers it to a fixed chain of
// fifteen handlers (routing.cpp); the first that claims it ends the chain.
// A reply that carries a generation other than the current one of its
// family is claimed and dropped. Everything runs on the event loop's one
// thread; commands carry copies of what they need, never the workspace.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/catalog.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/session_family.hpp"
#include "daemon/sessions/session_filter.hpp"
#include "daemon/settings/accounts.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/patches.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/notices.hpp"
#include "tui/client/client.hpp"
#include "tui/client/picker.hpp"
#include "tui/folders/move_dialog.hpp"
#include "tui/integrations/discord_page.hpp"
#include "tui/integrations/personas_page.hpp"
#include "tui/integrations/webhooks_page.hpp"
#include "tui/pickers/extension.hpp"
#include "tui/pickers/pickers.hpp"
#include "tui/shared/rename.hpp"
#include "tui/workspace/screens.hpp"
#include "tui/workspace/ssh_attach.hpp"

namespace veltra::workspace {

using terminalclient::Route;

// What the pane manager is told: "blocked", "unknown", "working" or "idle",
// and the local session open (empty for none).
struct PaneActivity {
  std::string State;
  std::string SessionID;
  friend bool operator==(const PaneActivity&, const PaneActivity&) = default;
};

// The next number of the process-wide generation counter that pages share
// (the settings index, the model picker, the folder picker): never reused.
int64_t NextGeneration();

// The runtime's timer, which tests replace with one on their own clock.
using TickFunc = std::function<terminalui::Cmd(
    terminalui::Clock::duration, std::function<terminalui::Msg(terminalui::Clock::time_point)>)>;

using BrowserOpener = std::function<void(std::string_view url)>;

// What a workspace starts from besides the connection.
struct StartRecord {
  std::vector<daemon::Session> Sessions;
  daemon::Settings Settings;
};

// Removes every complete private row mark (ESC "_veltra:" ... ESC "\" with
// no ESC inside); a prefix without its end stays as text.
std::string stripPrivateMarks(std::string_view text);

// The workspace's own reply messages (detail/messages.hpp).
struct commandCatalogLoadedMsg;
struct settingsLoadedMsg;
struct uiSavedMsg;
struct sessionsLoadedMsg;
struct commandExecutedMsg;
struct modelChangedMsg;
struct profilesLoadedMsg;
struct personasLoadedMsg;
// The move to another daemon's messages (detail/move_messages.hpp).
struct cdPreflightMsg;
struct cdMoveMsg;
struct cdFinishedMsg;
struct attachedMsg;
struct personaSelectedMsg;
struct sessionPersonaUpdatedMsg;

// A copy of session with the per-session preferences of prefs applied: its
// ETag, Pinned and Archived when prefs lists the session's ETag, its Opens
// when prefs counts its opens.
daemon::Session applySessionPreferences(daemon::Session session,
                                        const daemon::UIPreferences& prefs);
// Reads the daemon settings; answers settingsLoadedMsg.
terminalui::Cmd loadSettingsCmd(std::shared_ptr<daemon::Connection> conn, int64_t gen);
// Counts one opening of the session; answers uiSavedMsg with Open set.
terminalui::Cmd recordOpenCmd(std::shared_ptr<daemon::Connection> conn, std::string sessionID);

// ---- sessions: the free functions of the session lifecycle and list ----
struct sessionCreationPreparedMsg;
struct sessionCreatedMsg;
struct sessionCreationRecoveryMsg;
struct sessionDeletedMsg;
struct sessionFactsMsg;
// Delivers sessionCreationRecoveryMsg with the handle and generation after
// 15 s, through tick when it is set, else the runtime's timer.
terminalui::Cmd creationRecoveryCmd(const TickFunc& tick,
                                    std::shared_ptr<const daemon::OperationHandle> handle,
                                    int64_t gen);
// The session's ETag and family revision as the daemon has them now.
Result<daemon::SessionCondition> currentCondition(daemon::Connection* conn,
                                                  std::string_view sessionID);
// The sessions under the filter (pinned roots kept), or fallback when the
// filter sets no condition or the listing fails. The run lists under the
// saved filter with it at start, on a task beside the event loop that takes
// the filter by value rather than reading the process-wide preferences.
std::vector<daemon::Session> SessionsUnderFilter(const Context& ctx, daemon::Connection* conn,
                                                 const daemon::SessionFilter& filter,
                                                 std::vector<daemon::Session> fallback);

// The place /cd goes to for what was typed (folderRequest against the
// session's folder), and whether it names another host.
struct CDTarget {
  std::string Place;
  bool Host = false;
};
CDTarget cdTarget(std::string_view current, std::string_view typed);

class Workspace final : public terminalclient::Workspace {
 public:
  // The workspace of an open: the first screen is the login page when
  // loginRequired, else the chat when a session is selected, else the
  // sessions screen. A missing connection is a programming error: it stops
  // the program.
  static std::unique_ptr<Workspace> NewWorkspace(std::shared_ptr<daemon::Connection> conn,
                                                 std::optional<daemon::Session> selected,
                                                 std::string workspace, bool loginRequired,
                                                 BrowserOpener openBrowser, StartRecord start);
  // The workspace of `login` alone: only the login page.
  static std::unique_ptr<Workspace> NewLoginWorkspace(std::shared_ptr<daemon::Connection> conn,
                                                      std::string workspace, std::string setup,
                                                      BrowserOpener openBrowser,
                                                      daemon::Settings settings);

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() override;

  // ---- what the Client asks ----
  terminalclient::Client* Attached() const override;
  std::vector<chrome::Hint> DialogHints() const override;
  terminalclient::DialogKey DialogShortcut(int x, int y) const override;
  std::string Overlay(std::string text) const override;
  bool PointerModal() const override;
  terminalclient::Received Receive(const terminalui::Msg& msg) override;
  terminalclient::Route Route() const override { return State; }
  void Size(int width, int height) override;
  terminalui::Cmd Start() override;
  std::string WindowTitle() const override;

  // The event-loop model; lives as long as the workspace.
  terminalclient::Client& EventModel() { return *ClientModel; }

  // ---- notices ----
  // To the chat when a session is open; else added once (by text and
  // error flag) to the workspace's own notices.
  void AddNotice(std::string_view text);
  void AddError(std::string_view text);
  // Empties the workspace's notices, and the chat's unless its stream
  // stopped.
  void ClearNotices();

  terminalui::Cmd chatInput(const terminalui::Msg& msg);
  // The state the pane manager is told, from the innermost workspace.
  workspace::PaneActivity PaneActivity() const;
  // The identifier of the active session; empty when none is open or a
  // remote workspace is attached.
  std::string LocalSessionID() const;
  // The chat of a session, with the workspace's parked intents, display
  // flags and notices.
  ChatModel newChatModel(const daemon::Session& session);
  // Applies interface preferences to the workspace, the chat, the session
  // list and every listed session. A record with per-session parts raises
  // SessionGen, so a list load in flight is dropped: callers reload the
  // list then (applyUIAndRelist).
  void ApplyUI(const daemon::UIPreferences& prefs);
  // Saves a shared patch (empty sessionID) or a session's; answers uiSavedMsg.
  terminalui::Cmd patchUICmd(std::string sessionID, int64_t gen,
                             protocol::UIPreferencesPatch patch) const;
  // Lists the sessions under the saved filter; answers sessionsLoadedMsg.
  terminalui::Cmd loadSessionsCmd(int64_t gen, std::string notice = {});
  // ---- provider terms ----
  // The terms still due for a provider profile (the active one for an
  // empty name): none for a profile with its own key, a provider without
  // terms, or terms already seen. Every chat built gets this.
  std::optional<daemon::Terms> termsFor(std::string_view profile) const;
  // Loads the sign-ins for their terms; answers termsLoadedMsg.
  terminalui::Cmd loadTermsCmd() const;

  // Ends pending work after the loop; the final clean-up to run, if any.
  std::function<void()> Close();

  // ---- sessions: creation with recovery, open, delete, rename and the list
  // load (sessions.cpp); the list and the active session kept in step, the
  // active session's facts and the list's filter (session_list.cpp) ----
  // Creations whose outcome is still being resolved, by session identifier.
  std::map<std::string, pendingOperation> pendingCreations;
  daemon::SessionFilter listedFilter;  // the applied filter of the last list load
  bool refreshingSession = false;      // a facts read is in flight
  bool sessionRefreshPending = false;  // another was asked for meanwhile

  // Prepares a creation in folder with the persona (empty for none);
  // answers sessionCreationPreparedMsg, or sessionCreatedMsg with the error.
  terminalui::Cmd createSessionCmd(int64_t gen, std::string folder, std::string personaID) const;
  // Deletes the session and its descendants; answers sessionDeletedMsg.
  terminalui::Cmd deleteSessionCmd(std::string sessionID, daemon::SessionCondition condition) const;
  // Answers tuishared::SessionRenamedMsg.
  terminalui::Cmd renameSessionCmd(const tuishared::SessionRenameMsg& msg) const;
  // Makes the session the chat's (created: this client has just made it).
  terminalui::Cmd setChatSession(bool created, const daemon::Session& session);
  // The active session when it has the identifier, else the first listed.
  std::optional<daemon::Session> session(std::string_view sessionID) const;
  // Replaces the listed and the active copy of the session.
  void updateSession(const daemon::Session& session);
  // Makes a fresh list the workspace's, the active session taking its
  // listed title, pins, archive mark, opens and ETag.
  void applySessionList(std::vector<daemon::Session> sessions);
  // Reads the active session's facts, one read at a time.
  terminalui::Cmd refreshSessionFactsCmd();
  // What a refused configuration change reloads: the settings when they
  // changed, the session's facts when its ETag was stale.
  terminalui::Cmd refusedConfigurationCmd(const Error& err);
  // The filter a list load applies and the one the user set explicitly.
  struct sessionFilters {
    daemon::SessionFilter Applied;
    daemon::SessionFilter Explicit;
  };
  // Not the saved filter of the terminal preferences (SavedSessionFilter):
  // the pair this list load works out from it, the chips and the search.
  sessionFilters sessionFilter() const;
  // Reloads the list when the search or the chips changed its filter.
  terminalui::Cmd relistForFilter();

  // ---- state (the fields as the other parts of the client use them) ----
  daemon::UIPreferences UI;
  std::unique_ptr<terminalclient::Client> ClientModel;
  std::shared_ptr<daemon::Connection> Conn;
  std::optional<daemon::Session> ActiveSession;
  std::map<std::string, std::string> SettingsETags;
  struct parkedIntents {
    std::map<std::string, chat::pendingOperation> continuations;
    std::vector<PendingUserTurn> users;
  };
  std::map<std::string, parkedIntents> pendingBySession;
  TickFunc Tick;
  // Starts the chat just built (its stream, status and model reads); tests
  // of the workspace's own requests leave the chat idle.
  std::function<terminalui::Cmd(ChatModel&)> ChatInit = [](ChatModel& c) { return c.Init(); };
  BrowserOpener openBrowser;
  Workspace* attachedTo = nullptr;  // a nested workspace against a remote daemon
  config::Profiles Profiles;
  std::string WorkspaceDir;  // the folder the client works in
  std::string afterReset;
  std::vector<daemon::Session> Sessions;
  chrome::Notices WorkspaceNotices;
  std::vector<daemon::SessionCommand> CommandCatalog;
  std::vector<daemon::SignIn> signIns;  // the providers' sign-ins, as last loaded
  accounts::UsageModel Usage;
  accounts::QuotaModel Quota;
  contextpage::ContextInspectorModel ContextInspector;
  settings::ConfigPageModel ConfigPage;
  settings::settingsIndex SettingsIndex;
  // The extension picker was opened from the settings index.
  bool extensionPickerFromIndex = false;
  std::vector<terminalclient::Route> settingsPath;
  settings::CapabilityPageModel CapabilityPage;
  tuiintegrations::WebhooksPageModel WebhooksPage;
  pickers::ExtensionPickerModel ExtensionPicker;
  sessions::TreePickerModel TreePicker;
  tuiintegrations::DiscordPageModel DiscordPage;
  pickers::ModelPickerModel ModelPicker;
  folders::FolderPicker FolderPickerPage;
  PageViewModel PageView;
  accounts::LoginModel Login;
  agents::Model Agents;
  terminalclient::PickerModel PersonaPicker;
  tuiintegrations::PersonasPageModel PersonasPage;
  ChatModel Chat;
  SessionViewer SessionPicker;
  int Width = 0;
  int Height = 0;
  terminalclient::Route State = terminalclient::Route::Sessions;
  terminalclient::Route settingsReturn = terminalclient::Route::Chat;
  terminalclient::Route folderReturn = terminalclient::Route::Chat;
  std::string personaWorkspace;
  terminalclient::Route personaReturnState = terminalclient::Route::Chat;
  bool personaLoading = false;
  bool personaChanging = false;
  bool personaForSession = false;
  bool personaDefaults = false;
  int64_t personaGen = 0;
  daemon::Session personaSession;
  std::string personaError;
  terminalclient::Route personasPageReturn = terminalclient::Route::Chat;
  int64_t SettingsGen = 0;
  int64_t SessionGen = 0;
  int64_t SessionFactsGen = 0;
  int64_t CatalogGen = 0;
  int64_t ModelGen = 0;
  int64_t CommandGen = 0;
  int64_t ProfileGen = 0;
  bool UISaving = false;
  bool listingSessions = false;  // a list load of the current generation is in flight
  bool StandaloneLogin = false;
  bool UserQuit = false;
  bool Graphemes = false;
  bool nested = false;

  // ---- the move to another daemon (session_move.cpp) ----
  // Reaches a remote daemon: host, and its veltra home there (may be empty).
  using AttachOpener = std::function<Result<std::unique_ptr<remote::Attachment>>(
      const Context& ctx, std::string_view host, std::string_view home)>;
  // The nested workspace attachedTo points to, and its attachment.
  struct attachedApp {
    std::unique_ptr<Workspace> app;
    std::shared_ptr<remote::Attachment> attachment;
  };
  std::unique_ptr<folders::cdQuestion> cd;  // the open move dialog
  attachedApp attachedOwner;
  AttachOpener openAttachment;  // unset: remote::Open

  // "/cd" with its text: the checklist of a pending move, the folder picker,
  // the move dialog towards another host, or the move on this daemon.
  terminalui::Cmd invokeCDCommand(std::string_view text);
  terminalui::Cmd askCD(std::string target, std::optional<WorkspaceRetry> retry);
  terminalui::Cmd reopenChecklist(std::string_view sessionID);
  terminalui::Cmd cdKey(folders::cdAction action);
  terminalui::Cmd startMove();
  terminalui::Cmd readMove() const;
  terminalui::Cmd moveProgressed(const cdMoveMsg& msg);
  terminalui::Cmd movedAway(const daemon::Move& move);
  terminalui::Cmd attachMoved(std::string_view sessionID, std::string draft);
  terminalui::Cmd attached(const attachedMsg& msg);
  terminalui::Cmd detach();
  void syncMoveStatus();
  terminalui::Cmd finishMove();
  terminalui::Cmd finished(const cdFinishedMsg& msg);
  void markMove(std::string_view sessionID, std::optional<daemon::SessionMoved> moved,
                std::optional<daemon::SessionMovePending> pending);
  terminalclient::Received handleActiveCD(const terminalui::Msg& msg);
  AttachOpener attachOpener() const;
  // The window title's mode, fixed for the run: 0 none, 1 the session's
  // name, 2 its name and identifier.
  int titleMode = 0;

 private:
  Workspace() = default;
  void mount();
  terminalclient::Screen chatScreen();
  terminalclient::Screen sessionsScreen();
  terminalclient::Screen personaScreen();
  std::string sessionsPageWithFooter(const chrome::FooterRenderer& footer);
  const Workspace& innermost() const;
  void leavePage();
  void openScreen(terminalclient::Route route);
  terminalui::Cmd openPersonaPickerForNewSession(std::string folder);
  terminalui::Cmd quit();
  bool sessionActive() const { return ActiveSession.has_value(); }

  // The chain of Receive, in its fixed order (routing.cpp).
  using handler = terminalclient::Received (Workspace::*)(const terminalui::Msg&);
  terminalclient::Received updateAttached(const terminalui::Msg& msg);
  terminalclient::Received handleCD(const terminalui::Msg& msg);
  terminalclient::Received handleCommandInvocation(const terminalui::Msg& msg);
  terminalclient::Received handleLoginOutcome(const terminalui::Msg& msg);
  terminalclient::Received handleChatLifecycle(const terminalui::Msg& msg);
  terminalclient::Received handlePreferences(const terminalui::Msg& msg);
  terminalclient::Received handleTerms(const terminalui::Msg& msg);
  terminalclient::Received handleSessionResults(const terminalui::Msg& msg);
  terminalclient::Received handleCommandResults(const terminalui::Msg& msg);
  terminalclient::Received handleCoreWorkspaceMsgs(const terminalui::Msg& msg);
  terminalclient::Received handleSettingsAndOpenMsgs(const terminalui::Msg& msg);
  terminalclient::Received handleFolderAndCloseMsgs(const terminalui::Msg& msg);
  terminalclient::Received handleTreeAndPageMsgs(const terminalui::Msg& msg);
  terminalclient::Received handlePersonaPickerMsgs(const terminalui::Msg& msg);
  terminalclient::Received handleLoginAndPickerMsgs(const terminalui::Msg& msg);

 public:
  // The chain's handlers by step, 1 to 15 (tests read the order).
  static const std::vector<std::pair<std::string_view, handler>>& Chain();

 private:
  void handleCommandCatalogLoadedMsg(const commandCatalogLoadedMsg& msg);
  void handleSettingsPanesMsg(const settings::settingsPanesMsg& msg);
  terminalui::Cmd applyUIAndRelist(const daemon::UIPreferences& prefs);
  terminalui::Cmd handleSettingsLoadedMsg(const settingsLoadedMsg& msg);
  terminalui::Cmd handleUISavedMsg(const uiSavedMsg& msg);
  terminalui::Cmd handleSessionPreferenceMsg(const SessionPreferenceMsg& msg);
  terminalui::Cmd handleSessionsLoadedMsg(const sessionsLoadedMsg& msg);
  // ---- sessions (sessions.cpp, session_list.cpp) ----
  terminalui::Cmd handleSessionCreationPreparedMsg(const sessionCreationPreparedMsg& msg);
  terminalui::Cmd handleSessionCreatedMsg(const sessionCreatedMsg& msg);
  std::pair<terminalui::Cmd, bool> handlePendingSessionCreated(const sessionCreatedMsg& msg);
  terminalui::Cmd handleSessionCreationRecoveryMsg(const sessionCreationRecoveryMsg& msg);
  terminalui::Cmd handleSessionDeletedMsg(const Error& err, const std::string& sessionID,
                                          const std::optional<daemon::DeletionResult>& result);
  terminalui::Cmd handleSessionRenamedMsg(const tuishared::SessionRenamedMsg& msg);
  terminalui::Cmd handleSessionFactsMsg(const sessionFactsMsg& msg);
  void applySessionFacts(const sessionFactsMsg& msg);
  terminalui::Cmd handleTreeRewindReloadMsg(const TreeRewindReloadMsg& msg);
  terminalui::Cmd handleSideQuestionOpenMsg(const ChatSideQuestionOpenMsg& msg);
  terminalclient::Received handleSessionPickerSelectMsg(const terminalclient::PickerSelectMsg& msg);
  terminalclient::Received handleWorkspacePickerCancelMsg();
  terminalui::Cmd handleLoginCancelMsg();
  terminalui::Cmd handleLoginDoneMsg(const LoginDoneMsg& msg);
  // The login page left for the settings page below it on settingsPath;
  // false when it was not opened from there.
  bool leaveLoginTowardsSettings();

  // Calls into parts of the client that are wired as they are built; each
  // does the least that keeps the screens reachable.
  terminalui::Cmd openSessions();
  terminalui::Cmd openSession(const daemon::Session& session);
  terminalui::Cmd openSettings();
  // The panes load of the settings index under a fresh generation; none
  // without a connection.
  terminalui::Cmd loadSettingsPanes();
  terminalui::Cmd openSettingsDestination(const std::string& name);
  terminalui::Cmd openToolAccount(const std::string& owner);
  terminalui::Cmd openLogin(std::string name);
  // A new login page on the workspace's connection, opened on hint.
  accounts::LoginModel newLoginPage(std::string_view hint) const;
  // ---- session and catalog commands, screen navigation and the chat's
  // lifecycle, the persona picker (commands.cpp, navigation.cpp,
  // persona_picker.cpp) ----
 public:
  // Runs one slash command against the daemon; answers commandExecutedMsg.
  terminalui::Cmd executeCommandCmd(std::string name, std::string args, int64_t gen) const;
  // Loads the active session's command catalog; answers
  // commandCatalogLoadedMsg.
  terminalui::Cmd loadCommandCatalogCmd(int64_t gen) const;
  // Switches the active session's model (provider empty: resolved from the
  // typed model); cyberAccess absent leaves it, empty clears it. Answers
  // modelChangedMsg.
  terminalui::Cmd changeModelAccessCmd(std::string model, std::string provider, std::string effort,
                                       std::optional<std::string> cyberAccess, bool makeDefault,
                                       int64_t gen) const;
  // Reads the provider profiles; answers profilesLoadedMsg.
  terminalui::Cmd loadProfilesCmd(std::string provider, int64_t gen) const;
  // Saves the model caps the model picker edits; answers modelCapsSavedMsg.
  terminalui::Cmd saveCapsCmd(const ModelPickerCapsMsg& msg) const;

  // The screen openers; each returns the opened screen's start command.
  terminalui::Cmd openModelPicker();
  terminalui::Cmd openExtensionPicker();
  terminalui::Cmd openConfigPage();
  terminalui::Cmd openPersonasPage();
  terminalui::Cmd openTreePicker(bool fork);
  terminalui::Cmd openQuota();
  terminalui::Cmd openUsage();
  terminalui::Cmd openContextInspector();
  // The picker in session mode for the active session (retry: the prompt
  // to send again after the move); the browser with query typed.
  terminalui::Cmd openFolderPicker(std::optional<WorkspaceRetry> retry);
  terminalui::Cmd openFolderBrowser(std::string query);
  // The folder source over Conn; for the session mode with the active
  // session's validators read when the move is sent.
  std::shared_ptr<const folders::folderSource> folderSource(bool forSession) const;
  std::optional<daemon::SessionCondition> sessionCondition() const;
  // The start command of the screen the program begins on.
  terminalui::Cmd initScreen();
  // Back to the chat of the active session (rebuilt unless it shows it).
  terminalui::Cmd returnToChat();
  // Applies a session's move to another folder.
  terminalui::Cmd moved(const FolderMovedMsg& msg);

  // ---- slash commands (slash_commands.cpp) ----
  // A built-in command by its exact name (with the slash) and the argument
  // text: its command, and whether the name is built in. A built-in command
  // with nothing to do (one that needs a session, without one) is still
  // built in, so it never reaches the daemon.
  std::pair<terminalui::Cmd, bool> handleBuiltInCommand(std::string_view name,
                                                        std::string_view args);
  // "/work" and "/paperclips": the page, or with text its shortcut prepared
  // in a fresh page viewer.
  terminalui::Cmd invokeWorkPageCommand(std::string_view name, std::string_view args);
  // "/link": the "/links" page, or with "add" and a folder the merge of the
  // two groups prepared in a fresh page viewer.
  terminalui::Cmd invokeLinkCommand(std::string_view args);

  // The persona picker: the session form for the active session, and the
  // "/persona" command that opens it while the session is idle.
  terminalui::Cmd openSessionPersonaPicker();
  terminalui::Cmd invokePersonaCommand();
  // The persona picker's screen as the table holds it (for drivers).
  terminalclient::Screen personaPickerScreen() { return personaScreen(); }

 private:
  template <typename Page>
  terminalui::Cmd openScreen(terminalclient::Route route, Page& page);
  // The capability page of kind opened afresh on the active session.
  terminalui::Cmd openFresh(terminalclient::Route route, settings::CapabilityPageModel& page,
                            std::string kind);
  // The page viewer opened afresh on the active session's page route.
  terminalui::Cmd openFresh(terminalclient::Route route, PageViewModel& page, std::string subject);
  // A fresh page viewer for the page route, sized and shown straight away
  // (the settings path is left as it is).
  void showPageViewer(std::string route);
  terminalui::Cmd handleCommandExecutedMsg(const commandExecutedMsg& msg);
  void applyCommandSessionUpdates(const commandExecutedMsg& msg);
  terminalui::Cmd handleModelChangedMsg(const modelChangedMsg& msg);
  void applyModelSelection(const daemon::ModelSelection& selection);
  terminalui::Cmd handleProfilesLoadedMsg(const profilesLoadedMsg& msg);
  std::string chatLifecycleSessionID(const terminalui::Msg& msg, bool& lifecycle) const;
  void prepareChatLifecycleUpdate(const terminalui::Msg& msg);
  terminalui::Cmd afterChatStreamEvent(const ChatStreamEventMsg& msg);
  terminalui::Cmd settingsReload();
  terminalui::Cmd handlePersonasLoadedMsg(const personasLoadedMsg& msg);
  terminalui::Cmd handlePersonaSelectedMsg(const personaSelectedMsg& msg);
  terminalui::Cmd handleSessionPersonaUpdatedMsg(const sessionPersonaUpdatedMsg& msg);
  terminalui::Cmd personaPickerInput(const terminalui::Msg& msg);
  std::string personaPickerView(const chrome::FooterRenderer& footer) const;
  std::string personaPickerKeys(int width, const chrome::FooterRenderer& footer) const;
  bool personaFormCurrent(bool forSession, int64_t gen) const;
};

}  // namespace veltra::workspace
