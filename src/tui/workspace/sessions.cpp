// The workspace's session lifecycle: creating a session under a client-made
// identifier and settling a creation whose outcome is uncertain by reading
// it back every 15 s, opening a session in the chat, deleting and renaming
// sessions, and loading the session list. Every daemon call runs as a
// command that captures what it needs and reports back with one message;
// state changes only on the loop.
#include <algorithm>
#include <chrono>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/receipts.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/sessions/session_list.hpp"
#include "daemon/settings/personas.hpp"
#include "platform/context.hpp"
#include "tui/shared/operation_error.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/detail/session_messages.hpp"
#include "tui/workspace/pane_reports.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using terminalclient::Received;
using terminalclient::Route;

namespace {

Error noConnection() { return New("daemon connection unavailable"); }

constexpr std::string_view createUncertain =
    "The session may already exist. Check the session list before creating another.";

bool listed(const std::vector<daemon::Session>& sessions, const std::string& id) {
  return std::any_of(sessions.begin(), sessions.end(),
                     [&](const daemon::Session& s) { return s.ID == id; });
}

}  // namespace

// ---- creating a session ----

terminalui::Cmd Workspace::createSessionCmd(int64_t gen, std::string folder,
                                            std::string personaID) const {
  // The command owns copies of the connection, folder and persona ID, so it reads no workspace
  // state while it runs. gen comes back on whichever message results and lets the loop tell
  // whether the user has moved on since.
  return [conn = Conn, gen, folder = std::move(folder),
          personaID = std::move(personaID)]() -> terminalui::Msg {
    // A failure before a handle exists is reported without one. handlePendingSessionCreated then
    // leaves the message alone and it is shown as an ordinary error, with nothing to read back.
    auto failed = [gen](Error err) {
      sessionCreatedMsg m;
      m.Err = std::move(err);
      m.Gen = gen;
      return terminalui::Msg(std::move(m));
    };
    if (!conn) return failed(noConnection());
    daemon::CreateSessionRequest request;
    request.Workspace = folder;
    // With no persona chosen the request carries just the folder. A persona that cannot be read or
    // applied stops the creation here, before a handle is made.
    if (!personaID.empty()) {
      auto read = daemon::GetPersona(Context::Background(), conn.get(), folder, personaID);
      if (!read.ok()) return failed(read.error());
      request.Prompts = daemon::PersonaPrompts(read->Persona);
      request.AssistantName = read->Persona.Name;
      if (Error err = daemon::ApplyPersonaDefaults(&request, false, read->Persona)) {
        return failed(err);
      }
    }
    // The creation itself is not sent here. The handle first goes back to the loop, which records
    // it and only then issues the command that makes the call.
    auto handle = daemon::NewCreation(request);
    if (!handle.ok()) return failed(handle.error());
    return sessionCreationPreparedMsg{conn, *handle, gen};
  };
}

terminalui::Cmd Workspace::handleSessionCreationPreparedMsg(const sessionCreationPreparedMsg& msg) {
  // Recorded before the call is issued: a reply from an older generation is accepted only while
  // its handle is in this map, so without the entry a creation the user has moved on from would
  // vanish unannounced.
  pendingCreations[msg.Handle->ID()] = pendingOperation{msg.Handle, false};
  return [conn = msg.Conn, handle = msg.Handle, gen = msg.Gen]() -> terminalui::Msg {
    sessionCreatedMsg m;
    m.Handle = handle;
    m.Gen = gen;
    auto created = daemon::CreateSessionOperation(Context::Background(), conn.get(), handle);
    if (created.ok()) {
      m.Session = std::move(*created);
    } else {
      m.Err = created.error();
    }
    return m;
  };
}

// Fires once. Repetition comes from the cycle: the tick's message makes
// handleSessionCreationRecoveryMsg read the creation back, and another uncertain reply schedules
// the next tick, so an outcome unsettled at the first reading is read again about 15 s after that
// reply.
terminalui::Cmd creationRecoveryCmd(const TickFunc& tick,
                                    std::shared_ptr<const daemon::OperationHandle> handle,
                                    int64_t gen) {
  const auto delay =
      std::chrono::duration_cast<terminalui::Clock::duration>(std::chrono::seconds(15));
  auto fire = [handle = std::move(handle), gen](terminalui::Clock::time_point) -> terminalui::Msg {
    return sessionCreationRecoveryMsg{handle, gen};
  };
  return useTick(tick, delay, std::move(fire));
}

// Settles what a reply means for the pending entry. True means the outcome is still open, or
// expired, and the caller must stop with the returned command; false means the reply is final, a
// success or a definite failure, and the caller goes on to show it.
std::pair<terminalui::Cmd, bool> Workspace::handlePendingSessionCreated(
    const sessionCreatedMsg& msg) {
  if (!msg.Handle) return {{}, false};
  const std::string id = msg.Handle->ID();
  pendingOperation& entry = pendingCreations[id];
  entry = pendingOperation{msg.Handle, false};
  if (daemon::IsOperationExpired(msg.Err)) {
    // The expired entry stays in the map on purpose: its flag makes a recovery tick that arrives
    // later return without another read.
    entry.Expired = true;
    AddError("Session operation " + id + " expired; its outcome is unresolved.");
    return {{}, true};
  }
  if (!msg.Err) {
    // This ends the reference held in entry, which must not be used past this point. The same
    // holds for the erase at the end.
    pendingCreations.erase(id);
    return {{}, false};
  }
  if (As<daemon::UncertainOutcomeError>(msg.Err) != nullptr) {
    AddError("Not sure whether that session was created. Checking…");
    return {creationRecoveryCmd(Tick, msg.Handle, msg.Gen), true};
  }
  // The daemon does not know the operation yet, or failed itself: the
  // creation may still land, so it is read back later without a notice.
  if (const auto* api = As<daemon::APIError>(msg.Err);
      api != nullptr && (api->Code == "operation_unknown" || api->StatusCode >= 500)) {
    // For example, a 503 or the code operation_unknown keeps the entry and schedules a read, while
    // a 409 with some other code falls through, drops the entry and is reported as a plain
    // failure.
    return {creationRecoveryCmd(Tick, msg.Handle, msg.Gen), true};
  }
  pendingCreations.erase(id);
  return {{}, false};
}

terminalui::Cmd Workspace::handleSessionCreatedMsg(const sessionCreatedMsg& msg) {
  // Example: a creation sent at generation 4 is answered after the user opened another session,
  // making it 5. The reply still counts if its handle is pending; with no handle, or one already
  // settled, it is dropped. The check must precede handlePendingSessionCreated, which would add
  // the entry anew.
  if (msg.Gen != SessionGen) {
    const auto it = msg.Handle ? pendingCreations.find(msg.Handle->ID()) : pendingCreations.end();
    if (it == pendingCreations.end() || !it->second.Handle) return {};
  }
  if (auto [cmd, handled] = handlePendingSessionCreated(msg); handled) return cmd;
  // The chat switches to the new session only if nothing has superseded the request and the
  // personas page is not showing. Otherwise a success is merely added to the list.
  if (msg.Gen == SessionGen && State != Route::PersonasPage) {
    if (!msg.Err) return setChatSession(true, msg.Session);
    if (State == Route::FolderPicker) {
      FolderPickerPage.moving = false;
      FolderPickerPage.notice = tuishared::OperationError(msg.Err, "", createUncertain);
    } else {
      AddError(tuishared::OperationError(msg.Err, "Could not create a session: ", createUncertain));
    }
    return {};
  }
  // A creation the user has moved on from: listed and announced, the chat
  // left where it is.
  if (msg.Err) {
    AddError(msg.Err.Message());
    return {};
  }
  // A list loaded in the meantime may already hold the session, so it is added only when absent.
  if (!listed(Sessions, msg.Session.ID)) Sessions.push_back(msg.Session);
  SessionPicker.SetSessions(Sessions, ActiveSession ? &*ActiveSession : nullptr);
  ClearNotices();
  AddNotice("Recovered the created session " + msg.Session.ID);
  return {};
}

terminalui::Cmd Workspace::handleSessionCreationRecoveryMsg(const sessionCreationRecoveryMsg& msg) {
  const auto it = pendingCreations.find(msg.Handle->ID());
  // A missing entry means an earlier reply settled the creation, so the tick ends the cycle here.
  if (it == pendingCreations.end() || it->second.Expired) return {};
  return [conn = Conn, handle = msg.Handle, gen = msg.Gen]() -> terminalui::Msg {
    sessionCreatedMsg m;
    m.Handle = handle;
    m.Gen = gen;
    // The answer travels as a sessionCreatedMsg, the same message the first call sends, so
    // success, refusal and continued uncertainty take the same path as before.
    auto resolved = daemon::ResolveCreation(Context::Background(), conn.get(), *handle);
    if (resolved.ok()) {
      m.Session = std::move(*resolved);
    } else {
      m.Err = resolved.error();
    }
    return m;
  };
}

// ---- deleting a session ----

terminalui::Cmd Workspace::deleteSessionCmd(std::string sessionID,
                                            daemon::SessionCondition condition) const {
  return [conn = Conn, id = std::move(sessionID), condition]() mutable -> terminalui::Msg {
    sessionDeletedMsg m;
    m.ID = id;
    if (!conn) {
      m.Err = noConnection();
      return m;
    }
    // If either half is missing, both are replaced by one fresh read, so an ETag the caller had is
    // never paired with a family revision read later.
    if (condition.ETag.empty() || condition.FamilyRevision.empty()) {
      auto current = currentCondition(conn.get(), id);
      if (!current.ok()) {
        m.Err = current.error();
        return m;
      }
      condition = *current;
    }
    auto deleted = daemon::DeleteSession(Context::Background(), conn.get(), id, true, condition);
    if (deleted.ok()) {
      m.Result = std::move(*deleted);
    } else {
      m.Err = deleted.error();
    }
    return m;
  };
}

terminalui::Cmd Workspace::handleSessionDeletedMsg(
    const Error& err, const std::string& sessionID,
    const std::optional<daemon::DeletionResult>& result) {
  if (err) {
    AddError(tuishared::OperationError(
        err, "Could not delete the session: ",
        "The session may already be deleted. Refresh the session list before trying again."));
    return {};
  }
  ClearNotices();
  if (!result) return {};
  std::vector<std::string> removed = result->DeletedIDs;
  // The requested session counts as removed only when the daemon reports success. Deleting a with
  // DeletedIDs holding just b removes a and b if OK is set, but only b if it is not.
  if (result->OK && std::find(removed.begin(), removed.end(), sessionID) == removed.end()) {
    removed.push_back(sessionID);
  }
  for (const std::string& id : removed) {
    pendingBySession.erase(id);
    SessionPicker.ForgetPreview(id);
  }
  std::erase_if(Sessions, [&](const daemon::Session& s) {
    return std::find(removed.begin(), removed.end(), s.ID) != removed.end();
  });
  SessionPicker.SetSessions(Sessions, ActiveSession ? &*ActiveSession : nullptr);
  if (result->OK && !result->Truncated) return {};
  // Some sessions remain, or not every result was reported: the list is
  // read again and the daemon's account stays in view.
  AddNotice(result->Message);
  SessionPicker.notice = result->Message;
  // Raised before the load so that replies to older loads, which may still list deleted sessions,
  // are dropped. The message is passed along because the load's handler clears the notices before
  // adding its own.
  ++SessionGen;
  return loadSessionsCmd(SessionGen, result->Message);
}

// ---- renaming a session ----

terminalui::Cmd Workspace::renameSessionCmd(const tuishared::SessionRenameMsg& msg) const {
  return [conn = Conn, request = msg]() -> terminalui::Msg {
    tuishared::SessionRenamedMsg m;
    // Copies the request's fields through the base type, so the reply says which rename it answers
    // even when it fails.
    static_cast<tuishared::SessionRenameMsg&>(m) = request;
    if (!conn) {
      m.Err = noConnection();
      return m;
    }
    std::string etag = request.ETag;
    if (etag.empty()) {
      auto current = currentCondition(conn.get(), request.ID);
      if (!current.ok()) {
        m.Err = current.error();
        return m;
      }
      etag = current->ETag;
    }
    auto renamed =
        daemon::RenameSession(Context::Background(), conn.get(), request.ID, request.Name, etag);
    if (renamed.ok()) {
      m.Configuration = std::move(*renamed);
    } else {
      m.Err = renamed.error();
    }
    return m;
  };
}

terminalui::Cmd Workspace::handleSessionRenamedMsg(const tuishared::SessionRenamedMsg& msg) {
  terminalui::Cmd agents;
  // The agents page is told of failures as well as successes, so this comes before the error
  // check, and its command is returned on both paths.
  if (State == Route::Agents) agents = Agents.Update(msg);
  if (msg.Err) {
    SessionPicker.notice = tuishared::OperationError(
        msg.Err, "Could not rename the session: ",
        "The session name may have changed. Refresh the session list before trying again.");
    return terminalui::Batch({agents, refusedConfigurationCmd(msg.Err)});
  }
  const protocol::SessionConfiguration& value = msg.Configuration.Value;
  // session returns a copy, so the new ETag and title take effect only through updateSession. A
  // session no longer known is skipped.
  if (std::optional<daemon::Session> s = session(value.ID)) {
    s->ETag = msg.Configuration.ETag;
    // A cleared name shows the name the daemon gave the session.
    s->Title = value.Name && !value.Name->empty() ? *value.Name : s->AutomaticTitle;
    updateSession(*s);
  }
  SessionPicker.notice.clear();
  return agents;
}

// ---- the session list ----

terminalui::Cmd Workspace::loadSessionsCmd(int64_t gen, std::string notice) {
  // These assignments happen when the command is built, not when it runs, so the picker shows the
  // new filter while the list is still loading. gen should be the current SessionGen, or the reply
  // will be discarded.
  listingSessions = true;
  const sessionFilters filters = sessionFilter();
  SessionPicker.Filter = filters.Applied.Chips(filters.Explicit);
  listedFilter = filters.Applied;
  // What counts is whether a worktree filter was given explicitly, not its value.
  const bool keepPins = !filters.Explicit.Worktree.has_value();
  return [conn = Conn, gen, filter = filters.Applied, keepPins,
          notice = std::move(notice)]() -> terminalui::Msg {
    sessionsLoadedMsg m;
    m.Gen = gen;
    if (!conn) {
      m.Err = noConnection();
      return m;
    }
    auto listed = daemon::ListSessionsUnder(Context::Background(), conn.get(), filter, keepPins);
    if (listed.ok()) {
      m.Sessions = std::move(*listed);
    } else {
      m.Err = listed.error();
    }
    m.Notice = notice;
    return m;
  };
}

terminalui::Cmd Workspace::handleSessionsLoadedMsg(const sessionsLoadedMsg& msg) {
  if (msg.Gen != SessionGen) return {};
  listingSessions = false;
  // On failure the sessions already listed stay as they were.
  if (msg.Err) {
    SessionPicker.Loading = false;
    AddError("Could not load sessions: " + msg.Err.Message());
    return {};
  }
  applySessionList(msg.Sessions);
  ClearNotices();
  if (!msg.Notice.empty()) {
    AddNotice(msg.Notice);
    SessionPicker.notice = msg.Notice;
  }
  return SessionPicker.PreviewCmd();
}

// ---- opening a session ----

terminalui::Cmd Workspace::openSession(const daemon::Session& session) {
  ClearNotices();
  // This must come first: it replaces Chat, so a preview set earlier would be lost with the old
  // model.
  terminalui::Cmd chat = setChatSession(false, session);
  if (auto it = SessionPicker.previews.find(session.ID); it != SessionPicker.previews.end()) {
    const sessions::cachedPreview& p = *it->second;
    // Only a preview read at the session's current activity is still what
    // the chat would show.
    if (!p.loading && !p.err && p.stamp == sessions::stampOf(session)) {
      Chat.SetOpeningPreview(p.recent);
    }
  }
  return terminalui::Batch({chat, recordOpenCmd(Conn, session.ID)});
}

terminalui::Cmd Workspace::setChatSession(bool created, const daemon::Session& session) {
  // Makes list loads and creations still under way stale. Such a creation is then listed rather
  // than opened when it succeeds.
  ++SessionGen;
  afterReset.clear();
  if (!Chat.SessionID().empty()) {
    // Unsent work of the session being left is parked under its ID, and must be read before the
    // chat is closed and replaced. With nothing pending, any older parked entry is erased so it
    // cannot come back later.
    if (Chat.PendingTurns().empty() && Chat.PendingContinuations().empty()) {
      pendingBySession.erase(Chat.SessionID());
    } else {
      pendingBySession[Chat.SessionID()] =
          parkedIntents{Chat.PendingContinuations(), Chat.PendingTurns()};
    }
  }
  Chat.Close();
  refreshingSession = false;
  sessionRefreshPending = false;
  ActiveSession = session;
  // Only a newly created session is put at the front of the list; opening an existing one adds
  // nothing.
  if (created && !listed(Sessions, session.ID)) Sessions.insert(Sessions.begin(), session);
  updateSession(session);
  Chat = newChatModel(session);
  Chat.SetSize(Width, Height);
  State = Route::Chat;
  ++CatalogGen;
  return terminalui::Batch(
      {ChatInit(Chat), loadCommandCatalogCmd(CatalogGen), refreshSessionFactsCmd()});
}

// ---- the chain's link ----

Received Workspace::handleSessionResults(const terminalui::Msg& msg) {
  // A message matching none of these types returns an empty Received. A match counts as taken even
  // when its handler ignores it as stale.
  if (const auto* m = msg.As<sessionDeletedMsg>()) {
    return {true, handleSessionDeletedMsg(m->Err, m->ID, m->Result)};
  }
  if (msg.Is<SessionPreviewMsg>()) return {true, SessionPicker.Update(msg)};
  if (const auto* m = msg.As<sessionsLoadedMsg>()) return {true, handleSessionsLoadedMsg(*m)};
  if (const auto* m = msg.As<tuishared::SessionRenamedMsg>()) {
    return {true, handleSessionRenamedMsg(*m)};
  }
  if (const auto* m = msg.As<sessionCreationRecoveryMsg>()) {
    return {true, handleSessionCreationRecoveryMsg(*m)};
  }
  if (const auto* m = msg.As<sessionFactsMsg>()) return {true, handleSessionFactsMsg(*m)};
  if (const auto* m = msg.As<sessionCreationPreparedMsg>()) {
    return {true, handleSessionCreationPreparedMsg(*m)};
  }
  if (const auto* m = msg.As<tuishared::SessionRenameMsg>()) {
    // A list load already under way may carry the old name. If it left at generation 7, this makes
    // the current one 8 and its reply is dropped.
    ++SessionGen;
    return {true, renameSessionCmd(*m)};
  }
  if (const auto* m = msg.As<sessionCreatedMsg>()) return {true, handleSessionCreatedMsg(*m)};
  return {};
}

}  // namespace veltra::workspace
