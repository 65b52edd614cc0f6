// Stand-ins for the session lifecycle and the session list, which are built
// beside the navigation; each does the least its callers need and goes when
// the real ones arrive.
#include <utility>

#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

terminalui::Cmd Workspace::createSessionCmd(int64_t, std::string folder, std::string personaID) {
  pendingCreations.push_back({std::move(folder), std::move(personaID)});
  return {};
}

terminalui::Cmd Workspace::setChatSession(bool, daemon::Session session) {
  updateSession(session);
  return openSession(session);
}

void Workspace::updateSession(const daemon::Session& session) {
  for (daemon::Session& s : Sessions) {
    if (s.ID == session.ID) {
      s = session;
      break;
    }
  }
  if (ActiveSession && ActiveSession->ID == session.ID) ActiveSession = session;
  SessionPicker.SetSessions(Sessions, ActiveSession ? ActiveSession->ID : "");
}

terminalui::Cmd Workspace::refreshSessionFactsCmd() { return {}; }

terminalui::Cmd Workspace::refusedConfigurationCmd(const Error&) { return {}; }

}  // namespace veltra::workspace
