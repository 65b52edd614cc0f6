// Screen navigation: the openers of the screens reached from commands and
// messages, the start command of the first screen, the way back to the
// chat, a session that moved to another folder, and the end of the
// workspace. Also the chat's lifecycle messages, which go to the chat only
// when they belong to the active session, the conclusions the workspace
// draws from each event of the session's stream, and account results that
// arrive when the login page is not the screen that asked for them.
#include <utility>

#include "cellvane/events.hpp"
#include "tui/shared/operation_error.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using terminalclient::Received;

namespace {

Received claimed(terminalui::Cmd cmd = {}) { return {true, std::move(cmd)}; }

}  // namespace

template <typename Page>
terminalui::Cmd Workspace::openScreen(terminalclient::Route route, Page& page) {
  page.SetSize(Width, Height);
  openScreen(route);
  return page.Init();
}

terminalui::Cmd Workspace::openFresh(terminalclient::Route route,
                                     settings::CapabilityPageModel& page, std::string kind) {
  // A new model under a new generation: late replies meant for an earlier
  // visit are dropped.
  page = settings::NewCapabilityPageModel(Conn, ActiveSession ? ActiveSession->ID : std::string(),
                                          std::move(kind));
  page.Tick = Tick;
  if (openBrowser) {
    page.openBrowser = [opener = openBrowser](const std::string& url) { opener(url); };
  }
  return openScreen(route, page);
}

terminalui::Cmd Workspace::openFresh(terminalclient::Route route, PageViewModel& page,
                                     std::string subject) {
  page =
      NewPageViewModel(Conn, ActiveSession ? ActiveSession->ID : std::string(), std::move(subject));
  return openScreen(route, page);
}

void Workspace::showPageViewer(std::string route) {
  PageView =
      NewPageViewModel(Conn, ActiveSession ? ActiveSession->ID : std::string(), std::move(route));
  PageView.SetSize(Width, Height);
  State = terminalclient::Route::DeclaredPage;
}

// ---- openers ----

terminalui::Cmd Workspace::openSessions() {
  SessionPicker.SetSessions(Sessions, ActiveSession ? &*ActiveSession : nullptr);
  ++SessionGen;
  SessionPicker.SetSize(Width, Height);
  State = terminalclient::Route::Sessions;
  std::vector<terminalui::Cmd> cmds{SessionPicker.Init(), loadSessionsCmd(SessionGen)};
  if (!UISaving) cmds.push_back(loadSettingsCmd(Conn, ++SettingsGen));
  return terminalui::Batch(std::move(cmds));
}

terminalui::Cmd Workspace::openModelPicker() {
  if (!sessionActive()) return {};
  // A new picker each time: the old one's reads end and its replies are
  // dropped.
  ModelPicker.Close();
  ModelPicker = pickers::NewModelPickerModel(Conn, Profiles, ActiveSession->Model,
                                             ActiveSession->Provider, ActiveSession->Effort);
  ModelPicker.SessionID = ActiveSession->ID;
  ModelPicker.CyberAccess = ActiveSession->CyberAccess;
  return openScreen(terminalclient::Route::ModelPicker, ModelPicker);
}

terminalui::Cmd Workspace::openExtensionPicker() {
  if (!sessionActive()) return {};
  // A new picker each time: the old one's replies carry generations the new
  // one never applies.
  ExtensionPicker = pickers::NewExtensionPickerModel(Conn, ActiveSession->ID);
  ExtensionPicker.chatPages = {{"discord", ChatOpenDiscordPageMsg{}},
                               {"webhooks", ChatOpenWebhooksPageMsg{}}};
  extensionPickerFromIndex = State == terminalclient::Route::SettingsIndex;
  return openScreen(terminalclient::Route::ExtensionPicker, ExtensionPicker);
}

terminalui::Cmd Workspace::openTreePicker(bool fork) {
  if (!sessionActive()) return {};
  // A new picker every time: it reads the session's checkpoints afresh.
  TreePicker = sessions::NewTreePickerModel(Conn, ActiveSession->ID);
  TreePicker.ForkOnly = fork;
  return openScreen(terminalclient::Route::TreePicker, TreePicker);
}

terminalui::Cmd Workspace::openContextInspector() {
  if (!sessionActive()) return {};
  // A fresh page each time: a read of an earlier visit is dropped.
  ContextInspector = contextpage::NewContextInspectorModel(Conn, ActiveSession->ID);
  return openScreen(terminalclient::Route::ContextInspector, ContextInspector);
}

terminalui::Cmd Workspace::openLogin(std::string name) {
  // A sign-in the previous page still ran is cancelled by its close.
  terminalui::Cmd close = Login.Close();
  Login = newLoginPage(name);
  return terminalui::Batch({close, openScreen(terminalclient::Route::Login, Login)});
}

terminalui::Cmd Workspace::openConfigPage() {
  // A fresh page each time, with a fresh generation, so that a reply that
  // outlives an earlier visit is dropped.
  ConfigPage = settings::NewConfigPageModel(Conn);
  return openScreen(terminalclient::Route::Configuration, ConfigPage);
}

terminalui::Cmd Workspace::openFolderPicker(std::optional<WorkspaceRetry> retry) {
  if (!sessionActive()) return {};
  FolderPickerPage.Close();
  FolderPickerPage = folders::NewFolderPicker(folderSource(true), std::move(retry), *ActiveSession);
  FolderPickerPage.Tick = Tick;
  folderReturn = terminalclient::Route::Chat;
  return openScreen(terminalclient::Route::FolderPicker, FolderPickerPage);
}

terminalui::Cmd Workspace::openFolderBrowser(std::string query) {
  FolderPickerPage.Close();
  FolderPickerPage = folders::NewFolderBrowser(folderSource(false), WorkspaceDir, query);
  FolderPickerPage.Tick = Tick;
  folderReturn = terminalclient::Route::Sessions;
  return openScreen(terminalclient::Route::FolderPicker, FolderPickerPage);
}

std::shared_ptr<const folders::folderSource> Workspace::folderSource(bool forSession) const {
  folders::daemonFolders::Condition condition;
  if (forSession) {
    // The active session's validators as they stand when the move is sent.
    condition = [this]() -> std::optional<daemon::SessionCondition> { return sessionCondition(); };
  }
  return std::make_shared<folders::daemonFolders>(Conn, std::move(condition));
}

std::optional<daemon::SessionCondition> Workspace::sessionCondition() const {
  if (!sessionActive()) return std::nullopt;
  return daemon::SessionCondition{ActiveSession->ETag, ActiveSession->FamilyRevision};
}

terminalui::Cmd Workspace::openQuota() {
  Quota = accounts::NewQuotaModel(Conn);
  return openScreen(terminalclient::Route::Quota, Quota);
}

terminalui::Cmd Workspace::openUsage() {
  Usage = accounts::NewUsageModel(Conn);
  return openScreen(terminalclient::Route::Usage, Usage);
}

terminalui::Cmd Workspace::openPersonasPage() {
  if (State == terminalclient::Route::PersonasPage) return {};
  personasPageReturn = State;
  PersonasPage = tuiintegrations::NewPersonasPageModel(
      Conn, sessionActive() ? ActiveSession->Workspace : WorkspaceDir);
  PersonasPage.Graphemes = Graphemes;
  return openScreen(terminalclient::Route::PersonasPage, PersonasPage);
}

// ---- start, return, move ----

terminalui::Cmd Workspace::initScreen() {
  switch (State) {
    case terminalclient::Route::Chat:
      if (!sessionActive()) return {};
      return terminalui::Batch({ChatInit(Chat), loadCommandCatalogCmd(CatalogGen),
                                recordOpenCmd(Conn, ActiveSession->ID)});
    case terminalclient::Route::Sessions:
      // The highlighted session's preview is read once the page shows.
      return terminalui::Batch({SessionPicker.Init(), SessionPicker.PreviewCmd()});
    case terminalclient::Route::Login:
      // The profiles were read for this start a moment ago; a page opened
      // later reads them again, since nothing keeps the held copy current.
      return Login.InitWithProfiles(Profiles);
    default:
      return {};
  }
}

terminalui::Cmd Workspace::returnToChat() {
  if (!sessionActive()) return {};
  if (Chat.Built() && Chat.SessionID() == ActiveSession->ID) {
    State = terminalclient::Route::Chat;
    return {};
  }
  const std::string id = ActiveSession->ID;
  return terminalui::Batch({setChatSession(false, *ActiveSession), recordOpenCmd(Conn, id)});
}

terminalui::Cmd Workspace::moved(const FolderMovedMsg& msg) {
  if (!sessionActive() || msg.SessionID != ActiveSession->ID) return {};
  if (msg.Err) {
    if (State == terminalclient::Route::FolderPicker) {
      FolderPickerPage.Refused(msg.Err);
    } else {
      AddError(tuishared::OperationError(
          msg.Err, "Could not move this session: ",
          "The session may have moved. Check its folder before trying again."));
    }
    return refusedConfigurationCmd(msg.Err);
  }
  if (msg.Session && !msg.Session->ETag.empty()) ActiveSession = *msg.Session;
  ActiveSession->Workspace = msg.Workspace;
  ActiveSession->Location = msg.Location;
  WorkspaceDir = msg.Workspace;
  updateSession(*ActiveSession);
  FolderPickerPage.Close();
  State = terminalclient::Route::Chat;
  return Chat.Moved(msg.Retry, *ActiveSession);
}

accounts::LoginModel Workspace::newLoginPage(std::string_view hint) const {
  accounts::BrowserOpener open;
  if (openBrowser) {
    open = [opener = openBrowser](const std::string& url) { opener(url); };
  }
  return accounts::NewLoginModel(Conn, hint, std::move(open));
}

// ---- the end ----

std::function<void()> Workspace::Close() {
  Chat.Close();
  Agents.Close();
  ModelPicker.Close();
  FolderPickerPage.Close();
  terminalui::Cmd login = Login.Close();
  auto cleanLogin = [login] {
    if (login) (void)login();
  };
  if (attachedTo == nullptr) {
    if (!login) return {};
    return cleanLogin;
  }
  Workspace* inner = attachedTo;
  attachedTo = nullptr;
  std::function<void()> innerClean = inner->Close();
  // The nested workspace first, then the ssh forward it ran over (when
  // this workspace owns it), then this one's login.
  std::shared_ptr<remote::Attachment> attachment = std::move(attachedOwner.attachment);
  return [innerClean, cleanLogin, attachment] {
    if (innerClean) innerClean();
    if (attachment) attachment->Close();
    cleanLogin();
  };
}

// ---- the chat's lifecycle ----

std::string Workspace::chatLifecycleSessionID(const terminalui::Msg& msg, bool& lifecycle) const {
  lifecycle = true;
  if (const auto* m = msg.As<ChatStreamEventMsg>()) return m->SessionID;
  if (const auto* m = msg.As<ChatTurnSentMsg>()) return m->SessionID;
  if (const auto* m = msg.As<ChatStatusMsg>()) return m->SessionID;
  if (const auto* m = msg.As<chatModelNameMsg>()) return m->SessionID;
  // A terminal's reply that nothing else claimed (a clipboard read answers
  // this way), and the clipboard read protocol's own private mode.
  if (msg.Is<cellvane::UnknownOscEvent>()) return Chat.SessionID();
  if (const auto* m = msg.As<cellvane::ModeReportEvent>();
      m != nullptr && m->Mode == cellvane::DECMode(5522)) {
    return Chat.SessionID();
  }
  lifecycle = false;
  return {};
}

void Workspace::prepareChatLifecycleUpdate(const terminalui::Msg& msg) {
  if (!sessionActive()) return;
  if (const auto* m = msg.As<ChatStreamEventMsg>()) {
    if (m->SessionID != ActiveSession->ID || m->Generation != Chat.Generation()) return;
    if (m->Event.Snapshot) updateSession(*m->Event.Snapshot);
    if (m->Event.Type == "user" && !m->History) ClearNotices();
    return;
  }
  if (const auto* m = msg.As<ChatTurnSentMsg>()) {
    if (m->SessionID == ActiveSession->ID && !m->Err) ClearNotices();
  }
}

terminalui::Cmd Workspace::settingsReload() {
  if (UISaving) return {};
  return loadSettingsCmd(Conn, ++SettingsGen);
}

terminalui::Cmd Workspace::afterChatStreamEvent(const ChatStreamEventMsg& msg) {
  if (!sessionActive() || msg.SessionID != ActiveSession->ID ||
      msg.Generation != Chat.Generation()) {
    return {};
  }
  std::vector<terminalui::Cmd> cmds;
  if (msg.Event.Type == "reset") {
    cmds.push_back(settingsReload());
    if (!afterReset.empty()) {
      Chat.AddNotice(afterReset);
      afterReset.clear();
    }
  }
  if (!msg.History && msg.Event.Invalidation) {
    const daemon::ResourceInvalidation& inv = *msg.Event.Invalidation;
    if (inv.Catalog) cmds.push_back(loadCommandCatalogCmd(++CatalogGen));
    if (inv.Settings) cmds.push_back(settingsReload());
    if ((inv.Settings || inv.Session) && Conn) {
      if (refreshingSession) {
        sessionRefreshPending = true;
      } else {
        refreshingSession = true;
        ++SessionFactsGen;
        cmds.push_back(refreshSessionFactsCmd());
      }
    }
  }
  return terminalui::Batch(std::move(cmds));
}

Received Workspace::handleChatLifecycle(const terminalui::Msg& msg) {
  bool lifecycle = false;
  const std::string id = chatLifecycleSessionID(msg, lifecycle);
  if (!lifecycle) return {};
  prepareChatLifecycleUpdate(msg);
  std::vector<terminalui::Cmd> cmds;
  // A message of another session is still claimed: that chat is gone.
  if (sessionActive() && id == ActiveSession->ID) cmds.push_back(Chat.Update(msg));
  if (const auto* m = msg.As<ChatStreamEventMsg>()) cmds.push_back(afterChatStreamEvent(*m));
  return claimed(terminalui::Batch(std::move(cmds)));
}

// ---- account results ----

Received Workspace::handleLoginOutcome(const terminalui::Msg& msg) {
  // A sign-in keeps polling and completes whatever screen is showing.
  if (msg.Is<signInStatusMsg>()) return claimed(Login.Update(msg));
  // What the showing login page asked for is its own to report.
  auto askedByLogin = [this](int64_t gen) {
    return State == terminalclient::Route::Login && Login.OwnsReply(gen);
  };
  if (const auto* m = msg.As<providerSavedMsg>()) {
    if (askedByLogin(m->Gen)) return {};
    if (!m->Err) {
      AddNotice("Provider " + m->Name + " saved.");
      return claimed();
    }
    const std::string text = tuishared::OperationError(
        m->Err, "Provider update failed: ",
        "The provider update may have gone through. Check your accounts before trying again.");
    AddError(text);
    if (State == terminalclient::Route::Login) Login.ShowError(text);
    return claimed();
  }
  if (const auto* m = msg.As<signInsLoadedMsg>()) {
    if (!m->Mutation || askedByLogin(m->Gen)) return {};
    if (!m->Err) {
      AddNotice("Account update saved.");
      return claimed();
    }
    AddError(tuishared::OperationError(
        m->Err, "Account update failed: ",
        "The account update may have gone through. Check your accounts before trying again."));
    return claimed();
  }
  return {};
}

}  // namespace veltra::workspace
