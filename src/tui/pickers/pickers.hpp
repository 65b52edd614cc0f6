// The model picker: the page on which the user chooses the open session's
// model from the catalogs of every provider profile, steps each candidate's
// reasoning effort, raises a model's context cap, sets its compaction
// threshold and, on request, saves the choice as the profile's defaults.
//
// The workspace builds one ModelPickerModel each time the picker opens
// (NewModelPickerModel, then SessionID and CyberAccess, SetSize and Init),
// hands it every message while it is shown, and carries out what it asks
// through the messages below: apply a selection, save a caps change, close.
// The page changes in place; its commands capture copies, never the page.
//
// The methods are split by area: model.cpp (construction, loading, keys and
// selection), search.cpp (merging catalogs, matching and ranking the rows),
// effort.cpp (effort choices, caps changes and the threshold field),
// view.cpp (drawing).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/sessions/models.hpp"
#include "pickersearch/match.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "terminalui/text_input.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"

namespace veltra::pickers {

// ---- what the picker asks of the workspace ----
// Apply this selection to the session (MakeDefault: also save it as the
// profile's defaults).
struct ModelPickerSelectMsg {
  std::string Model;
  std::string Provider;
  std::string Effort;
  std::string CyberAccess;
  bool MakeDefault = false;
};
// Save this caps change with the models settings ETag the workspace holds.
struct ModelPickerCapsMsg {
  daemon::ModelCapsRequest Caps;
  int64_t Generation = 0;
};
// Close the picker.
struct ModelPickerCancelMsg {};
// The workspace's answer to ModelPickerCapsMsg (the ETag is the workspace's
// to keep).
struct modelCapsSavedMsg {
  Error Err;
  std::string ETag;
  int64_t Generation = 0;
};

// ---- the picker's own replies ----
struct modelCatalogLoadedMsg {
  Error Err;
  std::string Profile;
  std::vector<daemon::Model> Models;
  int64_t Generation = 0;
};
struct modelWindowLoadedMsg {
  Error err;
  std::string profile;
  std::string id;
  daemon::Model model;
  int64_t generation = 0;
};

// The models of one catalog: never changed in place, replaced as a whole.
using ModelList = std::shared_ptr<const std::vector<daemon::Model>>;

// One row of the list. A typed row offers the query itself as a model
// identifier; its model holds only the ID.
struct modelRow {
  std::string profile;
  std::string cyberAccess;                     // "" or "harbor_slate"
  pickersearch::Positions hits;                // byte offsets in the display label
  std::shared_ptr<const daemon::Model> model;  // never null
  bool typed = false;

  // The row's identity across rebuilds: "typed" NUL profile for a typed
  // row, else profile NUL ID NUL cyberAccess.
  std::string key() const;
  const daemon::Model& m() const { return *model; }
};

// The models of one provider profile.
struct profileCatalog {
  std::string name;
  ModelList models;
  config::Settings settings;
  bool loading = true;
  bool failed = false;
  // What searching reads of each model on every keystroke, made once for
  // the list indexOf and the name style indexStyle: the model's fields in
  // match order (display label first, repeats left out), their bytes side
  // by side in one buffer. Model n's fields are the (offset, size) pairs
  // fieldSpans[fieldStart[n]] up to fieldStart[n + 1]; offsets rather than
  // views, so that a copied or moved catalog stays whole.
  std::string fieldBytes;
  std::vector<std::pair<uint32_t, uint32_t>> fieldSpans;
  std::vector<uint32_t> fieldStart;
  // Per model, the letters and digits its fields hold (charMask), all bits
  // when a field is not ASCII: a word with a letter or digit that none of
  // them holds matches none of them.
  std::vector<uint64_t> fieldChars;
  ModelList indexOf;
  int indexStyle = -1;
};

// The column layout of the list: name width, ladder steps (0: no ladder),
// label width (0: no labels), tag width.
struct columns {
  int name = 0;
  int steps = 0;
  int label = 0;
  int tag = 0;
};

class ModelPickerModel {
 public:
  Context readCtx;
  std::shared_ptr<const ModelPickerSelectMsg> defaultSelection;  // waits for the confirmation
  std::function<void()> cancelReads;
  std::shared_ptr<daemon::Connection> Conn;
  std::map<std::string, std::string> efforts;  // row key -> effort choice
  std::shared_ptr<const daemon::ModelCapsRequest> saving;
  std::string Profile;
  std::string Model;
  std::string Effort;
  std::string SessionID;
  std::string CyberAccess;
  std::string Error;  // the error line; empty for none
  chrome::Confirm confirm;
  std::vector<modelRow> rows;
  std::vector<profileCatalog> catalogs;
  terminalui::TextInput edit;
  terminalui::TextInput search;
  int64_t Generation = 0;
  int Width = 0;
  int Height = 0;
  int cursor = 0;
  bool editing = false;
  bool Saving = false;  // the workspace applies a selection
  bool browsing = false;
  // The click map of the last frame.
  mutable std::shared_ptr<chrome::RowPick> pick;

  // ---- lifecycle and keys (model.cpp) ----
  terminalui::Cmd Init() const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  void SetSize(int width, int height);
  // Cancels the reads and takes a new generation, so replies in flight are
  // dropped.
  void Close();
  const modelRow* highlighted() const;
  // The catalog named profile; a zero catalog when none.
  const profileCatalog& catalog(std::string_view profile) const;
  terminalui::Cmd handleKey(const cellvane::KeyPressEvent& key, bool& handled);
  terminalui::Cmd handleConfirmKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd updateSearch(const terminalui::Msg& msg);
  terminalui::Cmd selectHighlighted(bool makeDefault);
  terminalui::Cmd listCmd(const profileCatalog& c) const;
  void handleCatalogLoaded(const modelCatalogLoadedMsg& msg);
  void move(int step);

  // ---- search (search.cpp) ----
  void refilter(bool reset);

  // ---- effort and caps (effort.cpp) ----
  std::string rowProfileEffort(const modelRow& r) const;
  std::string effort(const modelRow& r) const;
  bool unsupported(const modelRow& r, std::string_view level) const;
  std::string defaultLevel(const modelRow& r) const;
  std::vector<std::string> effortLevelsFor(const modelRow& r) const;
  std::string effortDescription(const modelRow& r) const;
  std::string effortSource(const modelRow& r) const;
  bool compactable(const modelRow& r) const;
  bool stepEffort(int step);
  bool toggleEffortSource();
  terminalui::Cmd editWindow(const modelRow& r);
  terminalui::Cmd saveCaps(daemon::ModelCapsRequest caps);
  void handleCapsSaved(const modelCapsSavedMsg& msg);
  void applyCaps(const daemon::ModelCapsRequest& caps);
  terminalui::Cmd updateEdit(const cellvane::KeyPressEvent& key);
  Result<int64_t> parseWindow(const modelRow& r) const;
  terminalui::Cmd handleWindowLoaded(const modelWindowLoadedMsg& msg);

  // ---- drawing (view.cpp) ----
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  std::string selection() const;
  std::string summary(const modelRow& r) const;
  std::vector<std::string> details(int width, int height) const;
  std::vector<std::string> list(int width, int height, chrome::RowPick* pick) const;
  std::string row(bool selected, const columns& cols, const modelRow& r, int width) const;
  std::string ladder(bool selected, const columns& cols, const modelRow& r) const;
  columns layout(int width) const;
  std::string tag(const modelRow& r) const;
  std::vector<std::pair<std::string, std::string>> facts(const modelRow& r) const;
  std::string compactFact(const modelRow& r) const;
};

// A picker for the session's model, provider profile and effort over the
// client's profiles (the active one when the session names none).
ModelPickerModel NewModelPickerModel(std::shared_ptr<daemon::Connection> conn,
                                     const config::Profiles& profiles, std::string model,
                                     std::string provider, std::string effort);

// The seeds first (with the models' metadata where they have it), then the
// remaining models in their order; every identifier once, none empty.
std::vector<daemon::Model> mergeModels(const std::vector<std::string>& ids,
                                       const std::vector<daemon::Model>& models);

// Whether a model's context cap can be raised, and its window in force.
bool raisable(const daemon::Model& m);
int64_t window(const daemon::Model& m);
// The profile's stored effort; empty when unset.
std::string profileEffort(const config::Settings& settings);

// Token counts as short text: 999, 1k, 1.05m.
std::string compactTokens(int64_t count);
// Empty for 0, thousands as "128k", else the plain number.
std::string compactTokensOrEmpty(int64_t count);
// The threshold field: focused, no prompt, placeholder "100k", 10 wide.
terminalui::TextInput newWindowField();
// The row's model label, with " · Harbor Slate" for the cyber-access row.
std::string displayName(const modelRow& r);

}  // namespace veltra::pickers
