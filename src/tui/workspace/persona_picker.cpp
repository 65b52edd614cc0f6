// The persona picker (screen 17) in its two forms: before a new session is
// created in a folder (the session is then created with the chosen persona,
// or none), and for the active session ("/persona"), whose configuration
// changes at once, optionally with the persona's model and effort defaults.
// The new-session form is numbered with SessionGen, so newer list or
// creation work also makes its answers stale; the session form has its own
// personaGen, raised on opening, on every save and on cancel.
#include <utility>

#include "cellvane/events.hpp"
#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/settings/personas.hpp"
#include "platform/context.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/chrome/theme.hpp"
#include "tui/workspace/detail/persona_messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

using terminalclient::Received;

namespace {

// A view rather than a string, so personaPickerKeys turns it into a std::string before it appends
// "on" or "off".
constexpr std::string_view kDefaultsAction = "apply persona model/effort defaults: ";

// Everything the load needs is captured by value, so the command reads no Workspace state while it
// runs. Gen and ForSession travel back in the reply, where personaFormCurrent compares them with
// the form then open. A 404 leaves both Err and Personas empty, which the new-session form takes
// as "create without asking".
terminalui::Cmd listPersonasCmd(std::shared_ptr<daemon::Connection> conn, int64_t gen,
                                bool forSession, std::string folder) {
  return
      [conn = std::move(conn), gen, forSession, folder = std::move(folder)]() -> terminalui::Msg {
        personasLoadedMsg m;
        m.Gen = gen;
        m.ForSession = forSession;
        if (!conn) {
          m.Err = New("daemon connection unavailable");
          return m;
        }
        auto r = daemon::ListPersonas(Context::Background(), conn.get(), folder);
        if (r.ok()) {
          m.Personas = std::move(*r);
        } else if (const auto* api = As<daemon::APIError>(r.error());
                   api == nullptr || api->StatusCode != 404) {
          // 404: the daemon has no persona extension, which means no personas.
          m.Err = r.error();
        }
        return m;
      };
}

// Whether a prompt source of the session names this revision of the persona.
bool isCurrent(const daemon::Session& session, const protocol::PersonaMetadata& p) {
  if (!session.Prompts) return false;
  for (const protocol::PromptSource& s : session.Prompts->Sources) {
    // A source without an ID or a revision cannot match, and a missing workspace counts as the
    // empty one. The revision is compared too: when the session's prompts name an older revision
    // than the listed one, the row is not marked as current.
    if (s.ID && s.Revision && *s.ID == p.ID && *s.Revision == p.Revision &&
        s.Workspace.value_or("") == p.Workspace) {
      return true;
    }
  }
  return false;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// ---- opening ----

terminalui::Cmd Workspace::openPersonaPickerForNewSession(std::string folder) {
  ++SessionGen;
  // When the picker is already open, the earlier return screen is kept. Recording PersonaPicker
  // itself would make the later switch to personaReturnState lead back to the picker.
  if (State != terminalclient::Route::PersonaPicker) personaReturnState = State;
  personaChanging = false;
  personaForSession = false;
  personaWorkspace = std::move(folder);
  personaLoading = true;
  PersonaPicker = terminalclient::NewPickerModel("", {}, true, "");
  PersonaPicker.SetSize(Width, Height);
  State = terminalclient::Route::PersonaPicker;
  // The folder was moved into personaWorkspace above, so the member is passed here. It also has to
  // outlast the load, because the creation that follows uses it.
  return listPersonasCmd(Conn, SessionGen, false, personaWorkspace);
}

terminalui::Cmd Workspace::openSessionPersonaPicker() {
  // Reopening during a save would raise personaGen and clear personaChanging, and
  // handleSessionPersonaUpdatedMsg would then drop the reply to that save.
  if (State == terminalclient::Route::PersonaPicker && personaChanging) return {};
  if (!sessionActive()) return {};
  ++personaGen;
  personaForSession = true;
  personaDefaults = false;
  personaChanging = false;
  personaReturnState = terminalclient::Route::Chat;
  personaError.clear();
  // A copy taken at opening: it supplies the folder of the list, the "current" marks and the
  // session sent with the save. Selections compare its ID with the active session, since that one
  // may have changed meanwhile.
  personaSession = *ActiveSession;
  personaLoading = true;
  PersonaPicker = terminalclient::NewPickerModel("", {}, true, "");
  PersonaPicker.SetSize(Width, Height);
  State = terminalclient::Route::PersonaPicker;
  return listPersonasCmd(Conn, personaGen, true, personaSession.Workspace);
}

terminalui::Cmd Workspace::invokePersonaCommand() {
  if (!sessionActive()) return {};
  const daemon::AgentStatus& st = Chat.Status();
  // While the chat's status has none of the three set, it says nothing yet, and the status stored
  // with the session decides. Once Running is set, for example, blank is false and st.Idle alone
  // counts, whatever the stored status says.
  const bool blank = !st.Phase && !st.Running && !st.Idle;
  const bool idle = blank ? ActiveSession->Status.Idle : st.Idle;
  if (!idle) {
    Chat.AddError("Change persona only while the session is idle.");
    return {};
  }
  return openSessionPersonaPicker();
}

// ---- replies ----

bool Workspace::personaFormCurrent(bool forSession, int64_t gen) const {
  // The form is compared first because the two counters are independent and may hold equal
  // numbers. A new-session reply numbered 7 is dropped once SessionGen is 8, and also when the
  // session form is open with personaGen 7.
  return forSession == personaForSession && gen == (forSession ? personaGen : SessionGen);
}

// A persona message counts as received even when its handler drops it as stale.
Received Workspace::handlePersonaPickerMsgs(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<personasLoadedMsg>()) return {true, handlePersonasLoadedMsg(*m)};
  if (const auto* m = msg.As<personaSelectedMsg>()) return {true, handlePersonaSelectedMsg(*m)};
  if (const auto* m = msg.As<sessionPersonaUpdatedMsg>()) {
    return {true, handleSessionPersonaUpdatedMsg(*m)};
  }
  return {};
}

terminalui::Cmd Workspace::handlePersonasLoadedMsg(const personasLoadedMsg& msg) {
  // Clearing personaLoading below makes this guard accept one reply per opening; a reply that
  // arrives after the user has left the screen changes nothing.
  if (State != terminalclient::Route::PersonaPicker || !personaLoading ||
      !personaFormCurrent(msg.ForSession, msg.Gen)) {
    return {};
  }
  personaLoading = false;
  // A failed load closes the picker in both forms, so the error is shown on the screen the user
  // lands on: the chat, or the session list's notices.
  if (msg.Err) {
    const std::string text = "Could not load personas: " + msg.Err.Message();
    if (personaForSession) {
      personaForSession = false;
      State = terminalclient::Route::Chat;
      Chat.AddError(text);
    } else {
      State = terminalclient::Route::Sessions;
      // AddError keeps one notice per text.
      WorkspaceNotices.AddError(text);
    }
    return {};
  }
  // With nothing to choose from, the session is created at once. The session form still opens on
  // an empty list, because its "No persona" row can clear the persona in use.
  if (!personaForSession && msg.Personas.empty()) {
    State = personaReturnState;
    return createSessionCmd(SessionGen, personaWorkspace, "");
  }
  std::vector<terminalclient::PickerItem> rows;
  rows.push_back({.ID = "", .Label = "No persona", .Detail = "Use the standard instructions"});
  for (const protocol::PersonaMetadata& p : msg.Personas) {
    terminalclient::PickerItem row;
    row.ID = p.ID;
    // Names, descriptions and models are the daemon's text.
    row.Label = chrome::Safe(p.Name);
    row.Detail = chrome::Safe(p.Description);
    if (p.Model) row.Detail += " · " + chrome::Safe(*p.Model);
    if (personaForSession && isCurrent(personaSession, p)) row.Detail += " · current";
    rows.push_back(std::move(row));
  }
  PersonaPicker =
      terminalclient::NewPickerModel(personaForSession ? "Choose a persona for this session"
                                                       : "Choose a persona for the new session",
                                     std::move(rows), true, "");
  PersonaPicker.SetSize(Width, Height);
  // NewPickerModel puts the cursor on the first row; "No persona" has the
  // empty ID, which matches no selection.
  PersonaPicker.Cursor = 0;
  return PersonaPicker.Init();
}

terminalui::Cmd Workspace::handlePersonaSelectedMsg(const personaSelectedMsg& msg) {
  if (State != terminalclient::Route::PersonaPicker || personaLoading || personaChanging ||
      !personaFormCurrent(msg.ForSession, msg.Gen)) {
    return {};
  }
  if (!personaForSession) {
    State = personaReturnState;
    // The check above has already used the old number. Raising it makes list loads still in flight
    // stale, and a second selection made under the old number is refused; the creation carries the
    // new one.
    ++SessionGen;
    return createSessionCmd(SessionGen, personaWorkspace, msg.ID);
  }
  // The choice was made for the session the picker was opened on, so it is not applied to another
  // that has become active since.
  if (!sessionActive() || ActiveSession->ID != personaSession.ID) return {};
  personaChanging = true;
  personaError.clear();
  // Raised before the command captures it, so the reply carries the new number, while selections
  // and loads from before this save no longer match.
  ++personaGen;
  // "No persona" clears the persona and never applies defaults.
  const bool defaults = personaDefaults && !msg.ID.empty();
  return [conn = Conn, id = msg.ID, defaults, session = personaSession,
          gen = personaGen]() -> terminalui::Msg {
    sessionPersonaUpdatedMsg m;
    m.Gen = gen;
    m.SessionID = session.ID;
    if (!conn) {
      m.Err = New("daemon connection unavailable");
      return m;
    }
    auto r = daemon::SelectSessionPersona(Context::Background(), conn.get(), id, defaults, session);
    if (r.ok()) {
      m.Session = std::move(*r);
    } else {
      m.Err = r.error();
    }
    return m;
  };
}

terminalui::Cmd Workspace::handleSessionPersonaUpdatedMsg(const sessionPersonaUpdatedMsg& msg) {
  // The reply must belong to the latest save and to the session still active. Otherwise an older
  // answer could replace the session now shown in the chat.
  if (State != terminalclient::Route::PersonaPicker || !personaForSession || !personaChanging ||
      msg.Gen != personaGen || !sessionActive() || msg.SessionID != ActiveSession->ID) {
    return {};
  }
  personaChanging = false;
  if (msg.Err) {
    // The picker stays open with its rows, and personaPickerKeys shows the text in the status
    // line. As personaChanging is already false, the user can choose again; the next choice clears
    // the text.
    personaError = "Could not change persona: " + msg.Err.Message();
    return refusedConfigurationCmd(msg.Err);
  }
  personaForSession = false;
  return setChatSession(false, msg.Session);
}

// ---- the screen ----

terminalui::Cmd Workspace::personaPickerInput(const terminalui::Msg& msg) {
  const auto* key = msg.As<cellvane::KeyPressEvent>();
  if (key == nullptr) return {};
  const std::string name = key->String();
  // The save cannot be cancelled from here, so every key but ctrl+c is swallowed, esc included.
  if (personaChanging) return name == "ctrl+c" ? quit() : terminalui::Cmd{};
  if (personaLoading) {
    // The picker is still an empty placeholder during the load and gets no keys, so the cancel
    // message is made here.
    if (name == "esc" || name == "ctrl+c" || name == "ctrl+d") {
      return [] { return terminalui::Msg(terminalclient::PickerCancelMsg{}); };
    }
    return {};
  }
  // Taken before the picker sees the key. It only flips the switch, which handlePersonaSelectedMsg
  // reads when a row is chosen; nothing is saved yet.
  if (personaForSession && name == "ctrl+o") {
    personaDefaults = !personaDefaults;
    return {};
  }
  terminalui::Cmd cmd = PersonaPicker.Update(msg);
  if (!cmd) return {};
  // The generation is the one in force when the key arrived.
  const bool forSession = personaForSession;
  const int64_t gen = forSession ? personaGen : SessionGen;
  // Wraps the picker's command to add form and generation to a selection; other messages, such as
  // a cancel, pass unchanged. If the key arrives at generation 4 and the form is reopened as 5
  // before the selection is handled, the selection is dropped.
  return [cmd = std::move(cmd), forSession, gen]() -> terminalui::Msg {
    terminalui::Msg m = cmd();
    if (const auto* sel = m.As<terminalclient::PickerSelectMsg>()) {
      return personaSelectedMsg{sel->ID, gen, forSession};
    }
    return m;
  };
}

// The order of the tests matters: a save or a load in progress offers just the one key that
// personaPickerInput names for it, before the form is considered.
std::string Workspace::personaPickerKeys(int width, const chrome::FooterRenderer& footer) const {
  if (personaChanging) return footer(width, {{.Key = "ctrl+c", .Does = "quit"}}, "", false);
  if (personaLoading) return footer(width, {{.Key = "esc", .Does = "cancel"}}, "", false);
  std::vector<chrome::Hint> hints = {{.Key = "up down", .Does = "select"},
                                     {.Key = "enter", .Does = "choose"},
                                     {.Key = "esc", .Does = "cancel"}};
  if (!personaForSession) return footer(width, hints, "", false);
  hints.push_back({.Key = "ctrl+o", .Does = std::string(kDefaultsAction) + onOff(personaDefaults)});
  std::string status = chrome::FaintStyle().Render("defaults: " + onOff(personaDefaults));
  if (!personaError.empty()) {
    status += chrome::FaintStyle().Render(" · ") +
              chrome::FailureStyle().Render(chrome::Safe(personaError));
  }
  return footer(width, hints, status, true);
}

std::string Workspace::personaPickerView(const chrome::FooterRenderer& footer) const {
  if (personaChanging || personaLoading) {
    const std::string_view note = personaChanging ? "Changing persona…" : "Loading personas…";
    return chrome::FaintStyle().Render(note) + "\n" + personaPickerKeys(Width, footer);
  }
  if (!personaForSession) return PersonaPicker.ViewWithFooter(footer);
  // The session form's footer: the picker's hints, the defaults switch and
  // its status line.
  chrome::FooterRenderer adjusted = [this, &footer](int width, const std::vector<chrome::Hint>&,
                                                    std::string_view, bool) {
    return personaPickerKeys(width, footer);
  };
  return PersonaPicker.ViewWithFooter(adjusted);
}

}  // namespace veltra::workspace
