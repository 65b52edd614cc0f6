// The configuration page: the settings the daemon and its extensions
// declare, with the chat display and terminal display sections the client
// adds, as a filterable list with an inline edit form and an inline delete
// confirmation. Every write carries the ETag the page loaded; a write the
// daemon refuses because the settings changed elsewhere (412) reloads the
// page and keeps what the user typed in the open form.
//
//   settings::ConfigPageModel page = settings::NewConfigPageModel(conn);
//   page.destination = "all settings";       // optional, set by the opener
//   terminalui::Cmd load = page.Init();
//
// The page asks the workspace for what lies outside it through the
// messages below: ConfigPageDoneMsg when the user leaves, openToolAccountMsg
// for an extension's tool account.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/extension_settings.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/confirm.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/client/list_view.hpp"
#include "tui/settings/config.hpp"
#include "tui/shared/terminal_prefs.hpp"

namespace veltra::settings {

// The user left the configuration page.
struct ConfigPageDoneMsg {};
// The account row of an extension pane: open the tool account of Owner.
struct openToolAccountMsg {
  std::string Owner;
};

struct configLoadedMsg {
  daemon::UIPreferences UI;
  Error Err;
  daemon::ExtensionSettings Settings;
  int64_t Gen = 0;
};

struct configSavedMsg {
  std::optional<daemon::UIPreferences> UI;
  Error Err;
  std::optional<tuishared::TerminalPrefs> Prefs;
  daemon::ExtensionSettings Settings;
  int64_t Gen = 0;
};

// The names of the two sections the client adds itself.
inline constexpr std::string_view kChatSection = "/settings/ui";
inline constexpr std::string_view kTerminalSection = "tui.json";
inline constexpr std::string_view kConflictNotice =
    "These settings changed elsewhere. Review them before saving again.";

struct ConfigPageModel : chrome::PageStatus {
  terminalclient::ListView listView;
  // The message that opens the pane's own screen; empty when it has none.
  terminalui::Msg serviceScreen;
  daemon::UIPreferences UI;
  std::shared_ptr<daemon::Connection> Conn;
  std::optional<configForm> Form;
  std::string destination;  // "", "all settings", "chat display" or "terminal display"
  std::string paneOwner;
  std::string paneLabel;
  std::vector<daemon::ExtensionSettingsSection> Sections;
  std::string ETag;
  std::map<std::string, configPlace> places;
  chrome::Confirm confirm;
  bool hasAccount = false;
  bool noticeWarns = false;

  void SetSize(int width, int height);
  terminalui::Cmd Init() const;
  terminalui::Cmd Update(const terminalui::Msg& msg);
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;

  // The place under the cursor; null on no row or a row that is not a place.
  const configPlace* selected() const;
  // Takes sections and their ETag, keeping keep (or the row under the
  // cursor) selected.
  void adopt(std::vector<daemon::ExtensionSettingsSection> sections, std::string etag,
             std::string keep);
  terminalui::Cmd loadCmd() const;
  terminalui::Cmd save(std::string section, std::string key, std::optional<std::string> body);

 private:
  terminalui::Cmd handle(const terminalui::Msg& msg);
  terminalui::Cmd listKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd horizontalKey(const cellvane::KeyPressEvent& key, int step);
  terminalui::Cmd confirmKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd formKey(const cellvane::KeyPressEvent& key);
  terminalui::Cmd openSelected();
  terminalui::Cmd toggleBoolean(const configPlace& place);
  terminalui::Cmd pick(const configPlace& place, int step);
  terminalui::Cmd onLoaded(const configLoadedMsg& msg);
  terminalui::Cmd onSaved(const configSavedMsg& msg);
  std::string footer(const chrome::FooterRenderer& render, int width) const;
  bool pane() const { return !paneOwner.empty(); }
};

ConfigPageModel NewConfigPageModel(std::shared_ptr<daemon::Connection> conn);

// The chat display section built from the interface preferences.
daemon::ExtensionSettingsSection chatSection(const daemon::UIPreferences& ui);
// The place name of a section: "chat display", "terminal display" or "all
// settings".
std::string sectionPlace(std::string_view name);

}  // namespace veltra::settings
