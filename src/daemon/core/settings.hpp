// The daemon's shared settings: seven groups, each its own resource with its
// own ETag. GetSettings reads them all at once and keeps, beside the values,
// the ETag each group was read with, so that a later change can be sent
// against exactly that version and a change based on a stale read is refused
// by the daemon instead of overwriting someone else's.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::protocol {
struct UIPreferencesPatch;  // protocol/patches.hpp
}  // namespace veltra::protocol

namespace veltra::daemon {

// The keys of the seven groups, as in Settings::ETags and the change paths
// (/settings/<key>).
inline constexpr std::string_view SettingsGroupProviders = "providers";
inline constexpr std::string_view SettingsGroupMCP = "mcp";
inline constexpr std::string_view SettingsGroupExtensions = "extensions";
inline constexpr std::string_view SettingsGroupExtensionSettings = "extension_settings";
inline constexpr std::string_view SettingsGroupCapabilities = "capabilities";
inline constexpr std::string_view SettingsGroupModels = "models";
inline constexpr std::string_view SettingsGroupUI = "ui";

// The sign-in state of one MCP server. ExpiresAt is the epoch when the daemon
// gives no time or one that does not parse.
struct MCPAuth {
  std::string State;
  std::string Account;
  std::string Scope;
  std::string StepUp;
  std::string Reason;
  std::string Client;
  std::chrono::system_clock::time_point ExpiresAt{};

  // The server needs the user to sign in: its state is "needs_sign_in" or
  // "signed_out", or it asks for a step-up, whatever its state.
  bool SignInNeeded() const;

  friend bool operator==(const MCPAuth&, const MCPAuth&) = default;
};

// Which secrets the daemon holds for one MCP server: names only, never values.
struct MCPSecretNames {
  std::vector<std::string> Headers;  // header names
  std::vector<std::string> Env;      // environment variable names
  bool BearerToken = false;          // a bearer token is stored
  MCPAuth Auth;

  // Some secret is stored: a bearer token, a header or a variable.
  bool Any() const;

  friend bool operator==(const MCPSecretNames&, const MCPSecretNames&) = default;
};

// Which secrets the daemon holds, by name.
struct Credentials {
  std::map<std::string, MCPSecretNames> MCP;  // by MCP server name
  // The provider profiles for which the daemon holds a key, sorted.
  std::vector<std::string> Providers;
};

// The interface preferences. GetSettings fills the shared ones and ETag;
// Opens, Pinned, Archived and SessionETags belong to sessions and stay empty
// there.
struct UIPreferences {
  std::string AssistantName;
  std::vector<std::string> DismissedNotices;
  std::vector<std::string> WebAllow;
  std::vector<std::string> ProxyAllow;
  std::map<std::string, int64_t> Opens;  // session id to count
  std::vector<std::string> Pinned;       // session ids
  std::vector<std::string> Archived;     // session ids
  bool Thinking = false;
  bool Tools = false;
  std::string ETag;                                 // of the "ui" group
  std::map<std::string, std::string> SessionETags;  // session id to ETag
};

// The client's snapshot of GET /settings.
struct Settings {
  daemon::Credentials Credentials;
  config::Profiles Profiles;             // the providers group, with its ETag
  config::CapabilityPrefs Capabilities;  // global enablement of MCP servers
  std::map<std::string, config::MCPServer> MCP;
  UIPreferences UI;
  // The ETag of every group as read, by group key; none is empty.
  std::map<std::string, std::string> ETags;
  std::map<std::string, bool> Extensions;  // the extensions group's defaults
};

// Reads every settings group in one request ("read shared settings"). A
// reply in which a group's ETag is empty fails with the field error
// "settings group validator".
Result<Settings> GetSettings(const Context& ctx, Connection* conn);

// "this change requires the resource's observed ETag; refresh it first": a
// settings change attempted without the ETag of the group it changes.
const Error& ErrObservedETagRequired();

// What a write of a settings group or of a session's selection tells the
// user: a sentence for the notice, the daemon's warnings joined by "; " (empty
// when there are none), and the write's error, which callers look at first:
// the notice is filled also when the write failed, and left empty only when a
// change is refused before it is made into a request.
struct SettingsNotice {
  std::string Notice;
  std::string Warnings;
  Error Err;
};

}  // namespace veltra::daemon
