// The personas page's model: loading the catalog, the keys, opening a
// persona into a draft, and saving the draft as a new revision.
#include <utility>

#include "cellvane/styled_string.hpp"
#include "daemon/core/errors.hpp"
#include "daemon/settings/personas.hpp"
#include "platform/context.hpp"
#include "tui/chrome/safe.hpp"
#include "tui/integrations/detail/persona_document.hpp"
#include "tui/integrations/detail/personas.hpp"

namespace veltra::tuiintegrations {
namespace {

terminalui::Cmd personasPageYield(terminalui::Msg msg) {
  return [msg = std::move(msg)]() { return msg; };
}

// The command owns copies of all it needs and does not touch the page. The reply repeats the
// workspace and ID that were asked for, which lets handleEditLoaded compare them with the
// definition that came back.
terminalui::Cmd openCmd(std::shared_ptr<daemon::Connection> conn, std::string workspace,
                        std::string id, int64_t gen) {
  return [conn = std::move(conn), workspace = std::move(workspace), id = std::move(id),
          gen]() -> terminalui::Msg {
    personaEditLoadedMsg reply{.ID = id, .Workspace = workspace, .Gen = gen};
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    auto read = daemon::GetPersona(Context::Background(), conn.get(), workspace, id);
    if (!read.ok()) {
      reply.Err = read.error();
      return reply;
    }
    // The ETag is kept in the draft and handed back by saveCmd, which ties the save to the
    // revision that was opened.
    reply.ETag = std::move(read->ETag);
    reply.Definition = std::move(read->Persona);
    return reply;
  };
}

// Saves the write; the recovery directory goes only once the daemon has the
// revision.
terminalui::Cmd saveCmd(std::shared_ptr<daemon::Connection> conn, personaDraft draft,
                        protocol::PersonaWrite write, int64_t gen) {
  // The draft is a copy, so the page keeps its own until the reply arrives and still has it if the
  // save fails. The lambda is mutable because it moves the write out, which means the command can
  // be run only once.
  return [conn = std::move(conn), draft = std::move(draft), write = std::move(write),
          gen]() mutable -> terminalui::Msg {
    personaPageSavedMsg reply{.Gen = gen};
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    auto saved = daemon::SavePersona(Context::Background(), conn.get(), draft.Definition.Workspace,
                                     draft.Definition.ID, draft.ETag, std::move(write));
    if (!saved.ok()) {
      reply.Err = saved.error();
      return reply;
    }
    // The revision is saved; a directory left behind is only clutter.
    IgnoreError(removePersonaDraft(draft.Path));
    reply.Definition = std::move(saved->Persona);
    return reply;
  };
}

}  // namespace

PersonasPageModel NewPersonasPageModel(std::shared_ptr<daemon::Connection> conn,
                                       std::string workspace) {
  PersonasPageModel m;
  m.Conn = std::move(conn);
  m.Workspace = std::move(workspace);
  // The generation and Loading are set here since Init is const and only builds the command. The
  // first reply then carries the same generation as the page.
  m.Generation = chrome::nextPageGeneration();
  m.Loading = true;
  m.listView.input = terminalclient::newFilter("Search personas");
  m.listView.Empty = std::string(kPersonaEmptyText);
  return m;
}

void PersonasPageModel::SetSize(int width, int height) {
  PageStatus::SetSize(width, height);
  listView.setSize(width, height);
}

terminalui::Cmd PersonasPageModel::Init() const { return loadCmd(); }

terminalui::Cmd PersonasPageModel::loadCmd() const {
  return [conn = Conn, workspace = scope(), gen = Generation]() -> terminalui::Msg {
    personasPageLoadedMsg reply{.Gen = gen};
    if (!conn) {
      reply.Err = New("daemon connection unavailable");
      return reply;
    }
    auto items = daemon::ListPersonas(Context::Background(), conn.get(), workspace);
    if (!items.ok()) {
      reply.Err = items.error();
    } else {
      reply.Items = std::move(*items);
    }
    return reply;
  };
}

// The items and the rows have to be replaced together: selected() finds an item through the key of
// the highlighted row, and a row without its item would select nothing.
void PersonasPageModel::setItems(std::vector<protocol::PersonaMetadata> items) {
  Items = std::move(items);
  std::vector<terminalclient::ListEntry> rows;
  rows.reserve(Items.size());
  for (const auto& item : Items) rows.push_back(personaEntry(item));
  listView.setRows(std::move(rows));
}

// The key joins workspace and ID with a line break, so equal IDs in two workspaces stay apart; it
// has to match the one personaEntry gives its row. The pointer leads into Items and is invalid
// after the next setItems. It is null when no row is highlighted.
const protocol::PersonaMetadata* PersonasPageModel::selected() const {
  const terminalclient::ListEntry* row = listView.highlighted();
  if (row == nullptr) return nullptr;
  for (const auto& item : Items) {
    if (item.Workspace + "\n" + item.ID == row->key) return &item;
  }
  return nullptr;
}

// The new generation makes any answer still on its way stale. Error and Notice are left alone, so
// handlePageSaved can set a message and then reload without losing it; the keys that reload clear
// them first.
terminalui::Cmd PersonasPageModel::reload() {
  Loading = true;
  Generation = chrome::nextPageGeneration();
  return loadCmd();
}

terminalui::Cmd PersonasPageModel::Update(const terminalui::Msg& msg) {
  if (const auto* m = msg.As<personasPageLoadedMsg>()) {
    // Loading is left as it is for a stale reply, since the load that replaced it is still
    // running.
    if (m->Gen != Generation) return {};
    Loading = false;
    // A failed load keeps the items already shown.
    if (m->Err) {
      Error = chrome::Safe(m->Err.Message());
      return {};
    }
    Loaded = true;
    setItems(m->Items);
    return {};
  }
  if (const auto* m = msg.As<personaEditLoadedMsg>()) return handleEditLoaded(*m);
  if (const auto* m = msg.As<personaEditorFinishedMsg>()) return handleEditorFinished(*m);
  if (const auto* m = msg.As<personaPageSavedMsg>()) return handlePageSaved(*m);
  if (const auto* k = msg.As<cellvane::KeyPressEvent>()) return key(*k);
  if (msg.Is<cellvane::PasteEvent>()) {
    // Pasted text belongs in the search filter, so it is dropped whenever the filter is not what
    // the user is working with.
    if (Loading || Opening || Saving || Draft || confirm.Asking()) return {};
    return listView.update(msg);
  }
  return {};
}

// The order of the checks sets who gets a key: nobody while a save or an opening is running, then
// the open question, then the draft, and the list last. If the draft came after the page's own
// esc, that key would close the page instead of asking about the unsaved text.
terminalui::Cmd PersonasPageModel::key(const cellvane::KeyPressEvent& k) {
  if (Saving || Opening) return {};
  if (confirm.Asking()) {
    if (!confirm.Key(k)) return {};
    Error.clear();
    confirm.Dismiss();
    // The path is copied before the draft is reset, because the command needs it to remove the
    // recovery directory.
    std::string path = Draft ? Draft->Path : std::string();
    Draft.reset();
    return discardPersonaDraftCmd(std::move(path));
  }
  const std::string name = k.Keystroke();
  if (Draft) return draftKey(name);
  if (name == "esc" || name == "ctrl+c") return personasPageYield(PersonasPageDoneMsg{Generation});
  // Placed after esc and ctrl+c, so the page can be left while the list is loading but nothing can
  // be opened from it.
  if (Loading) return {};
  if (name == "enter" || name == "ctrl+e") {
    const protocol::PersonaMetadata* persona = selected();
    if (persona == nullptr) return {};
    Opening = true;
    Error.clear();
    Notice.clear();
    Generation = chrome::nextPageGeneration();
    return openCmd(Conn, persona->Workspace, persona->ID, Generation);
  }
  if (name == "ctrl+g") {
    // Without a workspace there is no second scope to switch to. Otherwise the old rows are
    // cleared at once, so no persona of the former scope can be opened while the new list loads.
    if (Workspace.empty()) return {};
    Global = !Global;
    Loaded = false;
    Error.clear();
    Notice.clear();
    setItems({});
    return reload();
  }
  if (name == "ctrl+r") {
    Error.clear();
    Notice.clear();
    return reload();
  }
  return listView.update(k);
}

// Called only with a draft present, and dereferences it without checking.
terminalui::Cmd PersonasPageModel::draftKey(const std::string& name) {
  if (name == "enter") {
    // The last reading of the file failed, so Draft->Text may be older than what the file holds.
    // Saving is held back until a later session reads it.
    if (!Draft->Readable) {
      Error = std::string(kPersonaUnreadable);
      return {};
    }
    // A failed save reloads the list while the draft stays open, so this key can arrive during a
    // load; it is ignored until the list has answered.
    if (Loading) return {};
    // Unchanged text would only create a revision equal to the last one, so the draft is dropped
    // and nothing is sent.
    if (Draft->Text == Draft->Original) {
      std::string path = Draft->Path;
      Draft.reset();
      Error.clear();
      Notice = std::string(kPersonaNoChanges);
      return discardPersonaDraftCmd(std::move(path));
    }
    // If the text does not parse, the draft and its file stay, and ctrl+e reopens the same file
    // for correction.
    auto write = parsePersonaDocument(Draft->Text, Draft->Definition.Workspace);
    if (!write.ok()) {
      Error = chrome::Safe(write.error().Message());
      return {};
    }
    Saving = true;
    Error.clear();
    Notice.clear();
    return saveCmd(Conn, *Draft, std::move(*write), Generation);
  }
  if (name == "ctrl+e") {
    Opening = true;
    Error.clear();
    return editorCmd();
  }
  if (name == "esc" || name == "ctrl+c") {
    confirm.Ask("discard", Draft->Definition.ID, "discard draft",
                "Discard this unsaved persona draft? The catalog stays unchanged.");
  }
  return {};
}

terminalui::Cmd PersonasPageModel::handleEditLoaded(const personaEditLoadedMsg& msg) {
  // Opening stays true from the key press until the editor has finished, which blocks keys all
  // along. Each early return on an error below must clear it, or the page would accept no key
  // again.
  if (msg.Gen != Generation || !Opening) return {};
  if (msg.Err) {
    Opening = false;
    Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  if (msg.Definition.ID != msg.ID || msg.Definition.Workspace != msg.Workspace) {
    Opening = false;
    Error = std::string(kPersonaScopeChanged);
    return {};
  }
  auto doc = personaDocument(msg.Definition);
  if (!doc.ok()) {
    Opening = false;
    Error = chrome::Safe(doc.error().Message());
    return {};
  }
  // Path stays empty, which tells the editor process to create the recovery file. Original and
  // Text start out equal, and their later comparison shows whether anything was edited.
  Draft =
      personaDraft{.Definition = msg.Definition, .ETag = msg.ETag, .Original = *doc, .Text = *doc};
  return editorCmd();
}

terminalui::Cmd PersonasPageModel::handleEditorFinished(const personaEditorFinishedMsg& msg) {
  if (msg.Gen != Generation || !Draft || !Opening) return {};
  Opening = false;
  // The path is stored even when the run failed, so the draft can be reopened or its directory
  // removed.
  Draft->Path = msg.Path;
  Draft->Readable = msg.Read;
  // When the file could not be read, the text of the earlier session is kept and Readable blocks
  // the save.
  if (msg.Read) Draft->Text = msg.Text;
  if (msg.Err) {
    Error = chrome::Safe(msg.Err.Message());
    return {};
  }
  // Reached only without an error. Closing the editor with nothing changed ends the draft by
  // itself, while changed text stays as a draft until enter saves it or esc asks to discard it.
  if (msg.Read && Draft->Text == Draft->Original) {
    std::string path = Draft->Path;
    Draft.reset();
    Notice = std::string(kPersonaNoChanges);
    return discardPersonaDraftCmd(std::move(path));
  }
  return {};
}

terminalui::Cmd PersonasPageModel::handlePageSaved(const personaPageSavedMsg& msg) {
  if (msg.Gen != Generation || !Saving) return {};
  Saving = false;
  if (msg.Err) {
    // Status 412 is HTTP's answer to a failed precondition, here the ETag sent with the save: the
    // persona was changed since it was opened. As with other errors, the draft is kept.
    const auto* api = As<daemon::APIError>(msg.Err);
    Error = api != nullptr && api->StatusCode == 412 ? std::string(kPersonaConflict)
                                                     : chrome::Safe(msg.Err.Message());
  } else {
    Draft.reset();
    Notice = chrome::Safe(
        fmt::format("Saved {} · revision {}. Existing sessions keep their pinned version.",
                    msg.Definition.Name, msg.Definition.Revision));
  }
  // The list is loaded again after a failure too, so that it shows the catalog's present state
  // beside the kept draft.
  return reload();
}

}  // namespace veltra::tuiintegrations
