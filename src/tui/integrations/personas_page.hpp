// The personas page ("/personas"): the personas of the daemon's catalog for
// the current workspace or the global scope, each edited in the user's own
// editor as a persona document. The document is written into a private
// recovery file, the editor runs on it with the terminal handed over, and
// the file read back is saved as a new revision under the ETag it was read
// with. The recovery file outlives failed saves (a 412 included) and is
// removed only once the draft is saved, discarded or found unchanged.
//
//   tuiintegrations::PersonasPageModel page = tuiintegrations::NewPersonasPageModel(conn, folder);
//   page.Graphemes = graphemeMode;
//   terminalui::Cmd load = page.Init();
//
// The page leaves through PersonasPageDoneMsg, carrying its generation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/connection.hpp"
#include "protocol/records_extension.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::tuiintegrations {

// The user left the personas page opened under generation Gen.
struct PersonasPageDoneMsg {
  int64_t Gen = 0;
};

struct personaEditLoadedMsg;
struct personaEditorFinishedMsg;
struct personaPageSavedMsg;

// The persona being edited.
struct personaDraft {
  protocol::PersonaDefinition Definition{};
  std::string ETag{};
  std::string Original{};  // the document as first written for the editor
  std::string Text{};      // the document as last read back
  std::string Path{};      // the recovery file; empty until the editor first ran
  bool Readable = false;   // the editor file was read back the last time
};

struct PersonasPageModel : chrome::PageStatus {
  terminalclient::ListView listView;
  std::shared_ptr<daemon::Connection> Conn;
  std::string Workspace;
  std::vector<protocol::PersonaMetadata> Items;
  std::optional<personaDraft> Draft;
  chrome::Confirm confirm;
  bool Global = false;
  bool Opening = false;
  bool Loaded = false;
  bool Graphemes = false;

  void SetSize(int width, int height);
  terminalui::Cmd Init() const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  // The workspace of the listed scope: empty for the global one.
  std::string scope() const { return Global ? std::string() : Workspace; }
  terminalui::Cmd loadCmd() const;
  terminalui::Cmd editorCmd() const;
  void setItems(std::vector<protocol::PersonaMetadata> items);
  // The persona under the cursor, matched back by its row key.
  const protocol::PersonaMetadata* selected() const;

 private:
  terminalui::Cmd key(const cellvane::KeyPressEvent& key);
  terminalui::Cmd draftKey(const std::string& name);
  terminalui::Cmd reload();
  terminalui::Cmd handleEditLoaded(const personaEditLoadedMsg& msg);
  terminalui::Cmd handleEditorFinished(const personaEditorFinishedMsg& msg);
  terminalui::Cmd handlePageSaved(const personaPageSavedMsg& msg);
};

PersonasPageModel NewPersonasPageModel(std::shared_ptr<daemon::Connection> conn,
                                       std::string workspace);

}  // namespace veltra::tuiintegrations
