// The session and catalog commands that the workspace runs against the
// daemon, the command catalog load, model changes, the provider profiles
// read again after the login page, and the model caps save. Each command is
// made on the event loop from copies of the workspace's state and runs
// beside it; its reply is applied only while its generation is current.
#include <fmt/format.h>

#include <utility>

#include "daemon/core/catalog.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/compaction.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/sessions/session_actions.hpp"
#include "daemon/settings/declared_commands.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/context.hpp"
#include "platform/strings.hpp"
#include "tui/shared/operation_error.hpp"
#include "tui/workspace/detail/command_messages.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using terminalclient::Received;

namespace {

constexpr std::string_view kNoSession = "no active session or connection";

// What one command runs with: copies taken when the command was made.
struct commandScope {
  std::shared_ptr<daemon::Connection> conn;
  std::vector<daemon::SessionCommand> catalog;
  std::string modelsETag;
  daemon::Session session;
  config::Settings profile;
};

// Only /raise-cap fills modelsETag. The reply carries it back to handleCommandExecutedMsg, which
// stores it where the next /raise-cap picks it up.
struct invoked {
  CommandOutcome outcome;
  std::string modelsETag;
};

// A bare /kernel means upgrade. An unknown word comes back as an error rather than a message, so
// the usage hint takes the same path to the screen as a daemon failure.
Result<invoked> executeKernelCommand(const commandScope& s, std::string_view arg) {
  const Context ctx = Context::Background();
  const std::string_view word = TrimSpace(arg);
  invoked out;
  if (word.empty() || word == "upgrade") {
    auto r = daemon::UpgradeKernel(ctx, s.conn.get(), s.session.ID);
    if (!r.ok()) return r.error();
    out.outcome.Message = r->Message();
    return out;
  }
  if (word == "restart") {
    auto r = daemon::RestartKernel(ctx, s.conn.get(), s.session.ID);
    if (!r.ok()) return r.error();
    out.outcome.Message =
        fmt::format("Kernel restarted; {} background jobs stopped, {} cells ended.",
                    r->StoppedJobs.size(), r->EndedCells.size());
    return out;
  }
  return New("use /kernel [upgrade|restart]");
}

Result<invoked> executeRaiseCapCommand(const commandScope& s, std::string_view arg) {
  const std::string_view word = TrimSpace(arg);
  bool raise = false;
  if (word.empty() || word == "on" || word == "true") {
    raise = true;
  } else if (word != "off" && word != "false") {
    return New("use /raise-cap [on|off]");
  }
  const Context ctx = Context::Background();
  // The request names the cap by the model's CapKey, which the session does not supply here, so
  // the model list is fetched to find the entry for the session's model.
  auto models = daemon::ListProfileModels(ctx, s.conn.get(), s.profile);
  if (!models.ok()) return models.error();
  daemon::ModelContextCapRequest request;
  for (const daemon::Model& m : *models) {
    if (m.ID == s.session.Model) {
      request.CapKey = m.CapKey;
      break;
    }
  }
  request.ETag = s.modelsETag;
  request.Enabled = raise;
  auto etag = daemon::SetModelContextCap(ctx, s.conn.get(), request);
  if (!etag.ok()) return etag.error();
  invoked out;
  out.outcome.Message = "Context cap preference saved.";
  out.modelsETag = std::move(*etag);
  return out;
}

Result<invoked> executeCatalogCommand(const commandScope& s, std::string_view name,
                                      std::string_view args) {
  // One name may be declared twice, with and without arguments: text after
  // the name picks the variant that takes arguments.
  const daemon::SessionCommand* entry = nullptr;
  if (!args.empty()) {
    for (const daemon::SessionCommand& c : s.catalog) {
      if (c.Name == name && !c.Arguments.empty()) {
        entry = &c;
        break;
      }
    }
  }
  // Reached without arguments, or when no variant of that name takes them. The first entry with
  // the name wins, and ParseCommandArguments then decides whether the text fits it.
  if (entry == nullptr) {
    for (const daemon::SessionCommand& c : s.catalog) {
      if (c.Name == name) {
        entry = &c;
        break;
      }
    }
  }
  if (entry == nullptr) return Errorf("command {} is not in the loaded catalog", name);
  auto values = daemon::ParseCommandArguments(args, *entry);
  if (!values.ok()) return values.error();
  auto r = daemon::InvokeDeclaredCommand(Context::Background(), s.conn.get(), *values, s.session,
                                         *entry);
  if (!r.ok()) return r.error();
  invoked out;
  out.outcome = std::move(*r);
  return out;
}

// Runs one command for the session in scope.
Result<invoked> invokeSessionCommand(const commandScope& s, std::string_view name,
                                     std::string_view args) {
  const Context ctx = Context::Background();
  daemon::Connection* conn = s.conn.get();
  invoked out;
  if (name == "/effort") {
    // Empty args read the setting and anything else saves it. buildCommandExecutedMsg makes the
    // same test on the same args to tell a read from a save, so the two must change together.
    auto r = args.empty() ? daemon::ReadEffort(ctx, conn, s.session)
                          : daemon::SelectEffort(ctx, conn, args, s.session);
    if (!r.ok()) return r.error();
    if (!args.empty()) r->Message = "Effort saved.";
    out.outcome.Effort = std::move(*r);
    return out;
  }
  if (name == "/kernel") return executeKernelCommand(s, args);
  if (name == "/reload") {
    std::string_view scope = TrimSpace(args);
    if (scope.empty()) scope = "both";
    auto r = daemon::ReloadSession(ctx, conn, s.session.ID, scope);
    if (!r.ok()) return r.error();
    out.outcome.Message = r->Message();
    return out;
  }
  if (name == "/compact") {
    auto r = daemon::CompactSessionWithToken(ctx, conn, s.session.ID, TrimSpace(args), "");
    if (!r.ok()) return r.error();
    out.outcome.Message = r->Message();
    return out;
  }
  if (name == "/raise-cap") return executeRaiseCapCommand(s, args);
  if (name == "/compact-at") {
    const std::string_view value = TrimSpace(args);
    // The trimmed text decides between reading and saving, as it does later for WindowChanged, so
    // blanks alone do not count as a change.
    auto r = value.empty() ? daemon::ReadCompactAt(ctx, conn, s.session)
                           : daemon::SelectCompactAt(ctx, conn, args, s.session);
    if (!r.ok()) return r.error();
    out.outcome.CompactAt = std::move(*r);
    return out;
  }
  // Names not handled above are looked up in the loaded catalog, so a built-in name takes
  // precedence over a declared command of the same name.
  return executeCatalogCommand(s, name, args);
}

commandExecutedMsg buildCommandExecutedMsg(std::string name, std::string_view args,
                                           std::string sessionID, int64_t gen,
                                           std::string modelsETag, CommandOutcome outcome) {
  commandExecutedMsg m;
  m.Name = std::move(name);
  m.SessionID = std::move(sessionID);
  m.Gen = gen;
  // Returns before EffortChanged is set: handleCommandExecutedMsg sees /effort without that flag
  // and opens the selector instead of announcing a change.
  if (outcome.Effort && args.empty()) {
    // Reading the effort: what the selector needs, nothing to announce.
    m.Available = std::move(outcome.Effort->Available);
    m.DefaultEffort = std::move(outcome.Effort->DefaultEffort);
    m.DefaultEffortSource = std::move(outcome.Effort->DefaultEffortSource);
    return m;
  }
  m.Message = outcome.Effort ? outcome.Effort->Message : outcome.Message;
  if (m.Message.empty()) m.Message = fmt::format("{} done", m.Name);
  if (outcome.Effort) m.Effort = outcome.Effort->Effort;
  if (outcome.CompactAt) m.ContextWindow = outcome.CompactAt->ContextWindow;
  if (outcome.Effort) {
    m.ETag = outcome.Effort->ETag;
  } else if (outcome.CompactAt) {
    m.ETag = outcome.CompactAt->ETag;
  }
  // Reads of the effort have returned above, so an Effort present here was saved. CompactAt is
  // present for reads too, so its flag also needs arguments.
  m.EffortChanged = outcome.Effort.has_value();
  m.WindowChanged = outcome.CompactAt.has_value() && !TrimSpace(args).empty();
  m.Page = std::move(outcome.Page);
  m.ModelsETag = std::move(modelsETag);
  return m;
}

std::string fromMap(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// ---- the commands ----

terminalui::Cmd Workspace::executeCommandCmd(std::string name, std::string args,
                                             int64_t gen) const {
  const bool active = ActiveSession.has_value();
  commandScope scope;
  scope.conn = Conn;
  if (active) scope.session = *ActiveSession;
  scope.catalog = CommandCatalog;
  if (auto it = Profiles.Providers.find(scope.session.Provider); it != Profiles.Providers.end()) {
    scope.profile = it->second;
  }
  // Set after the lookup so that it holds in both cases: a provider without a configured profile
  // still gets default settings that carry its name.
  scope.profile.ProfileName = scope.session.Provider;
  scope.modelsETag = fromMap(SettingsETags, "models");
  return [scope = std::move(scope), active, name = std::move(name), args = std::move(args),
          gen]() -> terminalui::Msg {
    // Checked inside the command, so this failure travels back as a message like any other reply.
    if (!scope.conn || !active) {
      commandExecutedMsg m;
      m.Name = name;
      m.Gen = gen;
      m.Err = New(std::string(kNoSession));
      return m;
    }
    auto r = invokeSessionCommand(scope, name, args);
    if (!r.ok()) {
      // A failure drops the outcome: its message is never shown.
      commandExecutedMsg m;
      m.Name = name;
      m.Err = r.error();
      m.Gen = gen;
      return m;
    }
    return buildCommandExecutedMsg(name, args, scope.session.ID, gen, std::move(r->modelsETag),
                                   std::move(r->outcome));
  };
}

terminalui::Cmd Workspace::loadCommandCatalogCmd(int64_t gen) const {
  const bool active = ActiveSession.has_value();
  return [conn = Conn, active, gen,
          id = active ? ActiveSession->ID : std::string()]() -> terminalui::Msg {
    commandCatalogLoadedMsg m;
    m.Gen = gen;
    if (!conn || !active) return m;
    auto r = daemon::ListSessionCommands(Context::Background(), conn.get(), id);
    if (r.ok()) {
      m.Commands = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return m;
  };
}

terminalui::Cmd Workspace::changeModelAccessCmd(std::string model, std::string provider,
                                                std::string effort,
                                                std::optional<std::string> cyberAccess,
                                                bool makeDefault, int64_t gen) const {
  const bool active = ActiveSession.has_value();
  daemon::Session session = active ? *ActiveSession : daemon::Session{};
  // Active is left out of the copy: the resolver below must fall back to the session's provider,
  // not to the workspace's active profile.
  config::Profiles profiles;
  profiles.Providers = Profiles.Providers;
  profiles.ETag = Profiles.ETag;
  return [conn = Conn, active, id = session.ID, sessionProvider = session.Provider,
          etag = session.ETag, profiles = std::move(profiles), model = std::move(model),
          provider = std::move(provider), effort = std::move(effort),
          cyberAccess = std::move(cyberAccess), makeDefault, gen]() -> terminalui::Msg {
    modelChangedMsg m;
    m.SessionID = id;
    m.Gen = gen;
    if (!conn || !active) {
      m.Err = New(std::string(kNoSession));
      return m;
    }
    // A given provider is used with the model text exactly as passed; only without one may that
    // text be split into profile and model.
    std::string profile = provider;
    std::string typed = model;
    if (profile.empty()) {
      // A typed "profile/model" names its profile; otherwise the session's
      // own provider, when it is configured.
      config::Profiles resolving = profiles;
      resolving.Active = sessionProvider;
      auto r = daemon::ResolveSessionModel(resolving, typed);
      if (!r.ok()) {
        m.Err = r.error();
        return m;
      }
      profile = r->Profile;
      typed = r->Model;
    }
    // The ETags of the session and of the profiles go along as they were when the change was
    // requested, so a setting that moved on meanwhile can be refused with the 412 that
    // handleModelChangedMsg explains.
    daemon::ModelChange change =
        daemon::ChangeModel(Context::Background(), conn.get(), id, cyberAccess, typed, profile,
                            effort, etag, profiles.ETag, makeDefault);
    // An error does not rule out a selection: a change may have taken effect in part, so both are
    // passed on and the handler deals with each.
    m.Err = change.Err;
    if (!change.Selection.Model.empty()) {
      if (auto it = profiles.Providers.find(change.Selection.Provider);
          it != profiles.Providers.end()) {
        change.Selection.Protocol = it->second.Protocol;
      }
      m.Selection = std::move(change.Selection);
    }
    return m;
  };
}

// Needs a connection but no session, since the reply handler also covers a first run that has
// none. The provider plays no part in the request; it comes back with the reply to be named in the
// notice.
terminalui::Cmd Workspace::loadProfilesCmd(std::string provider, int64_t gen) const {
  return [conn = Conn, provider = std::move(provider), gen]() -> terminalui::Msg {
    profilesLoadedMsg m;
    m.Provider = provider;
    m.Gen = gen;
    if (!conn) {
      m.Err = New("daemon connection unavailable");
      return m;
    }
    auto r = daemon::ProviderProfiles(Context::Background(), conn.get());
    if (r.ok()) {
      m.Profiles = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return m;
  };
}

// The generation comes from the picker's message rather than from the workspace, and goes back
// unchanged with the new ETag or the error.
terminalui::Cmd Workspace::saveCapsCmd(const ModelPickerCapsMsg& msg) const {
  return [conn = Conn, caps = msg.Caps, gen = msg.Generation]() -> terminalui::Msg {
    modelCapsSavedMsg m;
    m.Generation = gen;
    if (!conn) {
      m.Err = New("daemon connection unavailable");
      return m;
    }
    auto r = daemon::SetModelCaps(Context::Background(), conn.get(), caps);
    if (r.ok()) {
      m.ETag = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return m;
  };
}

// ---- applying the replies ----

Received Workspace::handleCommandResults(const terminalui::Msg& msg) {
  // The three handlers check separate generations, CommandGen, ModelGen and ProfileGen, so a newer
  // command does not make a pending model change stale. A message of another type gives an empty
  // Received.
  if (const auto* m = msg.As<commandExecutedMsg>()) return {true, handleCommandExecutedMsg(*m)};
  if (const auto* m = msg.As<modelChangedMsg>()) return {true, handleModelChangedMsg(*m)};
  if (const auto* m = msg.As<profilesLoadedMsg>()) return {true, handleProfilesLoadedMsg(*m)};
  return {};
}

terminalui::Cmd Workspace::handleCommandExecutedMsg(const commandExecutedMsg& msg) {
  if (msg.Gen != CommandGen) return {};
  // The session may have been switched while the command ran, and its result must not be written
  // to another one. Failed replies carry no session ID, so the generation alone decides for them.
  if (!msg.SessionID.empty() && (!sessionActive() || ActiveSession->ID != msg.SessionID)) {
    return {};
  }
  if (!msg.ModelsETag.empty()) SettingsETags["models"] = msg.ModelsETag;
  ClearNotices();
  if (msg.Err) {
    AddError(tuishared::OperationError(
        msg.Err,
        "Command error: ", msg.Name + " may have run. Check its result before running it again."));
    return refusedConfigurationCmd(msg.Err);
  }
  const bool onChat = State == terminalclient::Route::Chat;
  if (msg.Name == "/effort" && !msg.EffortChanged) {
    // The selector belongs to the chat, so a reply that arrives on another screen is dropped
    // without a notice.
    if (!onChat) return {};
    std::string profileEffort;
    if (auto it = Profiles.Providers.find(Chat.Provider()); it != Profiles.Providers.end()) {
      profileEffort = it->second.Effort.value_or("");
    }
    Chat.OpenEffortSelector(msg.Available, msg.DefaultEffort, msg.DefaultEffortSource,
                            std::move(profileEffort));
    return {};
  }
  // An opened page takes the place of the notice and returns before the session updates. Away from
  // the chat it is not opened, and the reply goes on as a plain message.
  if (msg.Page && onChat && sessionActive()) {
    // The page viewer is a fresh page for this command, showing the page the
    // command returned; from the chat the settings path is never extended.
    showPageViewer(msg.Name);
    PageView.setDoc(*msg.Page);
    return PageView.RefreshTickCmd();
  }
  if (!msg.Message.empty()) AddNotice(msg.Message);
  applyCommandSessionUpdates(msg);
  return {};
}

// Writes a saved effort or window into the active session and the chat. The ETag has to move
// together with the value: changeModelAccessCmd sends the session's ETag with the next model
// change, and an outdated one can be refused.
void Workspace::applyCommandSessionUpdates(const commandExecutedMsg& msg) {
  if (!sessionActive()) return;
  if (msg.EffortChanged) {
    ActiveSession->Effort = msg.Effort;
    ActiveSession->ETag = msg.ETag;
    Chat.SetEffort(msg.Effort);
    updateSession(*ActiveSession);
  }
  if (msg.WindowChanged) {
    ActiveSession->ContextWindow = msg.ContextWindow;
    if (!msg.ETag.empty()) ActiveSession->ETag = msg.ETag;
    updateSession(*ActiveSession);
    Chat.SetWindow(msg.ContextWindow, msg.ContextWindow
                                          ? std::optional<std::string>(ActiveSession->Model)
                                          : std::nullopt);
  }
}

terminalui::Cmd Workspace::handleModelChangedMsg(const modelChangedMsg& msg) {
  // Unlike a command reply, a model reply must match the active session even when it reports a
  // failure.
  if (msg.Gen != ModelGen || !sessionActive() || msg.SessionID != ActiveSession->ID) return {};
  // Applied before the error is reported, because applyModelSelection clears the notices and
  // leaves the picker; in the other order it would wipe the error out. With both present the error
  // therefore appears as a notice in the chat, while without a selection an open picker stays open
  // and shows it.
  if (msg.Selection) applyModelSelection(*msg.Selection);
  if (msg.Err) {
    std::string text =
        tuishared::OperationError(msg.Err, "Model settings error: ",
                                  "Model settings may have changed. Check them before "
                                  "trying again.");
    // 412 is Precondition Failed: an ETag sent with the change no longer matched, so the settings
    // have moved on since they were read.
    if (const auto* api = As<daemon::APIError>(msg.Err); api != nullptr && api->StatusCode == 412) {
      text += " Re-read the settings; try again.";
    }
    if (State == terminalclient::Route::ModelPicker) {
      ModelPicker.Saving = false;
      ModelPicker.Error = text;
    } else {
      AddError(text);
    }
    return refusedConfigurationCmd(msg.Err);
  }
  if (msg.Selection && !Chat.Model().empty() && !Chat.Provider().empty()) {
    return Chat.ModelNameCmd();
  }
  return {};
}

// Needs an active session, which the caller has checked. The accepted selection goes into the
// session, the chat and, when a default ETag came with it, the local profiles; then the picker is
// closed.
void Workspace::applyModelSelection(const daemon::ModelSelection& sel) {
  ActiveSession->Model = sel.Model;
  ActiveSession->CyberAccess = sel.CyberAccess;
  ActiveSession->Effort = sel.Effort;
  ActiveSession->Provider = sel.Provider;
  ActiveSession->Protocol = sel.Protocol;
  ActiveSession->ETag = sel.ETag;
  Chat.SetModel(sel.Model, sel.Provider, sel.Effort, sel.CyberAccess);
  updateSession(*ActiveSession);
  // A default ETag means that the profile changed as well, so the local copy is brought in line
  // without loading the profiles again. A provider not yet known gets a new entry.
  if (!sel.DefaultETag.empty()) {
    Profiles.ETag = sel.DefaultETag;
    config::Settings profile;
    if (auto it = Profiles.Providers.find(sel.Provider); it != Profiles.Providers.end()) {
      profile = it->second;
    }
    profile.Model = sel.Model;
    // "inherit" defers to the profile: its stored effort stays.
    if (sel.Effort != "inherit") {
      profile.Effort = sel.Effort.empty() ? std::nullopt : std::optional<std::string>(sel.Effort);
    }
    Profiles.Providers[sel.Provider] = std::move(profile);
  }
  ModelPicker.Saving = false;
  if (State == terminalclient::Route::ModelPicker) State = terminalclient::Route::Chat;
  ClearNotices();
}

terminalui::Cmd Workspace::handleProfilesLoadedMsg(const profilesLoadedMsg& msg) {
  if (msg.Gen != ProfileGen) return {};
  ClearNotices();
  if (msg.Err) {
    AddError("Could not load providers: " + msg.Err.Message());
  } else {
    Profiles.ETag = msg.Profiles.ETag;
    Profiles.Providers = msg.Profiles.Providers;
    Profiles.Active = msg.Profiles.Active;
    if (!msg.Provider.empty()) {
      std::string text = fmt::format("{} selected for new sessions", msg.Provider);
      if (sessionActive()) {
        text += fmt::format("; use /model to switch this session from {}", ActiveSession->Provider);
      }
      AddNotice(text);
    }
  }
  // A standalone login ends the program whether the load worked or not; the error or notice has
  // been added by then.
  if (StandaloneLogin) return terminalui::Quit();
  // A failed load does not go on to the persona picker. It returns to the chat when a session is
  // active and otherwise to the session list, even if that list is empty.
  if (msg.Err || sessionActive() || !Sessions.empty()) {
    if (sessionActive()) return returnToChat();
    State = terminalclient::Route::Sessions;
    SessionPicker.SetSessions(Sessions, nullptr);
    return {};
  }
  // A first run: no sessions yet, so the first one is made as "/new" does.
  return openPersonaPickerForNewSession(WorkspaceDir);
}

}  // namespace veltra::workspace
