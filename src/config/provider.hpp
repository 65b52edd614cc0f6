// The records the client keeps for provider profiles, MCP servers and
// capability preferences, and the checks a provider profile, a provider name
// and an API base URL pass before they are sent to the daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/fields.hpp"

namespace veltra::config {

// One provider profile as the client edits it.
struct Settings {
  std::string ProfileName;  // not serialised
  std::optional<std::string> Effort;
  std::optional<int64_t> ImageEdge;
  std::optional<std::string> AccountID;
  std::optional<std::string> Project;
  std::optional<std::string> Location;
  std::string Rotation;
  std::string Extension;
  std::string API;
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
  std::string Protocol;
  std::vector<std::string> AccountIDs;
  bool HasKey = false;

  // The settings with the model trimmed, the extension defaulted to "openai"
  // and the base URL normalised, or the first check that fails.
  Result<Settings> Validate() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

constexpr auto JsonFields(const Settings*) {
  using namespace veltra::json;
  constexpr Presence omit = MayBeAbsent | OmitEmpty;
  // clang-format off
  return Fields("config.Settings",
      Field(&Settings::Effort, "effort", omit),
      Field(&Settings::ImageEdge, "image_edge", omit),
      Field(&Settings::AccountID, "account_id", omit),
      Field(&Settings::Project, "project", omit),
      Field(&Settings::Location, "location", omit),
      Field(&Settings::Rotation, "rotation", omit),
      Field(&Settings::Extension, "extension", omit),
      Field(&Settings::API, "api", omit),
      Field(&Settings::BaseURL, "baseUrl", omit),
      Field(&Settings::APIKey, "apiKey", omit),
      Field(&Settings::Model, "model", MayBeAbsent),
      Field(&Settings::Protocol, "protocol", MayBeAbsent),
      Field(&Settings::AccountIDs, "account_ids", omit),
      Field(&Settings::HasKey, "hasKey", omit));
  // clang-format on
}

// Every provider profile, with the ETag the providers group was read with.
struct Profiles {
  std::string ETag;  // not serialised
  std::map<std::string, Settings> Providers;
  std::string Active;
};

constexpr auto JsonFields(const Profiles*) {
  using namespace veltra::json;
  // clang-format off
  return Fields("config.Profiles",
      Field(&Profiles::Providers, "providers", MayBeAbsent),
      Field(&Profiles::Active, "active", MayBeAbsent | OmitEmpty));
  // clang-format on
}

// One MCP server definition. The inner maps of Headers and Env hold the two
// entries "source" and "value".
struct MCPServer {
  std::optional<bool> Enabled;
  std::optional<bool> OAuth;
  std::map<std::string, std::map<std::string, std::string>> Headers;
  std::map<std::string, std::map<std::string, std::string>> Env;
  std::string Type;
  std::string Socket;
  bool Channel = false;
  std::string URL;
  std::string Command;
  std::string CWD;
  std::string BearerTokenEnvVar;
  std::vector<std::string> Args;
  std::vector<std::string> EnabledTools;
  std::vector<std::string> DisabledTools;
  int64_t StartupTimeoutMs = 0;
  int64_t CallTimeoutMs = 0;

  friend bool operator==(const MCPServer&, const MCPServer&) = default;
};

constexpr auto JsonFields(const MCPServer*) {
  using namespace veltra::json;
  constexpr Presence omit = MayBeAbsent | OmitEmpty;
  // clang-format off
  return Fields("config.MCPServer",
      Field(&MCPServer::Enabled, "enabled", omit),
      Field(&MCPServer::OAuth, "oauth", omit),
      Field(&MCPServer::Headers, "headers", omit),
      Field(&MCPServer::Env, "env", omit),
      Field(&MCPServer::Type, "type", MayBeAbsent),
      Field(&MCPServer::Socket, "socket", omit),
      Field(&MCPServer::Channel, "channel", omit),
      Field(&MCPServer::URL, "url", omit),
      Field(&MCPServer::Command, "command", omit),
      Field(&MCPServer::CWD, "cwd", omit),
      Field(&MCPServer::BearerTokenEnvVar, "bearerTokenEnvVar", omit),
      Field(&MCPServer::Args, "args", omit),
      Field(&MCPServer::EnabledTools, "enabledTools", omit),
      Field(&MCPServer::DisabledTools, "disabledTools", omit),
      Field(&MCPServer::StartupTimeoutMs, "startupTimeoutMs", omit),
      Field(&MCPServer::CallTimeoutMs, "callTimeoutMs", omit));
  // clang-format on
}

// Capability kind → capability name → enabled.
using CapabilityFlags =
    std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>>;

// Which capabilities are enabled, globally and per session.
struct CapabilityPrefs {
  CapabilityFlags Global;
  std::map<std::string, CapabilityFlags, std::less<>> Sessions;

  // The session's flag for kind and name, else the global one, else true.
  bool Enabled(std::string_view session, std::string_view kind, std::string_view name) const;
};

constexpr auto JsonFields(const CapabilityPrefs*) {
  using namespace veltra::json;
  // clang-format off
  return Fields("config.CapabilityPrefs",
      Field(&CapabilityPrefs::Global, "global", MayBeAbsent | OmitEmpty),
      Field(&CapabilityPrefs::Sessions, "sessions", MayBeAbsent | OmitEmpty));
  // clang-format on
}

// The name with surrounding white space removed, when it is a letter or
// digit followed by up to 63 ASCII letters, digits, ".", "_" or "-".
Result<std::string> ValidateProviderName(std::string_view name);

// An http or https URL without credentials, query or fragment, written out
// again with a lower-case scheme and without trailing "/".
Result<std::string> ValidateEndpoint(std::string_view baseURL);

}  // namespace veltra::config
