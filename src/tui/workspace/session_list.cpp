// The two copies the workspace keeps of what it knows about sessions (the
// listed sessions and the one open in the chat) kept in step, the active
// session's facts read again one read at a time, the recovery from a
// configuration change refused for a stale copy, and the filter a list load
// applies, worked out from the saved filter, the chips and the search.
#include <algorithm>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/sessions/session_list.hpp"
#include "platform/context.hpp"
#include "tui/shared/terminal_prefs.hpp"
#include "tui/workspace/detail/session_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

// ---- looking up and storing sessions ----

std::optional<daemon::Session> Workspace::session(std::string_view sessionID) const {
  if (ActiveSession && ActiveSession->ID == sessionID) return ActiveSession;
  for (const daemon::Session& s : Sessions) {
    if (s.ID == sessionID) return s;
  }
  return std::nullopt;
}

void Workspace::updateSession(const daemon::Session& session) {
  const auto it = std::find_if(Sessions.begin(), Sessions.end(),
                               [&](const daemon::Session& s) { return s.ID == session.ID; });
  if (it != Sessions.end()) *it = session;
  if (ActiveSession && ActiveSession->ID == session.ID) ActiveSession = session;
  SessionPicker.SetSessions(Sessions, ActiveSession ? &*ActiveSession : nullptr);
}

void Workspace::applySessionList(std::vector<daemon::Session> sessions) {
  Sessions = std::move(sessions);
  if (ActiveSession) {
    const auto it = std::find_if(Sessions.begin(), Sessions.end(), [&](const daemon::Session& s) {
      return s.ID == ActiveSession->ID;
    });
    if (it != Sessions.end()) {
      // The list knows the user's marks; the active copy knows the rest
      // better (it is read in full), so only the marks are taken.
      ActiveSession->Title = it->Title;
      ActiveSession->Pinned = it->Pinned;
      ActiveSession->Archived = it->Archived;
      ActiveSession->Opens = it->Opens;
      if (!it->ETag.empty()) ActiveSession->ETag = it->ETag;
    }
  }
  SessionPicker.SetSessions(Sessions, ActiveSession ? &*ActiveSession : nullptr);
}

// ---- the active session's facts ----

terminalui::Cmd Workspace::refreshSessionFactsCmd() {
  if (!Conn || !ActiveSession) return {};
  if (refreshingSession) {
    sessionRefreshPending = true;
    return {};
  }
  refreshingSession = true;
  ++SessionFactsGen;
  return [conn = Conn, id = ActiveSession->ID, gen = SessionFactsGen]() -> terminalui::Msg {
    sessionFactsMsg m;
    m.SessionID = id;
    m.Gen = gen;
    auto read = daemon::GetSession(Context::Background(), conn.get(), id);
    if (read.ok()) {
      m.Session = std::move(*read);
    } else {
      m.Err = read.error();
    }
    return m;
  };
}

void Workspace::applySessionFacts(const sessionFactsMsg& msg) {
  if (msg.Err || !ActiveSession || msg.SessionID != ActiveSession->ID) return;
  const std::optional<int64_t> previousWindow = ActiveSession->ContextWindow;
  daemon::Session s = *ActiveSession;
  const daemon::Session& read = msg.Session;
  s.ETag = read.ETag;
  s.FamilyRevision = read.FamilyRevision;
  s.Model = read.Model;
  s.Effort = read.Effort;
  s.Provider = read.Provider;
  s.Fast = read.Fast;
  s.ContextWindow = read.ContextWindow;
  s.CyberAccess = read.CyberAccess;
  // The protocol is not in the session record: it comes from the provider
  // profile, when the client has one of that name.
  if (auto it = Profiles.Providers.find(s.Provider); it != Profiles.Providers.end()) {
    s.Protocol = it->second.Protocol;
  }
  updateSession(s);
  Chat.SetModel(s.Model, s.Provider, s.Effort, s.CyberAccess);
  Chat.SetFast(s.Fast);
  if (previousWindow.value_or(0) != s.ContextWindow.value_or(0)) {
    if (s.ContextWindow) {
      Chat.SetWindow(s.ContextWindow, s.Model);
    } else {
      Chat.SetWindow(std::nullopt, std::nullopt);
    }
  }
}

terminalui::Cmd Workspace::handleSessionFactsMsg(const sessionFactsMsg& msg) {
  if (msg.Gen != SessionFactsGen) return {};
  refreshingSession = false;
  const std::string model = Chat.Model();
  const std::string provider = Chat.Provider();
  applySessionFacts(msg);
  terminalui::Cmd name;
  if ((Chat.Model() != model || Chat.Provider() != provider) && !Chat.Model().empty() &&
      !Chat.Provider().empty()) {
    name = Chat.ModelNameCmd();
  }
  terminalui::Cmd again;
  if (sessionRefreshPending) {
    sessionRefreshPending = false;
    again = refreshSessionFactsCmd();
  }
  return terminalui::Batch({name, again});
}

terminalui::Cmd Workspace::refusedConfigurationCmd(const Error& err) {
  const auto* api = As<daemon::APIError>(err);
  if (api == nullptr) return {};
  if (api->Code == "settings_changed") {
    if (UISaving) return {};
    ++SettingsGen;
    return loadSettingsCmd(Conn, SettingsGen);
  }
  if (api->StatusCode == 412) return refreshSessionFactsCmd();
  return {};
}

Result<daemon::SessionCondition> currentCondition(daemon::Connection* conn,
                                                  std::string_view sessionID) {
  auto read = daemon::GetSession(Context::Background(), conn, sessionID);
  if (!read.ok()) return read.error();
  return daemon::SessionCondition{read->ETag, read->FamilyRevision};
}

// ---- the list's filter ----

Workspace::sessionFilters Workspace::sessionFilter() const {
  const daemon::ParsedSessionQuery query = daemon::ParseSessionQuery(SessionPicker.SearchText());
  sessionFilters f;
  f.Explicit = SessionPicker.typed.Over(query.Filter);
  f.Applied = daemon::AppliedFilter(tuishared::CurrentTerminalPrefs().SavedSessionFilter(),
                                    query.Text, f.Explicit);
  return f;
}

terminalui::Cmd Workspace::relistForFilter() {
  if (SessionPicker.ArchiveView) return {};
  if (sessionFilter().Applied.Equal(listedFilter)) return {};
  ++SessionGen;
  return loadSessionsCmd(SessionGen);
}

std::vector<daemon::Session> SessionsUnderFilter(const Context& ctx, daemon::Connection* conn,
                                                 const daemon::SessionFilter& filter,
                                                 std::vector<daemon::Session> fallback) {
  if (filter.Equal(daemon::SessionFilter{})) return fallback;
  auto listed = daemon::ListSessionsUnder(ctx, conn, filter, true);
  if (!listed.ok()) return fallback;
  return std::move(*listed);
}

}  // namespace veltra::workspace
