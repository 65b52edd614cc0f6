// The settings index's side of the workspace: opening the index, loading its
// extension panes, and opening the destination the user chose.
#include <cstdint>
#include <utility>

#include "daemon/core/server_extensions.hpp"
#include "daemon/settings/accounts.hpp"
#include "daemon/settings/extension_settings.hpp"
#include "platform/context.hpp"
#include "tui/workspace/detail/messages.hpp"
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

namespace {

constexpr std::string_view kPanePrefix = "extension/";

// The extensions whose pane opens a page of their own while a session is
// active.
const settings::paneTable& paneTable() {
  static const settings::paneTable table{
      {"mcp",
       {"MCP servers", "tool servers available to sessions", ChatOpenCapabilityPageMsg{"mcp"}}},
      {"discord",
       {"Discord", "connect Discord channels and direct messages to a session",
        ChatOpenDiscordPageMsg{}}},
      {"webhooks", {"webhooks", "wake sessions with signed events", ChatOpenWebhooksPageMsg{}}},
      {"web-search",
       {"web search", "choose which services search and in what order",
        ChatOpenPageMsg{"/web-search"}}},
  };
  return table;
}

}  // namespace

terminalui::Cmd Workspace::openSettings() {
  // Opened again from the index itself, closing must still leave it.
  if (State != terminalclient::Route::SettingsIndex) settingsReturn = State;
  SettingsIndex = settings::newSettingsIndex(sessionActive());
  SettingsIndex.SetSize(Width, Height);
  State = terminalclient::Route::SettingsIndex;
  settingsPath = {terminalclient::Route::SettingsIndex};
  return loadSettingsPanes();
}

terminalui::Cmd Workspace::loadSettingsPanes() {
  if (!Conn) return {};
  const int64_t gen = NextGeneration();
  SettingsIndex.ExpectPanes(gen);
  return [conn = Conn, gen, session = sessionActive()]() -> terminalui::Msg {
    settings::settingsPanesMsg reply;
    reply.gen = gen;
    const Context ctx = Context::Background();
    auto extensions = daemon::GlobalExtensions(ctx, conn.get());
    if (!extensions.ok()) {
      reply.err = extensions.error();
      return reply;
    }
    auto sections = daemon::GetExtensionSettings(ctx, conn.get());
    if (!sections.ok()) {
      reply.err = sections.error();
      return reply;
    }
    auto signIns = daemon::SignInList(ctx, conn.get());
    daemon::SignIns found;
    if (signIns.ok()) {
      found = std::move(*signIns);
    } else {
      reply.err = signIns.error();
    }
    // No login-page namer is handed in: a service pane is named by the
    // sign-in's label, else its identifier.
    reply.panes = settings::extensionPanes(*extensions, sections->Sections, session, found.Logins,
                                           found.Accounts, paneTable(), {});
    return reply;
  };
}

void Workspace::handleSettingsPanesMsg(const settingsPanesMsg& msg) {
  SettingsIndex.TakePanes(msg, sessionActive());
}

terminalui::Cmd Workspace::openSettingsDestination(const std::string& name) {
  const bool pane = name.starts_with(kPanePrefix);
  const bool onIndex = State == terminalclient::Route::SettingsIndex;
  const bool onPicker = State == terminalclient::Route::ExtensionPicker && extensionPickerFromIndex;
  if (!onIndex && !(onPicker && pane)) return {};
  if (name == "providers") {
    // The accounts page without its tool sign-ins, its path under the
    // settings.
    terminalui::Cmd cmd = openLogin("");
    Login.ShowProviders();
    return cmd;
  }
  if (name == "extensions") {
    SettingsIndex.ToggleDirectory(sessionActive());
    return {};
  }
  if (name == "all settings" || name == "chat display" || name == "terminal display") {
    terminalui::Cmd cmd = openConfigPage();
    ConfigPage.destination = name;
    return cmd;
  }
  if (name == "tool sign-ins") return {};
  if (name == "manage extensions") return Receive(ChatOpenExtensionPickerMsg{}).Cmd;
  if (!pane) return {};
  const settings::settingsPane* found = SettingsIndex.paneFor(name.substr(kPanePrefix.size()));
  if (!found) return {};
  const settings::settingsPane p = *found;
  if (p.hasAccount && !p.hasFields && !p.screen) return openToolAccount(p.owner);
  if (!p.hasFields && !p.hasAccount) {
    if (!p.screen) return {};
    return Receive(p.screen).Cmd;
  }
  // The page's load reads these fields only when its reply arrives.
  terminalui::Cmd cmd = openConfigPage();
  ConfigPage.destination = "all settings";
  ConfigPage.paneOwner = p.owner;
  ConfigPage.paneLabel = p.label;
  ConfigPage.hasAccount = p.hasAccount;
  ConfigPage.serviceScreen = p.screen;
  return cmd;
}

terminalui::Cmd Workspace::openToolAccount(const std::string& owner) {
  // The accounts page on the tool sign-ins of this one service.
  terminalui::Cmd cmd = openLogin("");
  Login.ShowToolSignIns(owner);
  return cmd;
}

}  // namespace veltra::workspace
