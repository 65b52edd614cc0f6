// Merge-patch bodies of the daemon API: every change a client makes to a
// daemon resource (session configuration, settings groups, accounts, sign-in
// answers, Discord bots, webhooks and their permissions, pairing addresses).
//
// A member left out of the body leaves the daemon's value as it is, null
// clears it, any other value replaces it. The three states are carried by the
// field types of the codec:
//   json::PatchField<T>          absent (the default) or set with SetPatch;
//                                never null.
//   json::NullablePatchField<T>  absent, null or set, with SetNullablePatch
//                                (nullopt gives null).
//   a plain member               written in every encoding.
// Members are written in ascending byte order of their keys, map entries
// likewise (std::map), compactly; a record with nothing to write is {}.
// json::Encode(patch) gives the body; EncodePatch is the same under a name
// that says what it is for.
//
// Missing lists and maps. A std::vector or std::map is never "missing": a
// PatchField over one always holds an existing (possibly empty) container and
// writes [] or {} for an empty one. To clear a value, use a nullable member;
// to write an empty one, set an empty container. A present PatchField whose
// value would encode as null fails the encoding with "nonnullable patch field
// cannot be null"; with these records that can only come from a custom type.
// The one always-written map whose missing state means something on the wire
// is CapabilitySettingsPatch::Choices: it is a std::optional, and nullopt (the
// default) is written as "choices":null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/codec.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_settings.hpp"

namespace veltra::protocol {

using json::NullablePatchField;
using json::PatchField;
using json::SetNullablePatch;
using json::SetPatch;

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.
// Presence marks matter only for reading a patch (the test daemon does):
// always-written members are required, patch fields may be absent.

// PATCH /auth/accounts/{account_id}: rename an account. The label is always
// written, also when empty.
struct AccountPatch {
  std::string Label{};
};
template <typename R = AccountPatch>
constexpr auto JsonFields(const AccountPatch*) {
  using namespace json;
  return SortedFields("protocol.AccountPatch", Field(&R::Label, "label", Required));
}
VELTRA_JSON_DECLARE(AccountPatch)

// PATCH /settings/capabilities: global capability choices made against one
// catalog revision. All three members are always written; a choice without a
// value removes the global choice, and a missing Choices map is written as
// null.
struct CapabilitySettingsPatch {
  std::string CatalogRevision{};
  std::string CatalogSessionID{};
  std::optional<std::map<std::string, std::optional<bool>>> Choices{};
};
template <typename R = CapabilitySettingsPatch>
constexpr auto JsonFields(const CapabilitySettingsPatch*) {
  using namespace json;
  return SortedFields("protocol.CapabilitySettingsPatch",
                      Field(&R::CatalogRevision, "catalog_revision", Required),
                      Field(&R::CatalogSessionID, "catalog_session_id", Required),
                      Field(&R::Choices, "choices", MayBeNull));
}
VELTRA_JSON_DECLARE(CapabilitySettingsPatch)

// PATCH /settings/extension_settings: values of the settings that extensions
// declare, by section and then setting key. Each value is raw JSON written as
// it stands (JSON null removes the saved value; an empty RawValue is written
// as null); text that is not one valid JSON value fails the encoding.
struct DeclaredSettingsPatch {
  std::map<std::string, std::map<std::string, json::RawValue>> Values{};
};
template <typename R = DeclaredSettingsPatch>
constexpr auto JsonFields(const DeclaredSettingsPatch*) {
  using namespace json;
  return SortedFields("protocol.DeclaredSettingsPatch", Field(&R::Values, "values", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettingsPatch)

// PATCH /extensions/discord/bots/{bot_id}.
struct DiscordBotPatch {
  PatchField<bool> Enabled{};
  PatchField<std::string> Name{};
  PatchField<std::string> OwnerID{};
  PatchField<std::string> Token{};
};
template <typename R = DiscordBotPatch>
constexpr auto JsonFields(const DiscordBotPatch*) {
  using namespace json;
  return SortedFields("protocol.DiscordBotPatch", Field(&R::Enabled, "enabled", MayBeAbsent),
                      Field(&R::Name, "name", MayBeAbsent),
                      Field(&R::OwnerID, "owner_id", MayBeAbsent),
                      Field(&R::Token, "token", MayBeAbsent));
}
VELTRA_JSON_DECLARE(DiscordBotPatch)

// PATCH /settings/extensions: global extension defaults; an entry without a
// value removes that default.
struct ExtensionSettingsPatch {
  PatchField<std::map<std::string, std::optional<bool>>> Defaults{};
};
template <typename R = ExtensionSettingsPatch>
constexpr auto JsonFields(const ExtensionSettingsPatch*) {
  using namespace json;
  return SortedFields("protocol.ExtensionSettingsPatch",
                      Field(&R::Defaults, "defaults", MayBeAbsent));
}
VELTRA_JSON_DECLARE(ExtensionSettingsPatch)

// PATCH /extensions/webhooks/hooks/{hook_id}.
struct HookPatch {
  PatchField<bool> Enabled{};
  PatchField<std::string> Name{};
  PatchField<std::string> SignatureHeader{};
  PatchField<std::string> SignaturePrefix{};
};
template <typename R = HookPatch>
constexpr auto JsonFields(const HookPatch*) {
  using namespace json;
  return SortedFields("protocol.HookPatch", Field(&R::Enabled, "enabled", MayBeAbsent),
                      Field(&R::Name, "name", MayBeAbsent),
                      Field(&R::SignatureHeader, "signature_header", MayBeAbsent),
                      Field(&R::SignaturePrefix, "signature_prefix", MayBeAbsent));
}
VELTRA_JSON_DECLARE(HookPatch)

// PATCH /extensions/webhooks/permissions/{session_id}.
struct HookPermissionPatch {
  PatchField<bool> AgentManage{};
};
template <typename R = HookPermissionPatch>
constexpr auto JsonFields(const HookPermissionPatch*) {
  using namespace json;
  return SortedFields("protocol.HookPermissionPatch",
                      Field(&R::AgentManage, "agent_manage", MayBeAbsent));
}
VELTRA_JSON_DECLARE(HookPermissionPatch)

// PATCH /auth/logins/{login_id}: the user's answer to a sign-in step.
struct LoginPatch {
  PatchField<std::string> Response{};
};
template <typename R = LoginPatch>
constexpr auto JsonFields(const LoginPatch*) {
  using namespace json;
  return SortedFields("protocol.LoginPatch", Field(&R::Response, "response", MayBeAbsent));
}
VELTRA_JSON_DECLARE(LoginPatch)

// The oauth_client of an MCP server's secrets: the client identifier is
// always written, the secret only when present.
struct MCPSecretsPatchOauthClient {
  std::string ClientID{};
  NullablePatchField<std::string> ClientSecret{};
};
template <typename R = MCPSecretsPatchOauthClient>
constexpr auto JsonFields(const MCPSecretsPatchOauthClient*) {
  using namespace json;
  return SortedFields("protocol.MCPSecretsPatchOauthClient",
                      Field(&R::ClientID, "client_id", Required),
                      Field(&R::ClientSecret, "client_secret", AbsentOrNull));
}
VELTRA_JSON_DECLARE(MCPSecretsPatchOauthClient)

// The secrets of one MCP server definition. Map entries without a value
// remove that secret; Oauth is any JSON value (an empty RawValue is null).
struct MCPSecretsPatch {
  NullablePatchField<std::string> BearerToken{};
  PatchField<std::map<std::string, std::optional<std::string>>> Environment{};
  PatchField<std::map<std::string, std::optional<std::string>>> Headers{};
  NullablePatchField<json::RawValue> Oauth{};
  NullablePatchField<MCPSecretsPatchOauthClient> OauthClient{};
};
template <typename R = MCPSecretsPatch>
constexpr auto JsonFields(const MCPSecretsPatch*) {
  using namespace json;
  return SortedFields(
      "protocol.MCPSecretsPatch", Field(&R::BearerToken, "bearer_token", AbsentOrNull),
      Field(&R::Environment, "environment", MayBeAbsent),
      Field(&R::Headers, "headers", MayBeAbsent), Field(&R::Oauth, "oauth", AbsentOrNull),
      Field(&R::OauthClient, "oauth_client", AbsentOrNull));
}
VELTRA_JSON_DECLARE(MCPSecretsPatch)

// One MCP server definition, an entry of MCPSettingsPatch::Definitions.
struct MCPDefinitionPatch {
  PatchField<std::vector<std::string>> Arguments{};
  NullablePatchField<std::string> BearerTokenEnvVar{};
  PatchField<int64_t> CallTimeoutMs{};
  PatchField<bool> Channel{};
  NullablePatchField<std::string> Command{};
  NullablePatchField<std::string> Cwd{};
  PatchField<std::vector<std::string>> DisabledTools{};
  PatchField<bool> Enabled{};
  NullablePatchField<std::vector<std::string>> EnabledTools{};
  NullablePatchField<std::map<std::string, std::optional<ValueSource>>> Environment{};
  NullablePatchField<std::map<std::string, std::optional<ValueSource>>> Headers{};
  PatchField<bool> Oauth{};
  PatchField<MCPSecretsPatch> Secrets{};
  NullablePatchField<std::string> Socket{};
  PatchField<int64_t> StartupTimeoutMs{};
  PatchField<std::string> Transport{};
  NullablePatchField<std::string> URL{};
};
template <typename R = MCPDefinitionPatch>
constexpr auto JsonFields(const MCPDefinitionPatch*) {
  using namespace json;
  return SortedFields(
      "protocol.MCPDefinitionPatch", Field(&R::Arguments, "arguments", MayBeAbsent),
      Field(&R::BearerTokenEnvVar, "bearer_token_env_var", AbsentOrNull),
      Field(&R::CallTimeoutMs, "call_timeout_ms", MayBeAbsent),
      Field(&R::Channel, "channel", MayBeAbsent), Field(&R::Command, "command", AbsentOrNull),
      Field(&R::Cwd, "cwd", AbsentOrNull), Field(&R::DisabledTools, "disabled_tools", MayBeAbsent),
      Field(&R::Enabled, "enabled", MayBeAbsent),
      Field(&R::EnabledTools, "enabled_tools", AbsentOrNull),
      Field(&R::Environment, "environment", AbsentOrNull),
      Field(&R::Headers, "headers", AbsentOrNull), Field(&R::Oauth, "oauth", MayBeAbsent),
      Field(&R::Secrets, "secrets", MayBeAbsent), Field(&R::Socket, "socket", AbsentOrNull),
      Field(&R::StartupTimeoutMs, "startup_timeout_ms", MayBeAbsent),
      Field(&R::Transport, "transport", MayBeAbsent), Field(&R::URL, "url", AbsentOrNull));
}
VELTRA_JSON_DECLARE(MCPDefinitionPatch)

// PATCH /settings/mcp: server definitions by name; an entry without a value
// removes that server.
struct MCPSettingsPatch {
  PatchField<std::map<std::string, std::optional<MCPDefinitionPatch>>> Definitions{};
  PatchField<bool> ValidateConnection{};
};
template <typename R = MCPSettingsPatch>
constexpr auto JsonFields(const MCPSettingsPatch*) {
  using namespace json;
  return SortedFields("protocol.MCPSettingsPatch",
                      Field(&R::Definitions, "definitions", MayBeAbsent),
                      Field(&R::ValidateConnection, "validate_connection", MayBeAbsent));
}
VELTRA_JSON_DECLARE(MCPSettingsPatch)

// The preferences of one session (preferences of SessionPatch).
struct PreferencePatch {
  PatchField<bool> Archived{};
  NullablePatchField<std::string> PinBefore{};
  PatchField<bool> Pinned{};
};
template <typename R = PreferencePatch>
constexpr auto JsonFields(const PreferencePatch*) {
  using namespace json;
  return SortedFields("protocol.PreferencePatch", Field(&R::Archived, "archived", MayBeAbsent),
                      Field(&R::PinBefore, "pin_before", AbsentOrNull),
                      Field(&R::Pinned, "pinned", MayBeAbsent));
}
VELTRA_JSON_DECLARE(PreferencePatch)

// One provider profile, an entry of ProviderSettingsPatch::Profiles.
struct ProviderProfilePatch {
  NullablePatchField<std::string> AccountID{};
  NullablePatchField<std::vector<std::string>> AccountIDs{};
  PatchField<std::string> API{};
  NullablePatchField<std::string> APIKey{};
  NullablePatchField<std::string> Effort{};
  NullablePatchField<std::string> Endpoint{};
  PatchField<std::string> Extension{};
  NullablePatchField<int64_t> ImageEdge{};
  NullablePatchField<std::string> Location{};
  PatchField<std::string> Model{};
  NullablePatchField<std::string> Project{};
  PatchField<std::string> Protocol{};
  PatchField<std::string> Rotation{};
};
template <typename R = ProviderProfilePatch>
constexpr auto JsonFields(const ProviderProfilePatch*) {
  using namespace json;
  return SortedFields(
      "protocol.ProviderProfilePatch", Field(&R::AccountID, "account_id", AbsentOrNull),
      Field(&R::AccountIDs, "account_ids", AbsentOrNull), Field(&R::API, "api", MayBeAbsent),
      Field(&R::APIKey, "api_key", AbsentOrNull), Field(&R::Effort, "effort", AbsentOrNull),
      Field(&R::Endpoint, "endpoint", AbsentOrNull), Field(&R::Extension, "extension", MayBeAbsent),
      Field(&R::ImageEdge, "image_edge", AbsentOrNull),
      Field(&R::Location, "location", AbsentOrNull), Field(&R::Model, "model", MayBeAbsent),
      Field(&R::Project, "project", AbsentOrNull), Field(&R::Protocol, "protocol", MayBeAbsent),
      Field(&R::Rotation, "rotation", MayBeAbsent));
}
VELTRA_JSON_DECLARE(ProviderProfilePatch)

// PATCH /settings/providers: profiles by name (an entry without a value
// removes that profile), renames from old name to new, and the default.
struct ProviderSettingsPatch {
  NullablePatchField<std::string> DefaultProfile{};
  PatchField<std::map<std::string, std::optional<ProviderProfilePatch>>> Profiles{};
  PatchField<std::map<std::string, std::string>> Renames{};
};
template <typename R = ProviderSettingsPatch>
constexpr auto JsonFields(const ProviderSettingsPatch*) {
  using namespace json;
  return SortedFields(
      "protocol.ProviderSettingsPatch", Field(&R::DefaultProfile, "default_profile", AbsentOrNull),
      Field(&R::Profiles, "profiles", MayBeAbsent), Field(&R::Renames, "renames", MayBeAbsent));
}
VELTRA_JSON_DECLARE(ProviderSettingsPatch)

// A session's own capability selection (selection of SessionPatch): per
// kind, entries keyed by capability; an entry without a value removes the
// session's own choice.
struct SelectionPatch {
  NullablePatchField<std::map<std::string, std::optional<bool>>> Extensions{};
  NullablePatchField<std::map<std::string, std::optional<bool>>> Instructions{};
  NullablePatchField<std::map<std::string, std::optional<bool>>> MCP{};
  NullablePatchField<std::map<std::string, std::optional<bool>>> Skills{};
};
template <typename R = SelectionPatch>
constexpr auto JsonFields(const SelectionPatch*) {
  using namespace json;
  return SortedFields("protocol.SelectionPatch", Field(&R::Extensions, "extensions", AbsentOrNull),
                      Field(&R::Instructions, "instructions", AbsentOrNull),
                      Field(&R::MCP, "mcp", AbsentOrNull),
                      Field(&R::Skills, "skills", AbsentOrNull));
}
VELTRA_JSON_DECLARE(SelectionPatch)

// PATCH /sessions/{session_id}/configuration.
struct SessionPatch {
  NullablePatchField<std::string> AssistantName{};
  PatchField<std::string> CatalogRevision{};
  NullablePatchField<int64_t> ContextWindow{};
  NullablePatchField<std::string> CyberAccess{};
  NullablePatchField<std::string> Effort{};
  PatchField<bool> Fast{};
  PatchField<std::string> Model{};
  NullablePatchField<std::string> Name{};
  PatchField<PreferencePatch> Preferences{};
  NullablePatchField<PromptSet> Prompts{};
  PatchField<std::string> ProviderProfile{};
  PatchField<SelectionPatch> Selection{};
};
template <typename R = SessionPatch>
constexpr auto JsonFields(const SessionPatch*) {
  using namespace json;
  return SortedFields(
      "protocol.SessionPatch", Field(&R::AssistantName, "assistant_name", AbsentOrNull),
      Field(&R::CatalogRevision, "catalog_revision", MayBeAbsent),
      Field(&R::ContextWindow, "context_window", AbsentOrNull),
      Field(&R::CyberAccess, "cyber_access", AbsentOrNull),
      Field(&R::Effort, "effort", AbsentOrNull), Field(&R::Fast, "fast", MayBeAbsent),
      Field(&R::Model, "model", MayBeAbsent), Field(&R::Name, "name", AbsentOrNull),
      Field(&R::Preferences, "preferences", MayBeAbsent),
      Field(&R::Prompts, "prompts", AbsentOrNull),
      Field(&R::ProviderProfile, "provider_profile", MayBeAbsent),
      Field(&R::Selection, "selection", MayBeAbsent));
}
VELTRA_JSON_DECLARE(SessionPatch)

// PATCH /settings/ui.
struct UISettingsPatch {
  PatchField<std::string> AssistantName{};
  PatchField<std::vector<std::string>> DismissedNotices{};
  PatchField<std::vector<std::string>> ProxyAllow{};
  PatchField<bool> Thinking{};
  PatchField<bool> Tools{};
  PatchField<std::vector<std::string>> WebAllow{};
};
template <typename R = UISettingsPatch>
constexpr auto JsonFields(const UISettingsPatch*) {
  using namespace json;
  return SortedFields(
      "protocol.UISettingsPatch", Field(&R::AssistantName, "assistant_name", MayBeAbsent),
      Field(&R::DismissedNotices, "dismissed_notices", MayBeAbsent),
      Field(&R::ProxyAllow, "proxy_allow", MayBeAbsent),
      Field(&R::Thinking, "thinking", MayBeAbsent), Field(&R::Tools, "tools", MayBeAbsent),
      Field(&R::WebAllow, "web_allow", MayBeAbsent));
}
VELTRA_JSON_DECLARE(UISettingsPatch)

// PATCH /server/iroh: the pairing addresses.
struct IrohAddressPatch {
  NullablePatchField<std::string> Relay{};
  NullablePatchField<std::string> WebURL{};
};
template <typename R = IrohAddressPatch>
constexpr auto JsonFields(const IrohAddressPatch*) {
  using namespace json;
  return SortedFields("protocol.IrohAddressPatch", Field(&R::Relay, "relay", AbsentOrNull),
                      Field(&R::WebURL, "web_url", AbsentOrNull));
}
VELTRA_JSON_DECLARE(IrohAddressPatch)

// One request to change interface preferences. The shared ones (assistant
// name, thinking, tools) go to the "ui" settings group, the per-session ones
// (pinned, archived) into a session's configuration; ETag is the validator
// the change is made against and is never written. As a body only the fields
// that are set are written.
struct UIPreferencesPatch {
  std::optional<std::string> AssistantName{};
  std::optional<bool> Thinking{};
  std::optional<bool> Tools{};
  std::optional<bool> Pinned{};
  std::optional<bool> Archived{};
  std::string ETag{};
};
template <typename R = UIPreferencesPatch>
constexpr auto JsonFields(const UIPreferencesPatch*) {
  using namespace json;
  return SortedFields("protocol.UIPreferencesPatch",
                      Field(&R::AssistantName, "assistant_name", MayBeAbsent | OmitEmpty),
                      Field(&R::Thinking, "thinking", MayBeAbsent | OmitEmpty),
                      Field(&R::Tools, "tools", MayBeAbsent | OmitEmpty),
                      Field(&R::Pinned, "pinned", MayBeAbsent | OmitEmpty),
                      Field(&R::Archived, "archived", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(UIPreferencesPatch)

// The merge-patch body of a patch record: compact JSON, or the first
// member's encoding failure.
template <typename T>
Result<std::string> EncodePatch(const T& patch) {
  return json::Encode(patch);
}

}  // namespace veltra::protocol
