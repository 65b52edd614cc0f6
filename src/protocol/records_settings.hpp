// Daemon settings: the settings record with its seven groups, each group's
// values and its change record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records_common.hpp"

namespace veltra::protocol {

struct SettingsGroupResources {
  ResourceValidator Capabilities{};
  ResourceValidator ExtensionSettings{};
  ResourceValidator Extensions{};
  ResourceValidator MCP{};
  ResourceValidator Models{};
  ResourceValidator Providers{};
  ResourceValidator UI{};
};
constexpr auto JsonFields(const SettingsGroupResources*) {
  using namespace json;
  return Fields("protocol.SettingsGroupResources",
                Field(&SettingsGroupResources::Capabilities, "capabilities", Required),
                Field(&SettingsGroupResources::ExtensionSettings, "extension_settings", Required),
                Field(&SettingsGroupResources::Extensions, "extensions", Required),
                Field(&SettingsGroupResources::MCP, "mcp", Required),
                Field(&SettingsGroupResources::Models, "models", Required),
                Field(&SettingsGroupResources::Providers, "providers", Required),
                Field(&SettingsGroupResources::UI, "ui", Required));
}

// The capabilities group.
struct CapabilitySettings {
  std::map<std::string, bool> Preferences{};
};
constexpr auto JsonFields(const CapabilitySettings*) {
  using namespace json;
  return Fields("protocol.CapabilitySettings",
                Field(&CapabilitySettings::Preferences, "preferences", Required));
}
VELTRA_JSON_DECLARE(CapabilitySettings)

// One row of a map setting.
struct DeclaredSettingRow {
  std::string Name{};
  std::string Unset{};
};
constexpr auto JsonFields(const DeclaredSettingRow*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingRow", Field(&DeclaredSettingRow::Name, "name", Required),
                Field(&DeclaredSettingRow::Unset, "unset", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettingRow)

// One declared setting.
struct DeclaredSetting {
  json::RawValue Default{};
  std::string Description{};
  std::string Key{};
  std::string Kind{};
  std::string Label{};
  std::optional<int64_t> Maximum{};
  std::optional<int64_t> Minimum{};
  std::vector<std::string> Options{};
  std::optional<std::string> OptionsFrom{};
  std::vector<DeclaredSettingRow> Rows{};
  json::RawValue Value{};
};
constexpr auto JsonFields(const DeclaredSetting*) {
  using namespace json;
  return Fields("protocol.DeclaredSetting", Field(&DeclaredSetting::Default, "default", MayBeNull),
                Field(&DeclaredSetting::Description, "description", Required),
                Field(&DeclaredSetting::Key, "key", Required),
                Field(&DeclaredSetting::Kind, "kind", Required),
                Field(&DeclaredSetting::Label, "label", Required),
                Field(&DeclaredSetting::Maximum, "maximum", MayBeNull),
                Field(&DeclaredSetting::Minimum, "minimum", MayBeNull),
                Field(&DeclaredSetting::Options, "options", MayBeNull),
                Field(&DeclaredSetting::OptionsFrom, "options_from", MayBeNull),
                Field(&DeclaredSetting::Rows, "rows", MayBeNull),
                Field(&DeclaredSetting::Value, "value", MayBeNull));
}
VELTRA_JSON_DECLARE(DeclaredSetting)

// One section of declared settings.
struct DeclaredSettingsSection {
  std::string Category{};
  std::string Description{};
  std::vector<DeclaredSetting> Fields{};
  std::string Label{};
  std::string Name{};
  std::optional<std::string> Problem{};
};
constexpr auto JsonFields(const DeclaredSettingsSection*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingsSection",
                Field(&DeclaredSettingsSection::Category, "category", Required),
                Field(&DeclaredSettingsSection::Description, "description", Required),
                Field(&DeclaredSettingsSection::Fields, "fields", Required),
                Field(&DeclaredSettingsSection::Label, "label", Required),
                Field(&DeclaredSettingsSection::Name, "name", Required),
                Field(&DeclaredSettingsSection::Problem, "problem", MayBeNull));
}
VELTRA_JSON_DECLARE(DeclaredSettingsSection)

// The extension_settings group (also the reply of GET /settings/extension_settings).
struct DeclaredSettings {
  std::vector<DeclaredSettingsSection> Sections{};
};
constexpr auto JsonFields(const DeclaredSettings*) {
  using namespace json;
  return Fields("protocol.DeclaredSettings",
                Field(&DeclaredSettings::Sections, "sections", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettings)

// The extensions group.
struct ExtensionSettings {
  std::map<std::string, bool> Defaults{};
};
constexpr auto JsonFields(const ExtensionSettings*) {
  using namespace json;
  return Fields("protocol.ExtensionSettings",
                Field(&ExtensionSettings::Defaults, "defaults", Required));
}
VELTRA_JSON_DECLARE(ExtensionSettings)

// The sign-in state of an MCP server.
struct MCPAuth {
  std::optional<std::string> Account{};
  std::optional<std::string> Client{};
  std::optional<std::string> ExpiresAt{};
  std::optional<std::string> Reason{};
  std::optional<std::string> Scope{};
  std::string State{};
  std::optional<std::string> StepUp{};
};
constexpr auto JsonFields(const MCPAuth*) {
  using namespace json;
  return Fields(
      "protocol.MCPAuth", Field(&MCPAuth::Account, "account", MayBeNull),
      Field(&MCPAuth::Client, "client", MayBeNull),
      Field(&MCPAuth::ExpiresAt, "expires_at", MayBeNull),
      Field(&MCPAuth::Reason, "reason", MayBeNull), Field(&MCPAuth::Scope, "scope", MayBeNull),
      Field(&MCPAuth::State, "state", Required), Field(&MCPAuth::StepUp, "step_up", MayBeNull));
}
VELTRA_JSON_DECLARE(MCPAuth)

// A value and its source.
struct ValueSource {
  std::string Source{};
  std::string Value{};
};
constexpr auto JsonFields(const ValueSource*) {
  using namespace json;
  return Fields("protocol.ValueSource", Field(&ValueSource::Source, "source", Required),
                Field(&ValueSource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ValueSource)

// Which secrets the daemon holds for an MCP server, without their values.
struct SecretPresence {
  bool BearerToken{};
  std::vector<std::string> Environment{};
  std::vector<std::string> Headers{};
};
constexpr auto JsonFields(const SecretPresence*) {
  using namespace json;
  return Fields("protocol.SecretPresence",
                Field(&SecretPresence::BearerToken, "bearer_token", Required),
                Field(&SecretPresence::Environment, "environment", Required),
                Field(&SecretPresence::Headers, "headers", Required));
}
VELTRA_JSON_DECLARE(SecretPresence)

// One MCP server definition.
struct MCPDefinition {
  std::vector<std::string> Arguments{};
  MCPAuth Auth{};
  std::optional<std::string> BearerTokenEnvVar{};
  int64_t CallTimeoutMs{};
  bool Channel{};
  std::optional<std::string> Command{};
  std::optional<std::string> Cwd{};
  std::vector<std::string> DisabledTools{};
  bool Enabled{};
  std::vector<std::string> EnabledTools{};
  std::map<std::string, ValueSource> Environment{};
  std::map<std::string, ValueSource> Headers{};
  bool Oauth{};
  protocol::SecretPresence SecretPresence{};
  std::optional<std::string> Socket{};
  int64_t StartupTimeoutMs{};
  std::string Transport{};
  std::optional<std::string> URL{};
};
constexpr auto JsonFields(const MCPDefinition*) {
  using namespace json;
  return Fields("protocol.MCPDefinition", Field(&MCPDefinition::Arguments, "arguments", Required),
                Field(&MCPDefinition::Auth, "auth", Required),
                Field(&MCPDefinition::BearerTokenEnvVar, "bearer_token_env_var", MayBeNull),
                Field(&MCPDefinition::CallTimeoutMs, "call_timeout_ms", Required),
                Field(&MCPDefinition::Channel, "channel", Required),
                Field(&MCPDefinition::Command, "command", MayBeNull),
                Field(&MCPDefinition::Cwd, "cwd", MayBeNull),
                Field(&MCPDefinition::DisabledTools, "disabled_tools", Required),
                Field(&MCPDefinition::Enabled, "enabled", Required),
                Field(&MCPDefinition::EnabledTools, "enabled_tools", MayBeNull),
                Field(&MCPDefinition::Environment, "environment", Required),
                Field(&MCPDefinition::Headers, "headers", Required),
                Field(&MCPDefinition::Oauth, "oauth", Required),
                Field(&MCPDefinition::SecretPresence, "secret_presence", Required),
                Field(&MCPDefinition::Socket, "socket", MayBeNull),
                Field(&MCPDefinition::StartupTimeoutMs, "startup_timeout_ms", Required),
                Field(&MCPDefinition::Transport, "transport", Required),
                Field(&MCPDefinition::URL, "url", MayBeNull));
}
VELTRA_JSON_DECLARE(MCPDefinition)

// The mcp group.
struct MCPSettings {
  std::map<std::string, MCPDefinition> Definitions{};
};
constexpr auto JsonFields(const MCPSettings*) {
  using namespace json;
  return Fields("protocol.MCPSettings", Field(&MCPSettings::Definitions, "definitions", Required));
}
VELTRA_JSON_DECLARE(MCPSettings)

// The assumed lifetime of a provider's prompt cache (ttl_seconds), for one model or for all models
// of the provider, and where it comes from.
struct CachePrior {
  std::optional<std::string> Model{};
  std::string Provider{};
  std::string Source{};
  std::optional<int64_t> TTLSeconds{};
};
constexpr auto JsonFields(const CachePrior*) {
  using namespace json;
  return Fields("protocol.CachePrior", Field(&CachePrior::Model, "model", MayBeNull),
                Field(&CachePrior::Provider, "provider", Required),
                Field(&CachePrior::Source, "source", Required),
                Field(&CachePrior::TTLSeconds, "ttl_seconds", MayBeNull));
}
VELTRA_JSON_DECLARE(CachePrior)

// The models group.
struct ModelSettings {
  std::vector<CachePrior> CacheTTLPriors{};
  std::map<std::string, int64_t> CompactAt{};
  std::map<std::string, bool> RaisedCaps{};
};
constexpr auto JsonFields(const ModelSettings*) {
  using namespace json;
  return Fields("protocol.ModelSettings",
                Field(&ModelSettings::CacheTTLPriors, "cache_ttl_priors", Required),
                Field(&ModelSettings::CompactAt, "compact_at", MayBeAbsent | OmitEmpty),
                Field(&ModelSettings::RaisedCaps, "raised_caps", Required));
}
VELTRA_JSON_DECLARE(ModelSettings)

// One provider profile.
struct ProviderProfile {
  std::optional<std::string> AccountID{};
  std::vector<std::string> AccountIDs{};
  std::optional<std::string> API{};
  std::optional<std::string> Effort{};
  std::optional<std::string> Endpoint{};
  std::string Extension{};
  bool HasKey{};
  std::optional<int64_t> ImageEdge{};
  std::optional<std::string> Location{};
  std::string Model{};
  std::optional<std::string> Project{};
  std::string Protocol{};
  std::string Rotation{};
};
constexpr auto JsonFields(const ProviderProfile*) {
  using namespace json;
  return Fields("protocol.ProviderProfile",
                Field(&ProviderProfile::AccountID, "account_id", MayBeNull),
                Field(&ProviderProfile::AccountIDs, "account_ids", MayBeNull),
                Field(&ProviderProfile::API, "api", AbsentOrNull | OmitEmpty),
                Field(&ProviderProfile::Effort, "effort", MayBeNull),
                Field(&ProviderProfile::Endpoint, "endpoint", MayBeNull),
                Field(&ProviderProfile::Extension, "extension", Required),
                Field(&ProviderProfile::HasKey, "has_key", Required),
                Field(&ProviderProfile::ImageEdge, "image_edge", MayBeNull),
                Field(&ProviderProfile::Location, "location", MayBeNull),
                Field(&ProviderProfile::Model, "model", Required),
                Field(&ProviderProfile::Project, "project", MayBeNull),
                Field(&ProviderProfile::Protocol, "protocol", Required),
                Field(&ProviderProfile::Rotation, "rotation", Required));
}
VELTRA_JSON_DECLARE(ProviderProfile)

// The providers group.
struct ProviderSettings {
  std::optional<std::string> DefaultProfile{};
  std::map<std::string, ProviderProfile> Profiles{};
};
constexpr auto JsonFields(const ProviderSettings*) {
  using namespace json;
  return Fields("protocol.ProviderSettings",
                Field(&ProviderSettings::DefaultProfile, "default_profile", MayBeNull),
                Field(&ProviderSettings::Profiles, "profiles", Required));
}
VELTRA_JSON_DECLARE(ProviderSettings)

// The ui group, shared by all clients.
struct UISettings {
  std::optional<std::string> AssistantName{};
  std::vector<std::string> DismissedNotices{};
  std::vector<std::string> ProxyAllow{};
  bool Thinking{};
  bool Tools{};
  std::vector<std::string> WebAllow{};
};
constexpr auto JsonFields(const UISettings*) {
  using namespace json;
  return Fields("protocol.UISettings",
                Field(&UISettings::AssistantName, "assistant_name", MayBeAbsent | OmitEmpty),
                Field(&UISettings::DismissedNotices, "dismissed_notices", Required),
                Field(&UISettings::ProxyAllow, "proxy_allow", MayBeAbsent | OmitEmpty),
                Field(&UISettings::Thinking, "thinking", Required),
                Field(&UISettings::Tools, "tools", Required),
                Field(&UISettings::WebAllow, "web_allow", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(UISettings)

// The reply of GET /settings.
struct Settings {
  CapabilitySettings Capabilities{};
  DeclaredSettings ExtensionSettings{};
  protocol::ExtensionSettings Extensions{};
  SettingsGroupResources GroupResources{};
  MCPSettings MCP{};
  ModelSettings Models{};
  ProviderSettings Providers{};
  UISettings UI{};
};
constexpr auto JsonFields(const Settings*) {
  using namespace json;
  return Fields(
      "protocol.Settings", Field(&Settings::Capabilities, "capabilities", Required),
      Field(&Settings::ExtensionSettings, "extension_settings", Required),
      Field(&Settings::Extensions, "extensions", Required),
      Field(&Settings::GroupResources, "group_resources", Required),
      Field(&Settings::MCP, "mcp", Required), Field(&Settings::Models, "models", Required),
      Field(&Settings::Providers, "providers", Required), Field(&Settings::UI, "ui", Required));
}
VELTRA_JSON_DECLARE(Settings)

// How a settings change is applied.
struct SettingsApplication {
  std::optional<std::string> ActiveServiceRevision{};
  bool CompositionChanged{};
  std::string DesiredRevision{};
  std::string Validation{};
  std::vector<SafeReason> Warnings{};
};
constexpr auto JsonFields(const SettingsApplication*) {
  using namespace json;
  return Fields(
      "protocol.SettingsApplication",
      Field(&SettingsApplication::ActiveServiceRevision, "active_service_revision", MayBeNull),
      Field(&SettingsApplication::CompositionChanged, "composition_changed", Required),
      Field(&SettingsApplication::DesiredRevision, "desired_revision", Required),
      Field(&SettingsApplication::Validation, "validation", Required),
      Field(&SettingsApplication::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(SettingsApplication)

// The capabilities group as a resource.
struct CapabilitySettingsResource {
  std::string ETag{};
  std::string URL{};
  CapabilitySettings Value{};
};
constexpr auto JsonFields(const CapabilitySettingsResource*) {
  using namespace json;
  return Fields("protocol.CapabilitySettingsResource",
                Field(&CapabilitySettingsResource::ETag, "etag", Required),
                Field(&CapabilitySettingsResource::URL, "url", Required),
                Field(&CapabilitySettingsResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(CapabilitySettingsResource)

// The reply of PATCH /settings/capabilities.
struct CapabilitySettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  CapabilitySettingsResource Resource{};
};
constexpr auto JsonFields(const CapabilitySettingsChange*) {
  using namespace json;
  return Fields("protocol.CapabilitySettingsChange",
                Field(&CapabilitySettingsChange::Application, "application", Required),
                Field(&CapabilitySettingsChange::Group, "group", Required),
                Field(&CapabilitySettingsChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(CapabilitySettingsChange)

// The extension_settings group as a resource.
struct DeclaredSettingsResource {
  std::string ETag{};
  std::string URL{};
  DeclaredSettings Value{};
};
constexpr auto JsonFields(const DeclaredSettingsResource*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingsResource",
                Field(&DeclaredSettingsResource::ETag, "etag", Required),
                Field(&DeclaredSettingsResource::URL, "url", Required),
                Field(&DeclaredSettingsResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettingsResource)

// The reply of PATCH /settings/extension_settings.
struct DeclaredSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  DeclaredSettingsResource Resource{};
};
constexpr auto JsonFields(const DeclaredSettingsChange*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingsChange",
                Field(&DeclaredSettingsChange::Application, "application", Required),
                Field(&DeclaredSettingsChange::Group, "group", Required),
                Field(&DeclaredSettingsChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettingsChange)

// The extensions group as a resource.
struct ExtensionSettingsResource {
  std::string ETag{};
  std::string URL{};
  ExtensionSettings Value{};
};
constexpr auto JsonFields(const ExtensionSettingsResource*) {
  using namespace json;
  return Fields("protocol.ExtensionSettingsResource",
                Field(&ExtensionSettingsResource::ETag, "etag", Required),
                Field(&ExtensionSettingsResource::URL, "url", Required),
                Field(&ExtensionSettingsResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ExtensionSettingsResource)

// The reply of PATCH /settings/extensions.
struct ExtensionSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  ExtensionSettingsResource Resource{};
};
constexpr auto JsonFields(const ExtensionSettingsChange*) {
  using namespace json;
  return Fields("protocol.ExtensionSettingsChange",
                Field(&ExtensionSettingsChange::Application, "application", Required),
                Field(&ExtensionSettingsChange::Group, "group", Required),
                Field(&ExtensionSettingsChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ExtensionSettingsChange)

// The mcp group as a resource.
struct MCPSettingsResource {
  std::string ETag{};
  std::string URL{};
  MCPSettings Value{};
};
constexpr auto JsonFields(const MCPSettingsResource*) {
  using namespace json;
  return Fields("protocol.MCPSettingsResource", Field(&MCPSettingsResource::ETag, "etag", Required),
                Field(&MCPSettingsResource::URL, "url", Required),
                Field(&MCPSettingsResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(MCPSettingsResource)

// The reply of PATCH /settings/mcp.
struct MCPSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  MCPSettingsResource Resource{};
};
constexpr auto JsonFields(const MCPSettingsChange*) {
  using namespace json;
  return Fields("protocol.MCPSettingsChange",
                Field(&MCPSettingsChange::Application, "application", Required),
                Field(&MCPSettingsChange::Group, "group", Required),
                Field(&MCPSettingsChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(MCPSettingsChange)

// The models group as a resource.
struct ModelSettingsResource {
  std::string ETag{};
  std::string URL{};
  ModelSettings Value{};
};
constexpr auto JsonFields(const ModelSettingsResource*) {
  using namespace json;
  return Fields("protocol.ModelSettingsResource",
                Field(&ModelSettingsResource::ETag, "etag", Required),
                Field(&ModelSettingsResource::URL, "url", Required),
                Field(&ModelSettingsResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ModelSettingsResource)

// The reply of PATCH /settings/models.
struct ModelSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  ModelSettingsResource Resource{};
};
constexpr auto JsonFields(const ModelSettingsChange*) {
  using namespace json;
  return Fields("protocol.ModelSettingsChange",
                Field(&ModelSettingsChange::Application, "application", Required),
                Field(&ModelSettingsChange::Group, "group", Required),
                Field(&ModelSettingsChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ModelSettingsChange)

// The providers group as a resource.
struct ProviderSettingsResource {
  std::string ETag{};
  std::string URL{};
  ProviderSettings Value{};
};
constexpr auto JsonFields(const ProviderSettingsResource*) {
  using namespace json;
  return Fields("protocol.ProviderSettingsResource",
                Field(&ProviderSettingsResource::ETag, "etag", Required),
                Field(&ProviderSettingsResource::URL, "url", Required),
                Field(&ProviderSettingsResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ProviderSettingsResource)

// The reply of PATCH /settings/providers.
struct ProviderSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  ProviderSettingsResource Resource{};
};
constexpr auto JsonFields(const ProviderSettingsChange*) {
  using namespace json;
  return Fields("protocol.ProviderSettingsChange",
                Field(&ProviderSettingsChange::Application, "application", Required),
                Field(&ProviderSettingsChange::Group, "group", Required),
                Field(&ProviderSettingsChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ProviderSettingsChange)

// The ui group as a resource.
struct UISettingsResource {
  std::string ETag{};
  std::string URL{};
  UISettings Value{};
};
constexpr auto JsonFields(const UISettingsResource*) {
  using namespace json;
  return Fields("protocol.UISettingsResource", Field(&UISettingsResource::ETag, "etag", Required),
                Field(&UISettingsResource::URL, "url", Required),
                Field(&UISettingsResource::Value, "value", Required));
}
VELTRA_JSON_DECLARE(UISettingsResource)

// The reply of PATCH /settings/ui.
struct UISettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  UISettingsResource Resource{};
};
constexpr auto JsonFields(const UISettingsChange*) {
  using namespace json;
  return Fields("protocol.UISettingsChange",
                Field(&UISettingsChange::Application, "application", Required),
                Field(&UISettingsChange::Group, "group", Required),
                Field(&UISettingsChange::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(UISettingsChange)

}  // namespace veltra::protocol
