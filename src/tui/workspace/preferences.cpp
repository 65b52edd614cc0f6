// Interface preferences (kept by the daemon, shared by every front-end):
// their loads and saves, and how they reach the chat, the session list and
// the listed sessions. A record can make a list load stale; the load itself
// is the session lifecycle's (sessions.cpp).
#include <algorithm>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/context.hpp"
#include "tui/shared/operation_error.hpp"
#include "tui/shared/terminal_prefs.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using terminalclient::Received;

namespace {

bool lists(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

daemon::Session applySessionPreferences(daemon::Session session,
                                        const daemon::UIPreferences& prefs) {
  // An entry in SessionETags shows that the record speaks for this session, so absence from Pinned
  // or Archived then means false. Without an entry both flags stay as they are: a record with an
  // ETag for A alone and empty lists unpins A but leaves a pinned B pinned. Opens is looked up
  // separately and may come without an ETag.
  if (auto it = prefs.SessionETags.find(session.ID); it != prefs.SessionETags.end()) {
    session.ETag = it->second;
    session.Pinned = lists(prefs.Pinned, session.ID);
    session.Archived = lists(prefs.Archived, session.ID);
  }
  if (auto it = prefs.Opens.find(session.ID); it != prefs.Opens.end()) session.Opens = it->second;
  return session;
}

terminalui::Cmd loadSettingsCmd(std::shared_ptr<daemon::Connection> conn, int64_t gen) {
  return [conn = std::move(conn), gen]() -> terminalui::Msg {
    settingsLoadedMsg m;
    m.Gen = gen;
    auto read = daemon::GetSettings(Context::Background(), conn.get());
    if (read.ok()) {
      m.Settings = std::move(*read);
    } else {
      m.Err = read.error();
    }
    return m;
  };
}

terminalui::Cmd recordOpenCmd(std::shared_ptr<daemon::Connection> conn, std::string sessionID) {
  return [conn = std::move(conn), id = std::move(sessionID)]() -> terminalui::Msg {
    // Gen is left unset, because handleUISavedMsg takes the Open branch before it compares
    // generations.
    uiSavedMsg m;
    m.Open = true;
    m.Session = id;
    auto saved = daemon::RecordOpen(Context::Background(), conn.get(), id);
    if (saved.ok()) {
      m.Prefs = std::move(*saved);
    } else {
      m.Err = saved.error();
    }
    return m;
  };
}

// Merges a full or partial record into the interface state. Per-session entries raise SessionGen,
// since a list load already in flight may carry older pins, ETags or open counts. Callers must
// reload the list themselves if one was in flight.
void Workspace::ApplyUI(const daemon::UIPreferences& prefs) {
  if (!prefs.SessionETags.empty() || !prefs.Opens.empty()) ++SessionGen;
  // An empty ETag marks a record without the shared part; copying its fields would overwrite the
  // known settings with defaults.
  if (!prefs.ETag.empty()) {
    if (prefs.AssistantName != UI.AssistantName) {
      UI.AssistantName = prefs.AssistantName;
      if (!Chat.SessionID().empty()) {
        DisplayFlags flags = Chat.Flags();
        flags.AssistantName = prefs.AssistantName;
        Chat.SetFlags(flags);
      }
    }
    UI.Thinking = prefs.Thinking;
    UI.Tools = prefs.Tools;
    UI.ETag = prefs.ETag;
    UI.DismissedNotices = prefs.DismissedNotices;
  }
  for (daemon::Session& s : Sessions) s = applySessionPreferences(std::move(s), prefs);
  if (ActiveSession) ActiveSession = applySessionPreferences(*ActiveSession, prefs);
  SessionPicker.SetSessions(Sessions, ActiveSession ? &*ActiveSession : nullptr);
  DisplayFlags flags = Chat.Flags();
  flags.Thinking = UI.Thinking;
  flags.Tools = UI.Tools;
  Chat.SetFlags(flags);
  // Reset first, so the preview carries these three settings and no flag left from earlier.
  SessionPicker.previewFlags = {};
  SessionPicker.previewFlags.AssistantName = UI.AssistantName;
  SessionPicker.previewFlags.Thinking = UI.Thinking;
  SessionPicker.previewFlags.Tools = UI.Tools;
}

// ApplyUI may have dropped a list load in flight by raising SessionGen;
// nothing else would load the list again, so it is reloaded here.
terminalui::Cmd Workspace::applyUIAndRelist(const daemon::UIPreferences& prefs) {
  const int64_t before = SessionGen;
  ApplyUI(prefs);
  // If SessionGen goes from 5 to 6 while a list is loading, the answer numbered 5 will be dropped
  // and a load numbered 6 replaces it. An unchanged number means the running load is still good.
  if (SessionGen == before || !listingSessions) return {};
  return loadSessionsCmd(SessionGen);
}

terminalui::Cmd Workspace::patchUICmd(std::string sessionID, int64_t gen,
                                      protocol::UIPreferencesPatch patch) const {
  // A shared patch is made against the shared record's ETag, read now and not when the command
  // runs. A session patch keeps the ETag its caller set.
  if (sessionID.empty()) patch.ETag = UI.ETag;
  std::string action;
  // The word completes "Could not … the session" if the save fails. It stays empty for a patch
  // with neither field, and the error is then shown as it is.
  if (patch.Archived) {
    action = *patch.Archived ? "archive" : "restore";
  } else if (patch.Pinned) {
    action = *patch.Pinned ? "pin" : "unpin";
  }
  return [conn = Conn, id = std::move(sessionID), gen, patch = std::move(patch),
          action = std::move(action)]() -> terminalui::Msg {
    uiSavedMsg m;
    m.Gen = gen;
    m.Session = id;
    m.Action = action;
    auto saved = id.empty() ? daemon::PatchUI(Context::Background(), conn.get(), patch)
                            : daemon::PatchSessionUI(Context::Background(), conn.get(), id, patch);
    if (saved.ok()) {
      m.Prefs = std::move(*saved);
    } else {
      m.Err = saved.error();
    }
    return m;
  };
}

terminalui::Cmd Workspace::handleSettingsLoadedMsg(const settingsLoadedMsg& msg) {
  if (msg.Gen != SettingsGen) return {};
  if (msg.Err) {
    Chat.AddError(msg.Err.Message());
    SessionPicker.notice = msg.Err.Message();
    return {};
  }
  Profiles = msg.Settings.Profiles;
  SettingsETags = msg.Settings.ETags;
  return applyUIAndRelist(msg.Settings.UI);
}

terminalui::Cmd Workspace::handleUISavedMsg(const uiSavedMsg& msg) {
  if (msg.Open) {
    terminalui::Cmd relist;
    if (msg.Err) {
      Chat.AddError(msg.Err.Message());
      // After an uncertain outcome only the error is shown. Any other failure still goes on to
      // read the settings again.
      if (As<daemon::UncertainOutcomeError>(msg.Err) != nullptr) return {};
    } else {
      relist = applyUIAndRelist(msg.Prefs);
    }
    // Raising SettingsGen during a save would make the reply to a shared save look stale in the
    // check further down, so the settings are not read again here.
    if (UISaving) return relist;
    ++SettingsGen;
    return terminalui::Batch({relist, loadSettingsCmd(Conn, SettingsGen)});
  }
  // Cleared before any check, because a stale or failed reply ends the save too; otherwise
  // handleSessionPreferenceMsg would refuse every later change.
  UISaving = false;
  SessionPicker.Saving = false;
  // A stale shared reply is not applied; the settings are read again under the current number.
  // Session saves skip this comparison.
  if (msg.Session.empty() && msg.Gen != SettingsGen) return loadSettingsCmd(Conn, SettingsGen);
  if (msg.Err) {
    const std::string text =
        msg.Action.empty()
            ? msg.Err.Message()
            : tuishared::OperationError(
                  msg.Err, "Could not " + msg.Action + " the session: ", msg.Err.Message());
    Chat.AddError(text);
    SessionPicker.notice = text;
    return {};
  }
  SessionPicker.notice.clear();
  // A shared save answers the whole record, per-session parts included: a
  // list load it made stale is reloaded like after a settings read.
  if (msg.Session.empty()) return applyUIAndRelist(msg.Prefs);
  ApplyUI(msg.Prefs);
  if (listingSessions) {
    // ApplyUI raises the number only for a record with per-session entries. Raising it here covers
    // the others, so the load that was running is replaced in either case.
    ++SessionGen;
    return loadSessionsCmd(SessionGen);
  }
  return {};
}

terminalui::Cmd Workspace::handleSessionPreferenceMsg(const SessionPreferenceMsg& msg) {
  // One save runs at a time; a request made during it is dropped, not queued.
  if (UISaving) {
    SessionPicker.Saving = false;
    return {};
  }
  UISaving = true;
  // Settings reads and list loads already in flight may hold the value from before this change.
  // With both numbers raised, their answers cannot undo it on screen.
  ++SettingsGen;
  ++SessionGen;
  protocol::UIPreferencesPatch patch;
  patch.ETag = msg.ETag;
  if (msg.Field == "pinned") patch.Pinned = msg.Value;
  if (msg.Field == "archived") patch.Archived = msg.Value;
  return patchUICmd(msg.ID, SettingsGen, std::move(patch));
}

Received Workspace::handlePreferences(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<uiSavedMsg>()) return {true, handleUISavedMsg(*m)};
  if (const auto* m = msg.As<SessionPreferenceMsg>()) return {true, handleSessionPreferenceMsg(*m)};
  if (const auto* m = msg.As<settingsLoadedMsg>()) return {true, handleSettingsLoadedMsg(*m)};
  return {};
}

}  // namespace veltra::workspace
