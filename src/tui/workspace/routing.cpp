// Receive and its chain of handlers, the core handlers of the workspace,
// the chat's input and the generation rule: a reply whose generation is not
// the current one of its family is claimed and dropped.
#include <utility>

#include "cellvane/events.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "tui/shared/operation_error.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/detail/move_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using terminalclient::Received;

namespace {

// Marks a message as handled, with or without a command to run. A handler that returns {} instead
// leaves the message to the next step of the chain.
Received claimed(terminalui::Cmd cmd = {}) { return {true, std::move(cmd)}; }

}  // namespace

// The order is part of the behaviour, since the first step to claim a message hides it from the
// rest. updateAttached has to stay in front: placed later, this workspace's own handlers would
// take messages meant for the nested one. The table is built on the first call and shared by all
// workspaces.
const std::vector<std::pair<std::string_view, Workspace::handler>>& Workspace::Chain() {
  static const std::vector<std::pair<std::string_view, handler>> chain = {
      {"updateAttached", &Workspace::updateAttached},
      {"handleCD", &Workspace::handleCD},
      {"handleCommandInvocation", &Workspace::handleCommandInvocation},
      {"handleLoginOutcome", &Workspace::handleLoginOutcome},
      {"handleChatLifecycle", &Workspace::handleChatLifecycle},
      {"handlePreferences", &Workspace::handlePreferences},
      {"handleTerms", &Workspace::handleTerms},
      {"handleSessionResults", &Workspace::handleSessionResults},
      {"handleCommandResults", &Workspace::handleCommandResults},
      {"handleCoreWorkspaceMsgs", &Workspace::handleCoreWorkspaceMsgs},
      {"handleSettingsAndOpenMsgs", &Workspace::handleSettingsAndOpenMsgs},
      {"handleFolderAndCloseMsgs", &Workspace::handleFolderAndCloseMsgs},
      {"handleTreeAndPageMsgs", &Workspace::handleTreeAndPageMsgs},
      {"handlePersonaPickerMsgs", &Workspace::handlePersonaPickerMsgs},
      {"handleLoginAndPickerMsgs", &Workspace::handleLoginAndPickerMsgs},
  };
  return chain;
}

Received Workspace::Receive(const terminalui::Msg& msg) {
  for (const auto& [name, step] : Chain()) {
    Received r = (this->*step)(msg);
    if (r.Handled) return r;
  }
  // No step claimed the message; the caller learns this from the unset Handled.
  return {};
}

// ---- steps whose handlers come with the parts they serve ----

// A nested workspace takes every message, the window size included; its
// quit comes back as detachMsg.
Received Workspace::updateAttached(const terminalui::Msg& msg) {
  if (attachedTo == nullptr || !attachedTo->ClientModel) return {};
  // Caught before the dispatch below, otherwise the nested model would be handed its own farewell
  // and this workspace would never detach.
  if (msg.Is<detachMsg>()) return claimed(detach());
  // The outer workspace notes the size as well, because the pages it opens after a detach are
  // sized from Width and Height.
  if (const auto* size = msg.As<terminalui::WindowSizeMsg>()) {
    Width = size->Width;
    Height = size->Height;
  }
  return claimed(attachedTo->ClientModel->Dispatch(msg));
}

// ---- navigation the handlers use ----

void Workspace::leavePage() {
  // settingsPath is the stack of screens entered from the settings. With the index and Webhooks on
  // it and Webhooks shown, Webhooks is popped and the index returns. When one entry is left, or
  // the shown screen is not the top one, the way out is the chat. The size test also keeps back()
  // valid after the pop.
  if (settingsPath.size() > 1 && settingsPath.back() == State) {
    settingsPath.pop_back();
    State = settingsPath.back();
    return;
  }
  State = terminalclient::Route::Chat;
}

void Workspace::openScreen(terminalclient::Route route) {
  // The path grows only when the shown screen is its top, so a page opened from the chat later
  // returns to the chat. The test must come before State changes.
  if (!settingsPath.empty() && State == settingsPath.back()) settingsPath.push_back(route);
  State = route;
}

terminalui::Cmd Workspace::quit() {
  // A nested workspace's quit returns to the workspace around it.
  if (nested) return [] { return terminalui::Msg(detachMsg{}); };
  // runApp reads this after the loop to decide whether to clear the resume record; a nested quit
  // leaves it unset, since the program goes on.
  UserQuit = true;
  return terminalui::Quit();
}

// ---- handleCoreWorkspaceMsgs ----

void Workspace::handleCommandCatalogLoadedMsg(const commandCatalogLoadedMsg& msg) {
  // Each reload raises CatalogGen first. If reloads 4 and 5 are both under way, the reply to 4 is
  // dropped here even when it arrives last.
  if (msg.Gen != CatalogGen) return;
  if (!msg.Err) {
    CommandCatalog = msg.Commands;
    Chat.SetCommands(msg.Commands);
    return;
  }
  // Other failures show nothing and leave the commands loaded earlier in place.
  if (As<daemon::UpgradeRequiredError>(msg.Err) != nullptr) {
    AddError("Could not load commands: " + msg.Err.Message());
  }
}

Received Workspace::handleCoreWorkspaceMsgs(const terminalui::Msg& msg) {
  if (msg.Is<ChatBackToSessionsMsg>()) return claimed(openSessions());
  if (const auto* m = msg.As<modelCapsSavedMsg>()) {
    // Keeps the new tag for the next save of the model capabilities, which picks it up under the
    // same "models" key. The picker gets the message on failure too.
    if (!m->Err) SettingsETags["models"] = m->ETag;
    return claimed(ModelPicker.Update(msg));
  }
  if (const auto* m = msg.As<SessionDeleteMsg>()) {
    // Deletion goes ahead only from the archive view and never for the session in use. In the
    // other cases the request is still claimed, so that no later step acts on it. Raising
    // SessionGen makes session lists requested before the deletion out of date.
    const bool active = ActiveSession && ActiveSession->ID == m->ID;
    if (State == terminalclient::Route::Sessions && SessionPicker.ArchiveView && !active) {
      ++SessionGen;
      return claimed(deleteSessionCmd(m->ID, m->Condition));
    }
    return claimed();
  }
  if (msg.Is<ChatNewSessionMsg>()) return claimed(openPersonaPickerForNewSession(WorkspaceDir));
  if (msg.Is<cellvane::BlurEvent>()) return claimed(Chat.Focus(false));
  if (msg.Is<cellvane::FocusEvent>()) return claimed(Chat.Focus(true));
  if (msg.Is<ChatQuitMsg>()) {
    // The chat is closed first, while this workspace still runs, for both kinds of quit.
    Chat.Close();
    return claimed(quit());
  }
  if (const auto* m = msg.As<ModelPickerCapsMsg>()) {
    ModelPickerCapsMsg save = *m;
    // Looked up with find, as operator[] would add an entry for a tag that was never received.
    auto it = SettingsETags.find("models");
    save.Caps.ETag = it == SettingsETags.end() ? std::string() : it->second;
    return claimed(saveCapsCmd(save));
  }
  if (const auto* m = msg.As<commandCatalogLoadedMsg>()) {
    handleCommandCatalogLoadedMsg(*m);
    return claimed();
  }
  if (const auto* m = msg.As<cellvane::ModeReportEvent>()) {
    // In a DECRPM answer 0 means the mode is unknown and 4 that it is permanently reset, so
    // neither turns grapheme handling on. Reports on other modes are claimed without effect.
    const int v = static_cast<int>(m->Value);
    if (m->Mode == cellvane::DECMode(2027) && v >= 1 && v <= 3) {
      Graphemes = true;
      Chat.SetGraphemes(true);
    }
    return claimed();
  }
  if (msg.Is<ChatOpenModelPickerMsg>()) return claimed(openModelPicker());
  if (const auto* m = msg.As<ModelPickerSelectMsg>()) {
    ModelPicker.Close();
    ModelPicker.Saving = true;
    ModelPicker.Error.clear();
    // Raised in a statement of its own before the command is made, so the command carries the new
    // number and replies to an earlier change no longer match.
    ++ModelGen;
    return claimed(changeModelAccessCmd(m->Model, m->Provider, m->Effort, m->CyberAccess,
                                        m->MakeDefault, ModelGen));
  }
  return {};
}

// ---- handleSettingsAndOpenMsgs ----

Received Workspace::handleSettingsAndOpenMsgs(const terminalui::Msg& msg) {
  if (msg.Is<closeSettingsMsg>()) {
    // Only the index closes the settings as a whole. Clearing the path matters: a stale top entry
    // could make openScreen record pages that were not entered from the settings.
    if (State == terminalclient::Route::SettingsIndex) {
      State = settingsReturn;
      settingsPath.clear();
    }
    return claimed();
  }
  if (msg.Is<ChatOpenDiscordPageMsg>()) {
    // The page needs the active session's ID; without a session the message stays unclaimed.
    if (!sessionActive()) return {};
    DiscordPage = tuiintegrations::NewDiscordPageModel(Conn, ActiveSession->ID);
    // The new page has not seen earlier window size messages, so it is given the current size
    // before it starts.
    DiscordPage.SetSize(Width, Height);
    openScreen(terminalclient::Route::Discord);
    return claimed(DiscordPage.Init());
  }
  if (msg.Is<ChatOpenConfigPageMsg>()) return claimed(openConfigPage());
  if (msg.Is<refreshSettingsPanesMsg>()) return claimed(loadSettingsPanes());
  if (msg.Is<ChatOpenWebhooksPageMsg>()) {
    if (!sessionActive()) return {};
    WebhooksPage = tuiintegrations::NewWebhooksPageModel(Conn, ActiveSession->ID);
    WebhooksPage.SetSize(Width, Height);
    openScreen(terminalclient::Route::Webhooks);
    return claimed(WebhooksPage.Init());
  }
  if (const auto* m = msg.As<openToolAccountMsg>()) {
    // The message may come from a pane that has since been replaced, so it counts only while the
    // configuration page shows the same owner with an account.
    if (State != terminalclient::Route::Configuration || ConfigPage.paneOwner != m->Owner ||
        !ConfigPage.hasAccount) {
      return claimed();
    }
    return claimed(openToolAccount(m->Owner));
  }
  // The chat's "/settings" asks with a message of its own package.
  if (msg.Is<openSettingsMsg>() || msg.Is<chat::openSettingsMsg>()) {
    return claimed(openSettings());
  }
  if (msg.Is<ChatOpenAgentsMsg>()) {
    if (!sessionActive()) return {};
    Agents.Reopen(Conn, ActiveSession->ID);
    Agents.SetSize(Width, Height);
    openScreen(terminalclient::Route::Agents);
    return claimed(Agents.Init());
  }
  // A send or spawn of the graph whose outcome was open settles even while
  // another screen is shown.
  if (const auto* m = msg.As<agents::OperationResultMsg>();
      m && m->Handle && State != terminalclient::Route::Agents) {
    // A result without a handle, or one that arrives while the graph is on screen, is not claimed
    // here and moves on along the chain.
    return claimed(Agents.Update(msg));
  }
  if (const auto* m = msg.As<settingsDestination>()) {
    return claimed(openSettingsDestination(m->Text));
  }
  if (msg.Is<ChatOpenExtensionPickerMsg>()) return claimed(openExtensionPicker());
  if (const auto* m = msg.As<settingsPanesMsg>()) {
    handleSettingsPanesMsg(*m);
    return claimed();
  }
  return {};
}

// ---- handleFolderAndCloseMsgs ----

Received Workspace::handleFolderAndCloseMsgs(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<FolderNewSessionMsg>()) {
    FolderPickerPage.Close();
    return claimed(openPersonaPickerForNewSession(m->Workspace));
  }
  if (const auto* m = msg.As<FolderMovedMsg>()) return claimed(moved(*m));
  // The chat lost its folder: the send it could not make waits for the move.
  if (const auto* m = msg.As<ChatOpenFolderPickerMsg>()) return claimed(openFolderPicker(m->Retry));
  if (msg.Is<ModelPickerCancelMsg>()) {
    ModelPicker.Close();
    State = terminalclient::Route::Chat;
    return claimed();
  }
  if (const auto* m = msg.As<AgentsAttachMsg>()) {
    Agents.Close();
    daemon::Session s = m->Session;
    // The listed copy of the session is preferred to the one in the message; an unlisted session
    // is opened as the message carries it.
    for (const daemon::Session& listed : Sessions) {
      if (listed.ID == s.ID) s = listed;
    }
    return claimed(openSession(s));
  }
  if (msg.Is<FolderPickerCancelMsg>()) {
    FolderPickerPage.Close();
    State = folderReturn;
    return claimed();
  }
  if (msg.Is<CapabilityPageChangedMsg>() || msg.Is<ExtensionPickerChangedMsg>()) {
    // Both kinds of change reload the commands under a new generation. The extension panes are
    // read again only for an extension change made with the settings open and a connection
    // present.
    terminalui::Cmd catalog = loadCommandCatalogCmd(++CatalogGen);
    if (msg.Is<ExtensionPickerChangedMsg>() && !settingsPath.empty() && Conn) {
      return claimed(terminalui::Batch({catalog, loadSettingsPanes()}));
    }
    return claimed(catalog);
  }
  if (msg.Is<ConfigPageDoneMsg>()) {
    leavePage();
    // Leaving the page makes settings replies still under way out of date. During a preference
    // save the number stays as it is, so that a reply carrying it still counts as current.
    if (!UISaving) ++SettingsGen;
    return claimed();
  }
  if (const auto* m = msg.As<PersonasPageDoneMsg>()) {
    // A done message from an earlier opening of the page has an older generation and must not
    // close the one now shown.
    if (State == terminalclient::Route::PersonasPage && m->Gen == PersonasPage.Generation) {
      State = personasPageReturn;
    }
    return claimed();
  }
  if (const auto* m = msg.As<SessionFoldersMsg>()) return claimed(openFolderBrowser(m->Query));
  if (const auto* m = msg.As<FolderOpenSessionMsg>()) {
    FolderPickerPage.Close();
    return claimed(openSession(m->Session));
  }
  if (msg.Is<AgentsDoneMsg>()) {
    Agents.Close();
    State = terminalclient::Route::Chat;
    return claimed();
  }
  // These pages share one way out: back along the settings path if they were entered from it, else
  // to the chat.
  if (msg.Is<DiscordPageDoneMsg>() || msg.Is<PageCancelMsg>() || msg.Is<ExtensionPickerDoneMsg>() ||
      msg.Is<TreeCancelMsg>() || msg.Is<CapabilityPageDoneMsg>() || msg.Is<QuotaCancelMsg>() ||
      msg.Is<UsageCancelMsg>() || msg.Is<WebhooksPageDoneMsg>() || msg.Is<ContextDoneMsg>()) {
    leavePage();
    return claimed();
  }
  return {};
}

// ---- handleTreeAndPageMsgs ----

terminalui::Cmd Workspace::handleTreeRewindReloadMsg(const TreeRewindReloadMsg& msg) {
  // A reply without a session counts as a failure even when it carries no error, since the code
  // below dereferences it.
  if (msg.Err || !msg.Session) {
    AddError(tuishared::OperationError(
        msg.Err, "Could not reload rewound session: ", "Reconnect to refresh this session."));
    State = terminalclient::Route::Chat;
    return {};
  }
  // The notice shows the first eight characters, "0198c2d4" for "0198c2d4-7a10"; substr returns a
  // shorter ID whole.
  std::string text = "Rewound. The earlier conversation is archived as " +
                     msg.Outcome.ArchiveSessionID.substr(0, 8) + ".";
  if (!msg.Outcome.Summary.empty()) text += " Summary added.";
  // Read before the chat is given the reloaded session and put back afterwards. Text typed while
  // the rewind ran wins over the input the rewind returned, which is used only when the draft was
  // empty.
  const std::string typed = Chat.Draft();
  terminalui::Cmd cmd = setChatSession(false, *msg.Session);
  afterReset = std::move(text);
  if (!typed.empty()) {
    Chat.SetDraft(typed);
  } else if (msg.Outcome.HasInput) {
    Chat.SetDraft(msg.Outcome.Input);
  }
  return cmd;
}

terminalui::Cmd Workspace::handleSideQuestionOpenMsg(const ChatSideQuestionOpenMsg& msg) {
  // The answer must belong to the session and chat generation still shown; otherwise opening it
  // would pull the user away from a conversation begun since.
  if (!sessionActive() || msg.SessionID != ActiveSession->ID ||
      msg.Generation != Chat.Generation()) {
    return {};
  }
  // The personas page is not interrupted: there the session is only added to the list and
  // announced. Elsewhere it opens at once.
  if (State != terminalclient::Route::PersonasPage) return openSession(msg.Session);
  // Guards against a second entry when the list already holds the session.
  bool listed = false;
  for (const daemon::Session& s : Sessions) listed = listed || s.ID == msg.Session.ID;
  if (!listed) Sessions.push_back(msg.Session);
  SessionPicker.SetSessions(Sessions, &*ActiveSession);
  AddNotice("The side-question session is ready in /sessions.");
  return {};
}

Received Workspace::handleTreeAndPageMsgs(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<ChatSideQuestionOpenMsg>()) {
    return claimed(handleSideQuestionOpenMsg(*m));
  }
  if (msg.Is<ChatOpenTreePickerMsg>() || msg.Is<ChatOpenForkPickerMsg>()) {
    return claimed(openTreePicker(msg.Is<ChatOpenForkPickerMsg>()));
  }
  if (msg.Is<ChatOpenContextInspectorMsg>()) return claimed(openContextInspector());
  if (msg.Is<ChatOpenUsageMsg>()) return claimed(openUsage());
  if (msg.Is<ChatOpenQuotaMsg>()) return claimed(openQuota());
  if (const auto* m = msg.As<TreeRewindSuccessMsg>()) {
    // The user may have left the tree picker or opened it anew while the rewind ran; such a late
    // success is claimed and changes nothing here.
    if (State != terminalclient::Route::TreePicker || m->Generation != TreePicker.Generation ||
        !sessionActive()) {
      return claimed();
    }
    // The rewound session is read again; the command carries copies only.
    return claimed([conn = Conn, id = ActiveSession->ID, outcome = m->Outcome,
                    gen = m->Generation]() -> terminalui::Msg {
      TreeRewindReloadMsg reload;
      // The read uses the background context, so it is not tied to the picker's lifetime. A
      // failure travels in the message and is reported by handleTreeRewindReloadMsg.
      auto read = daemon::GetSession(Context::Background(), conn.get(), id);
      if (read.ok()) {
        reload.Session = std::move(*read);
      } else {
        reload.Err = read.error();
      }
      reload.Outcome = outcome;
      reload.Generation = gen;
      return reload;
    });
  }
  if (msg.Is<PageViewChangedMsg>()) return claimed();
  if (const auto* m = msg.As<TreeForkSuccessMsg>()) {
    // A fork that finishes after its picker was left or reopened does not switch the chat.
    if (State == terminalclient::Route::TreePicker && m->Generation == TreePicker.Generation) {
      return claimed(setChatSession(true, m->Session));
    }
    return claimed();
  }
  if (const auto* m = msg.As<ChatOpenCapabilityPageMsg>()) {
    if (!sessionActive()) return {};
    return claimed(openFresh(terminalclient::Route::CapabilityPage, CapabilityPage, m->Kind));
  }
  if (const auto* m = msg.As<ChatOpenPageMsg>()) {
    if (!sessionActive()) return {};
    return claimed(openFresh(terminalclient::Route::DeclaredPage, PageView, m->Command));
  }
  if (const auto* m = msg.As<TreeRewindReloadMsg>()) return claimed(handleTreeRewindReloadMsg(*m));
  return {};
}

// ---- handleLoginAndPickerMsgs ----

Received Workspace::handleWorkspacePickerCancelMsg() {
  if (State == terminalclient::Route::PersonaPicker) {
    // Once a persona change is being carried out, cancelling is swallowed and the picker stays.
    if (personaChanging) return claimed();
    // The picker serves two purposes with separate counters: personaGen for changing the present
    // session, SessionGen for starting a new one. Raising the matching one disowns replies to the
    // abandoned choice.
    if (personaForSession) {
      personaForSession = false;
      ++personaGen;
    } else {
      ++SessionGen;
    }
    State = personaReturnState;
    personaLoading = false;
    return claimed();
  }
  if (State == terminalclient::Route::Sessions) {
    // Cancelling steps back one level at a time: from the archive to the list, from the list to
    // the active chat, and with no chat to return to, out of the workspace.
    if (SessionPicker.ArchiveView) {
      SessionPicker.setArchive(false);
      return claimed();
    }
    if (sessionActive()) {
      State = terminalclient::Route::Chat;
      return claimed();
    }
    return claimed(quit());
  }
  return {};
}

bool Workspace::leaveLoginTowardsSettings() {
  // The same test leavePage makes before popping. False means that nothing was changed and the
  // caller must pick the next screen.
  if (settingsPath.size() <= 1 || settingsPath.back() != State) return false;
  leavePage();
  // The settings and the extension panes are read again by their loads.
  if (!UISaving) ++SettingsGen;
  if (Conn) SettingsIndex.ExpectPanes(NextGeneration());
  return true;
}

terminalui::Cmd Workspace::handleLoginDoneMsg(const LoginDoneMsg& msg) {
  if (State != terminalclient::Route::Login || !Login.OwnsReply(msg.Gen)) return {};
  // Close yields a command of its own, which each way out returns or batches so that it still
  // runs.
  terminalui::Cmd close = Login.Close();
  ++ProfileGen;
  if (leaveLoginTowardsSettings()) return close;
  // The provider profiles load decides the next screen.
  return terminalui::Batch({close, loadProfilesCmd(msg.Name, ProfileGen)});
}

terminalui::Cmd Workspace::handleLoginCancelMsg() {
  terminalui::Cmd close = Login.Close();
  ++ProfileGen;
  if (leaveLoginTowardsSettings()) return close;
  // Calls terminalui::Quit directly, so UserQuit stays unset on this way out.
  if (StandaloneLogin) return terminalui::Batch({close, terminalui::Quit()});
  if (sessionActive())
    return terminalui::Batch({close, returnToChat(), loadProfilesCmd("", ProfileGen)});
  State = terminalclient::Route::Sessions;
  // The sessions already held are shown at once, with none marked active, while a fresh list loads
  // under the raised SessionGen.
  SessionPicker.SetSessions(Sessions, nullptr);
  ++SessionGen;
  return terminalui::Batch({close, SessionPicker.Init(), loadSessionsCmd(SessionGen)});
}

Received Workspace::handleSessionPickerSelectMsg(const terminalclient::PickerSelectMsg& msg) {
  if (State != terminalclient::Route::Sessions) return {};
  // Fixed entries share the ID field with sessions, so these words are compared before IDs are
  // looked up.
  if (msg.ID == "new") return claimed(openPersonaPickerForNewSession(WorkspaceDir));
  if (msg.ID == "login") return claimed(openLogin(""));
  if (msg.ID == "archive") {
    SessionPicker.setArchive(true);
    return claimed();
  }
  if (msg.ID == "settings") return claimed(openSettings());
  // Tried before the list, so the active session opens even if Sessions does not contain it.
  if (sessionActive() && ActiveSession->ID == msg.ID) return claimed(openSession(*ActiveSession));
  for (const daemon::Session& s : Sessions) {
    if (s.ID == msg.ID) return claimed(openSession(s));
  }
  return {};
}

Received Workspace::handleLoginAndPickerMsgs(const terminalui::Msg& msg) {
  if (msg.Is<terminalclient::PickerCancelMsg>()) return handleWorkspacePickerCancelMsg();
  if (const auto* m = msg.As<LoginDoneMsg>()) return claimed(handleLoginDoneMsg(*m));
  if (const auto* m = msg.As<ChatOpenLoginMsg>()) return claimed(openLogin(m->Name));
  if (const auto* m = msg.As<terminalclient::PickerSelectMsg>()) {
    return handleSessionPickerSelectMsg(*m);
  }
  if (msg.Is<LoginCancelMsg>()) return claimed(handleLoginCancelMsg());
  return {};
}

// ---- the chat's input ----

terminalui::Cmd Workspace::chatInput(const terminalui::Msg& msg) {
  // Taken before the update to detect a new turn: going from 1 pending to 2 clears the notices,
  // while an equal or smaller count keeps them.
  const size_t pending = Chat.PendingTurns().size();
  const DisplayFlags before = Chat.Flags();
  terminalui::Cmd cmd = Chat.Update(msg);
  if (Chat.PendingTurns().size() > pending) ClearNotices();
  DisplayFlags flags = Chat.Flags();
  const bool changed = flags.Thinking != before.Thinking || flags.Tools != before.Tools;
  if (!changed) return cmd;
  // The display changes only once the daemon has stored the preference.
  flags.Thinking = before.Thinking;
  flags.Tools = before.Tools;
  Chat.SetFlags(flags);
  // One save at a time: a further toggle is undone on screen like the first but starts nothing
  // new.
  if (UISaving) return cmd;
  UISaving = true;
  ++SettingsGen;
  // The preferences change itself is sent by the preferences' command.
  return cmd;
}

}  // namespace veltra::workspace
