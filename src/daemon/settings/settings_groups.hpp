// The changes of the settings groups that the pages make: provider profiles,
// capability choices, the interface preferences and session visits, each
// sent against the ETag of the group (or the session configuration) it was
// read with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/settings.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::protocol {
struct UIPreferencesPatch;  // protocol/patches.hpp
}  // namespace veltra::protocol

namespace veltra::daemon {

// ---- provider profiles ------------------------------------------------------------------

// The provider profiles of a fresh settings read, with the providers group's
// ETag and the default profile.
Result<config::Profiles> ProviderProfiles(const Context& ctx, Connection* conn);
// Writes one profile under name into the providers group, changed against
// etag. The key is sent only when the profile carries one; an empty base URL
// or an absent option clears the daemon's value.
Error SaveProvider(const Context& ctx, Connection* conn, std::string_view name,
                   std::string_view etag, const config::Settings& profile);
// The same, and makes the profile the default one.
Error SaveAndSelectProvider(const Context& ctx, Connection* conn, std::string_view name,
                            std::string_view etag, const config::Settings& profile);
Error RenameProvider(const Context& ctx, Connection* conn, std::string_view oldName,
                     std::string_view newName, std::string_view etag);
// Removes the profile, against profiles.ETag; removing the default profile
// also clears the default.
Error DeleteProvider(const Context& ctx, Connection* conn, std::string_view name,
                     const config::Profiles& profiles);

// ---- capability choices ------------------------------------------------------------------

// The scope of a choice that holds for every session; any other scope means
// the session's own choice.
inline constexpr std::string_view CapabilityScopeGlobal = "global";

// One capability switched on, off or back to inherit (Value absent).
struct CapabilityChoice {
  std::string Kind;  // "mcp", "skills", "extensions" or "instructions"
  // The key the choice is stored under; the global choices of MCP servers use
  // "mcp:" and the server's name.
  std::string ID;
  std::string Scope;
  // The capabilities group's ETag for the global scope, else the session
  // configuration's.
  std::string ETag;
  std::string Revision;  // the catalog revision the choice was made against
  std::optional<bool> Value;
};

// Stores the choice: globally through the capabilities group, else in the
// session's configuration. Warnings are always empty.
SettingsNotice SetCapability(const Context& ctx, Connection* conn, std::string_view sessionID,
                             const CapabilityChoice& choice);

// ---- interface preferences ----------------------------------------------------------------

// The shared interface preferences with the ui group's ETag ("read ui
// settings").
Result<UIPreferences> GetUI(const Context& ctx, Connection* conn);
// Changes the shared preferences that patch sets (assistant name, thinking,
// tools) against patch.ETag; pin and archive are refused before sending
// (ErrSessionPreferences).
Result<UIPreferences> PatchUI(const Context& ctx, Connection* conn,
                              const protocol::UIPreferencesPatch& patch);
// Replaces the networks the web gateway allows (web_allow of the ui group,
// in the given order; none is sent as an empty list) against etag.
Error PatchWebAllow(const Context& ctx, Connection* conn, std::string_view etag,
                    const std::vector<std::string>& networks);
// The same for the networks the model proxy allows (proxy_allow).
Error PatchProxyAllow(const Context& ctx, Connection* conn, std::string_view etag,
                      const std::vector<std::string>& networks);
// Adds id to the dismissed notices, reading the group first; nothing is sent
// when it is there already. A change that meets a concurrent one (412) is
// made once more on a fresh read.
Result<UIPreferences> DismissNotice(const Context& ctx, Connection* conn, std::string_view id);
// Changes the session's own preferences that patch sets (pinned, archived)
// in its configuration, against patch.ETag or, when that is empty, the ETag
// of a fresh read of the configuration. The shared preferences are refused
// before sending (ErrSharedPreferences). The result holds the session's new
// configuration ETag and whether it is pinned and archived now.
Result<UIPreferences> PatchSessionUI(const Context& ctx, Connection* conn,
                                     std::string_view sessionID,
                                     const protocol::UIPreferencesPatch& patch);
// Counts one opening of the session ("record session visit", never sent
// again); the result's Opens holds the session's count.
Result<UIPreferences> RecordOpen(const Context& ctx, Connection* conn, std::string_view sessionID);

// "pin and archive are session preferences" (PatchUI).
const Error& ErrSessionPreferences();
// "thinking and tools are shared preferences" (PatchSessionUI).
const Error& ErrSharedPreferences();

}  // namespace veltra::daemon
