// The extension picker ("/extensions"): the active session's extensions on
// five shelves, each on or off by default for all sessions and on or off in
// this session. A change is asked for in the footer first, sent with the
// version it was read at, and a change for this session reloads the session.
//
// The workspace builds one ExtensionPickerModel each time the picker opens
// (NewExtensionPickerModel, SetSize, Init), hands it every message while it
// is shown and closes it on ExtensionPickerDoneMsg. The methods are split
// over extension.cpp (loading, keys, changes, the page) and shelves.cpp (the
// rows of the list).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/settings/extensions.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"
#include "tui/settings/scope_rows.hpp"

namespace veltra::settings {
struct settingsIndex;
}

namespace veltra::pickers {

// ---- the picker's own replies ----
struct extensionsLoadedMsg {
  Error Err;
  std::vector<daemon::ExtensionSummary> Extensions;
  int64_t Gen = 0;
};
struct extensionToggledMsg {
  Error Err;
  std::string Notice;
  std::vector<daemon::ExtensionSummary> Extensions;
  int64_t Gen = 0;
  bool Warns = false;
};

// ---- what it asks of the workspace ----
// Close the picker.
struct ExtensionPickerDoneMsg {};
// A change was saved: reload what depends on the session's extensions.
struct ExtensionPickerChangedMsg {};

// One shelf of the list.
struct extensionShelf {
  std::string key;  // the summary's Shelf value, and the list group
  std::string name;
  std::string note;
};

struct ExtensionPickerModel {
  terminalclient::ListView listView;
  chrome::PageStatus status;
  // The settings index the picker was opened from; null from the chat.
  const settings::settingsIndex* settings = nullptr;
  // The pages an extension opens from the chat ("discord", "webhooks"):
  // handed in by the workspace, which owns their messages.
  std::map<std::string, terminalui::Msg, std::less<>> chatPages;
  std::shared_ptr<daemon::Connection> Conn;
  std::string SessionID;
  std::vector<daemon::ExtensionSummary> Extensions;
  // A copy of Extensions shared by the rows' detail panes.
  std::shared_ptr<const std::vector<daemon::ExtensionSummary>> listed;
  chrome::Confirm confirm;
  bool noticeWarns = false;
  bool providersOpen = false;
  bool builtinsOpen = false;

  void SetSize(int width, int height);
  bool Confirming() const { return confirm.Asking(); }
  terminalui::Cmd Init() const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page Page() const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  // ---- internals (extension.cpp) ----
  const daemon::ExtensionSummary* current() const;
  const daemon::ExtensionSummary* named(std::string_view name) const;
  void askToggle(std::string_view scope);
  terminalui::Cmd save();
  terminalui::Cmd handleKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd handleToggled(const extensionToggledMsg& msg);
  terminalui::Cmd handleLoaded(const extensionsLoadedMsg& msg);
  terminalui::Cmd updateFilter(const terminalui::Msg& msg);
  terminalui::Cmd reload();
  std::vector<std::string> extensionDetails(std::string_view scope, int width,
                                            const daemon::ExtensionSummary& e) const;
  std::optional<std::pair<std::string, terminalui::Msg>> settingsAction(
      const daemon::ExtensionSummary& e) const;
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  void setExtensions(std::vector<daemon::ExtensionSummary> list);

  // ---- the shelves (shelves.cpp) ----
  void rebuildShelves();
  std::vector<daemon::ExtensionSummary> shelfItems(std::string_view key) const;
  terminalclient::ListEntry foldableShelfEntry(const extensionShelf& shelf,
                                               const std::vector<daemon::ExtensionSummary>& items,
                                               bool open, bool filtering) const;
  terminalclient::ListEntry extensionEntry(const daemon::ExtensionSummary& e) const;
};

// A picker of the session's extensions on conn (which may be absent: every
// call then answers "daemon connection unavailable"), loading.
ExtensionPickerModel NewExtensionPickerModel(std::shared_ptr<daemon::Connection> conn,
                                             std::string sessionID);

// The list read, and a change followed by the list read afresh (and, for
// this session, its reload); both run on a context the page does not cancel.
terminalui::Cmd loadExtensionsCmd(std::shared_ptr<daemon::Connection> conn, int64_t gen,
                                  std::string sessionID);
terminalui::Cmd changeExtensionCmd(std::shared_ptr<daemon::Connection> conn, int64_t gen,
                                   std::string name, std::string scope, std::string etag,
                                   std::optional<bool> enabled, std::string sessionID);

// ---- what the capability pages share ----
// The name shown for an extension.
std::string extensionTitle(const daemon::ExtensionSummary& e);
// "context", "tools (…)", "python modules (…)", where present.
std::vector<std::string> extensionCapabilities(const daemon::ExtensionSummary& e);
// The level rows live with the capability pages, which draw them too.
using settings::daggerLegend;
using settings::onOff;
using settings::scopeRows;
using settings::stateLead;
std::string joinOr(const std::vector<std::string>& items, std::string_view separator,
                   std::string_view fallback);
// A memory strategy: on the memory shelf and not "notes"; one at a time.
bool memoryStrategy(const daemon::ExtensionSummary& e);

// ---- shelf drawing (shelves.cpp) ----
std::string shelfGroupTitle(std::string_view group, int width);
// One line of exactly width cells (from 22 on) in four columns: label and
// note, global value, session value.
std::string shelfColumns(std::string_view label, std::string_view note, std::string_view global,
                         std::string_view session, int width, bool heading);
// "●" in the success style or "○" in the hint style.
std::string memoryDot(bool on);

}  // namespace veltra::pickers
