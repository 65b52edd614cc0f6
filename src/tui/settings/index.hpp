// The "/settings" index: one filterable list of the places where the user
// changes something (accounts, display preferences, one pane per extension
// or tool service with something to configure, the extension manager, every
// declared setting). Choosing a row hands its destination name to the
// workspace, which opens the page behind it.
//
//   settings::settingsIndex index = settings::newSettingsIndex(sessionActive);
//   index.panes = settings::extensionPanes(exts, sections, true, logins, accounts, table, name);
//   index.setDestinations(sessionActive);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/settings/accounts.hpp"
#include "daemon/settings/extension_settings.hpp"
#include "platform/error.hpp"
#include "protocol/records_common.hpp"
#include "terminalui/command.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/layout.hpp"
#include "tui/client/list_view.hpp"

namespace veltra::settings {

// ---- messages to the workspace ----
struct settingsDestination {
  std::string Text;
};
struct closeSettingsMsg {};
struct refreshSettingsPanesMsg {};
struct openSettingsMsg {};

// One extension or service pane of the index.
struct settingsPane {
  terminalui::Msg screen{};  // opens the pane's own page; empty for none
  std::string owner{};
  std::string label{};
  std::string description{};
  bool hasAccount = false;
  bool hasFields = false;
};

struct settingsPanesMsg {
  Error err{};
  std::vector<settingsPane> panes{};
  int64_t gen = 0;
};

// The pane an extension gets from the fixed table while a session is active:
// its label, description and the message that opens its page.
struct tablePane {
  std::string label;
  std::string description;
  terminalui::Msg screen;
};
using paneTable = std::map<std::string, tablePane, std::less<>>;

// The display name of a provider identifier as the login page names it;
// empty when it has none.
using providerNamer = std::function<std::string(std::string_view provider)>;

// The name of a service provider: the login page's name, then "Google
// Colab" and "Honcho", then the fallback when not empty, else the
// identifier.
std::string serviceName(std::string_view provider, std::string_view fallback,
                        const providerNamer& names);

// The sorted panes of the enabled, unquarantined extensions and of the
// service sign-ins and accounts.
std::vector<settingsPane> extensionPanes(
    const std::vector<protocol::GlobalExtension>& extensions,
    const std::vector<daemon::ExtensionSettingsSection>& sections, bool session,
    const std::vector<daemon::SignIn>& logins, const std::vector<daemon::Account>& accounts,
    const paneTable& table, const providerNamer& names);

namespace detail {
struct indexAccess;
}

struct settingsIndex {
  void SetSize(int width, int height);
  terminalui::Cmd Update(const terminalui::Msg& msg);
  std::string Keys(int width, const chrome::FooterRenderer& footer) const;
  chrome::Page PageWithFooter(const chrome::FooterRenderer& footer) const;
  chrome::Page Page() const;
  terminalui::Cmd Init() const { return {}; }
  // The pane with this owner; null for none.
  const settingsPane* paneFor(std::string_view owner) const;

  // From now on only the panes reply made under gen is taken; a load asked
  // for before it is dropped when it comes back.
  void ExpectPanes(int64_t gen);
  // The reply of a panes load: ignored unless it is the one expected; its
  // panes taken and the rows rebuilt unless it failed without any, and its
  // error, if any, shown as the index's problem.
  void TakePanes(const settingsPanesMsg& msg, bool session);
  // Between the top rows and the directory of every extension pane: the
  // filter emptied, the rows rebuilt, the cursor on the first row, or on
  // "extensions" when back at the top.
  void ToggleDirectory(bool session);

 private:
  friend struct detail::indexAccess;

  // Rebuilds the rows from inDirectory and panes, keeping the cursor's row.
  void setDestinations(bool session);
  std::vector<chrome::Hint> hints() const;

  terminalclient::ListView listView;
  std::vector<settingsPane> panes;
  std::string problem;
  int64_t generation = 0;
  int width = 0;
  bool inDirectory = false;
};

settingsIndex newSettingsIndex(bool session);

}  // namespace veltra::settings
