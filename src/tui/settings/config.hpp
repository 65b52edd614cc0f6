// What the configuration page is built from: the inline edit form of one
// declared setting, the texts that describe a setting's rule and values, and
// the places and list rows the page builds from the daemon's sections.
//
//   settings::configPlace place = ...;           // a row the user opened
//   settings::configForm form = settings::newConfigForm(place);
//   auto [save, cmd] = form.update(msg);
//   if (save) { auto body = form.encoded(); ... }
//
// Everything here reads only what it is given; the page model owns the
// daemon calls.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/settings/extension_settings.hpp"
#include "platform/error.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/forms.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::settings {

// The longest text a "text" setting takes, in bytes.
inline constexpr int kTextLimit = 4096;
// The number of names the rule text of a map setting states.
inline constexpr int kMapNames = 64;

// One selectable place of the configuration page: a setting's own row, one
// entry of a map or choices setting, or a map setting's add row.
struct configPlace {
  std::string entry{};  // map entry or choices row; empty for the own row and the add row
  std::string unset{};  // a choices row's text while it has no pick
  daemon::ExtensionSetting setting{};
  daemon::ExtensionSettingsSection section{};
  bool add = false;
};

// The edit form of one setting or map entry.
struct configForm : chrome::Form {
  std::string Section;  // the setting's section name
  std::string Entry;    // the map entry edited; empty for a new one and other kinds
  daemon::ExtensionSetting Setting;

  // "name" and "value" for a map setting, "value" alone otherwise.
  std::vector<std::string> fields() const;
  bool isMap() const { return Setting.Kind == "map"; }
  // Feeds one message: (the user asked to save, the input's command).
  std::pair<bool, terminalui::Cmd> update(const terminalui::Msg& msg);
  // The trimmed field texts joined with "=".
  std::string value() const;
  // The validation message; empty when the value is valid.
  std::string problem() const;
  // The JSON body to save.
  Result<std::string> encoded() const;
  // The form's rows for the width; field rows are entered in pick when set.
  std::vector<std::string> view(int width, chrome::RowPick* pick) const;
};

configForm newConfigForm(const configPlace& place);

// The map as a JSON object; nothing when it is empty or absent.
std::optional<std::string> configObject(const std::optional<std::map<std::string, std::string>>& m);

// The texts of a setting's rule and values.
std::string configRule(const daemon::ExtensionSetting& setting);
std::string configValue(const daemon::ExtensionSetting& setting, const daemon::SettingValue& value);
std::string configDefault(const daemon::ExtensionSetting& setting);
std::string configSaved(const daemon::ExtensionSetting& setting);
std::string configContext(const daemon::ExtensionSetting& setting);

// ---- places and rows ----

// The group label of a section category; an unknown category is its own.
std::string categoryLabel(std::string_view category);
// The category's position in display order; unknown categories after all.
int categoryRank(std::string_view category);

// The key the page finds a place under.
std::string placeKey(const configPlace& place);
// The setting's places in display order.
std::vector<configPlace> configPlaces(const daemon::ExtensionSettingsSection& section,
                                      const daemon::ExtensionSetting& setting);
// A choices row's options, the empty option (no pick) first.
std::vector<std::string> configOptions(const configPlace& place);

terminalclient::ListEntry placeEntry(const configPlace& place, bool pane);
terminalclient::ListEntry sectionEntry(const daemon::ExtensionSettingsSection& section);
terminalclient::ListEntry accountEntry();
terminalclient::ListEntry serviceEntry(std::string_view paneLabel);

// The styled value tag of a setting's own row.
std::string configTag(const daemon::ExtensionSetting& setting);

std::vector<std::string> settingDetails(int width, const daemon::ExtensionSettingsSection& section,
                                        const daemon::ExtensionSetting& setting);
std::vector<std::string> entryDetails(int width, const configPlace& place);
std::vector<std::string> sectionDetails(int width, const daemon::ExtensionSettingsSection& section);

// The page's one-line summary of the selected place.
std::string summary(const configPlace* place);
// The key hints of the list for the selected place (null for none) and the
// selected row's key.
std::vector<chrome::Hint> hints(const configPlace* place, std::string_view rowKey);
// Whether ctrl+x resets the place: the own row of a non-info setting with a
// saved value.
bool resettable(const configPlace* place);

// What the status line reads from.
struct configState {
  bool form = false;
  bool loading = false;
  bool saving = false;
  std::string error{};
  std::string notice{};
  bool noticeWarns = false;
  std::string destination{};
  int sections = 0;
};
// The styled status text and whether it is an alert.
std::pair<std::string, bool> status(const configState& state);

}  // namespace veltra::settings
