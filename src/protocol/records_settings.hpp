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

// Each field table is a template over its own record (R) so that its rows are
// only instantiated in the files that encode, decode or check that record.

struct SettingsGroupResources {
  // One validator for each of the seven settings groups, under the same member names and JSON keys
  // that Settings uses for the groups themselves. A new group therefore needs a member and a row
  // both here and in Settings, besides a resource and a change record of its own.
  ResourceValidator Capabilities{};
  ResourceValidator ExtensionSettings{};
  ResourceValidator Extensions{};
  ResourceValidator MCP{};
  ResourceValidator Models{};
  ResourceValidator Providers{};
  ResourceValidator UI{};
};
// The pointer parameter has no name because only its type matters: it selects the overload for
// this record, and a null pointer of that type is enough. R can't be deduced from it and so takes
// its default, the record itself. Since &R::Capabilities depends on R, the rows are looked up when
// the function is instantiated, not when the header is read. The other tables below follow the
// same pattern.
template <typename R = SettingsGroupResources>
constexpr auto JsonFields(const SettingsGroupResources*) {
  using namespace json;
  // A row ties a member to its JSON key and its presence rule, so renaming a C++ member leaves the
  // wire format alone, while changing the quoted key changes it. A new member takes part in JSON
  // only once it has a row. Rows here and in the other tables are in alphabetical order of their
  // keys, which is also the order of the struct's members.
  return Fields("protocol.SettingsGroupResources",
                Field(&R::Capabilities, "capabilities", Required),
                Field(&R::ExtensionSettings, "extension_settings", Required),
                Field(&R::Extensions, "extensions", Required), Field(&R::MCP, "mcp", Required),
                Field(&R::Models, "models", Required), Field(&R::Providers, "providers", Required),
                Field(&R::UI, "ui", Required));
}

// The capabilities group.
struct CapabilitySettings {
  // The map tells three cases apart: a name mapped to true, a name mapped to false, and a name
  // that is not there. Reading it with operator[] would insert a false entry and turn the third
  // case into the second, so look names up with find.
  std::map<std::string, bool> Preferences{};
};
template <typename R = CapabilitySettings>
constexpr auto JsonFields(const CapabilitySettings*) {
  using namespace json;
  // Required without OmitEmpty means that the key belongs in the object even when there are no
  // preferences; the value is then an empty object.
  return Fields("protocol.CapabilitySettings", Field(&R::Preferences, "preferences", Required));
}
VELTRA_JSON_DECLARE(CapabilitySettings)

// One row of a map setting.
struct DeclaredSettingRow {
  // Both strings are required, so an empty Unset is still sent as a string, not as null or a
  // missing key.
  std::string Name{};
  std::string Unset{};
};
template <typename R = DeclaredSettingRow>
constexpr auto JsonFields(const DeclaredSettingRow*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingRow", Field(&R::Name, "name", Required),
                Field(&R::Unset, "unset", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettingRow)

// One declared setting.
struct DeclaredSetting {
  // Default and Value are kept as raw JSON because the type of a setting differs from one setting
  // to the next: one may hold a number, another a string or a map. Code that reads them has to
  // interpret the JSON itself, with Kind as the description of what to expect.
  json::RawValue Default{};
  std::string Description{};
  std::string Key{};
  std::string Kind{};
  std::string Label{};
  // The bounds are optional so that a bound of zero differs from no bound. With Minimum holding 0
  // and Maximum empty, the setting has a lower limit of 0 and no upper limit; test has_value
  // before comparing.
  std::optional<int64_t> Maximum{};
  std::optional<int64_t> Minimum{};
  // Options carries the choices inline, while OptionsFrom is a string that refers to them. The
  // record does not tie the two together, so a reader has to be ready for either, both or neither.
  std::vector<std::string> Options{};
  std::optional<std::string> OptionsFrom{};
  std::vector<DeclaredSettingRow> Rows{};
  json::RawValue Value{};
};
template <typename R = DeclaredSetting>
constexpr auto JsonFields(const DeclaredSetting*) {
  using namespace json;
  // The keys marked MayBeNull stay part of the object and may carry null, unlike the MayBeAbsent
  // keys of ModelSettings and UISettings. Options and Rows are plain vectors with no null state,
  // so code that holds the decoded struct can't tell a null from an empty array.
  return Fields("protocol.DeclaredSetting", Field(&R::Default, "default", MayBeNull),
                Field(&R::Description, "description", Required), Field(&R::Key, "key", Required),
                Field(&R::Kind, "kind", Required), Field(&R::Label, "label", Required),
                Field(&R::Maximum, "maximum", MayBeNull), Field(&R::Minimum, "minimum", MayBeNull),
                Field(&R::Options, "options", MayBeNull),
                Field(&R::OptionsFrom, "options_from", MayBeNull),
                Field(&R::Rows, "rows", MayBeNull), Field(&R::Value, "value", MayBeNull));
}
VELTRA_JSON_DECLARE(DeclaredSetting)

// One section of declared settings.
struct DeclaredSettingsSection {
  std::string Category{};
  std::string Description{};
  // This member shares its name with the json::Fields function that builds the tables. They don't
  // collide, because the table below is a free function outside the struct: there the bare name
  // means the function and &R::Fields means the member.
  std::vector<DeclaredSetting> Fields{};
  std::string Label{};
  std::string Name{};
  // An empty optional means that no problem is reported, which is not the same as a problem with
  // empty text.
  std::optional<std::string> Problem{};
};
template <typename R = DeclaredSettingsSection>
constexpr auto JsonFields(const DeclaredSettingsSection*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingsSection", Field(&R::Category, "category", Required),
                Field(&R::Description, "description", Required),
                Field(&R::Fields, "fields", Required), Field(&R::Label, "label", Required),
                Field(&R::Name, "name", Required), Field(&R::Problem, "problem", MayBeNull));
}
VELTRA_JSON_DECLARE(DeclaredSettingsSection)

// The extension_settings group.
struct DeclaredSettings {
  // A vector, not a map as in the other groups built from named entries, so the sections keep the
  // order in which they were put in. Finding a section by its Name takes a search, and the type
  // does not prevent two sections with the same name.
  std::vector<DeclaredSettingsSection> Sections{};
};
template <typename R = DeclaredSettings>
constexpr auto JsonFields(const DeclaredSettings*) {
  using namespace json;
  return Fields("protocol.DeclaredSettings", Field(&R::Sections, "sections", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettings)

// The extensions group.
struct ExtensionSettings {
  // As with the capability preferences, a missing name differs from one mapped to false, so use
  // find when that difference matters.
  std::map<std::string, bool> Defaults{};
};
template <typename R = ExtensionSettings>
constexpr auto JsonFields(const ExtensionSettings*) {
  using namespace json;
  return Fields("protocol.ExtensionSettings", Field(&R::Defaults, "defaults", Required));
}
VELTRA_JSON_DECLARE(ExtensionSettings)

// The sign-in state of an MCP server.
struct MCPAuth {
  // Of the seven members only State is required; the others may be null and give detail where
  // there is some. Code that shows the sign-in state should branch on State first and treat the
  // rest as optional.
  std::optional<std::string> Account{};
  std::optional<std::string> Client{};
  // The expiry is carried as text, not as a number or a time type, so it has to be parsed before
  // it can be compared with a clock.
  std::optional<std::string> ExpiresAt{};
  std::optional<std::string> Reason{};
  std::optional<std::string> Scope{};
  std::string State{};
  std::optional<std::string> StepUp{};
};
template <typename R = MCPAuth>
constexpr auto JsonFields(const MCPAuth*) {
  using namespace json;
  return Fields("protocol.MCPAuth", Field(&R::Account, "account", MayBeNull),
                Field(&R::Client, "client", MayBeNull),
                Field(&R::ExpiresAt, "expires_at", MayBeNull),
                Field(&R::Reason, "reason", MayBeNull), Field(&R::Scope, "scope", MayBeNull),
                Field(&R::State, "state", Required), Field(&R::StepUp, "step_up", MayBeNull));
}
VELTRA_JSON_DECLARE(MCPAuth)

// A value and its source.
struct ValueSource {
  // Both parts are required strings. This is the value type of the Environment and Headers maps in
  // MCPDefinition, where the map key gives the name that the value belongs to.
  std::string Source{};
  std::string Value{};
};
template <typename R = ValueSource>
constexpr auto JsonFields(const ValueSource*) {
  using namespace json;
  return Fields("protocol.ValueSource", Field(&R::Source, "source", Required),
                Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ValueSource)

// Which secrets the daemon holds for an MCP server, without their values.
struct SecretPresence {
  // A bearer token is a single item, so a flag is enough, while environment entries and headers
  // can be many and are listed by name. Keep secret values out of this record when extending it:
  // it is sent to clients as part of the MCP definition.
  bool BearerToken{};
  std::vector<std::string> Environment{};
  std::vector<std::string> Headers{};
};
template <typename R = SecretPresence>
constexpr auto JsonFields(const SecretPresence*) {
  using namespace json;
  return Fields("protocol.SecretPresence", Field(&R::BearerToken, "bearer_token", Required),
                Field(&R::Environment, "environment", Required),
                Field(&R::Headers, "headers", Required));
}
VELTRA_JSON_DECLARE(SecretPresence)

// One MCP server definition.
struct MCPDefinition {
  std::vector<std::string> Arguments{};
  // Auth is held by value and is required, so a definition has a sign-in record even for a server
  // without an account; the state is then told by Auth.State, not by a missing object.
  MCPAuth Auth{};
  std::optional<std::string> BearerTokenEnvVar{};
  // Both timeouts are whole milliseconds, unlike CachePrior::TTLSeconds, which is in seconds. A
  // limit of 30 seconds is 30000 here. The initializer gives 0 until a value is assigned, so code
  // that builds a definition has to set both.
  int64_t CallTimeoutMs{};
  bool Channel{};
  // Command, Cwd, Socket and URL are optional because which of them applies depends on how the
  // server is reached, which Transport names. The struct does not enforce a combination, so check
  // the optional before using it.
  std::optional<std::string> Command{};
  std::optional<std::string> Cwd{};
  std::vector<std::string> DisabledTools{};
  bool Enabled{};
  std::vector<std::string> EnabledTools{};
  std::map<std::string, ValueSource> Environment{};
  std::map<std::string, ValueSource> Headers{};
  bool Oauth{};
  // The member has the same name as its type, so the type must be written with protocol:: in
  // front. Without the qualifier, the name would change its meaning inside the class, which C++
  // does not allow.
  protocol::SecretPresence SecretPresence{};
  std::optional<std::string> Socket{};
  int64_t StartupTimeoutMs{};
  std::string Transport{};
  std::optional<std::string> URL{};
};
template <typename R = MCPDefinition>
constexpr auto JsonFields(const MCPDefinition*) {
  using namespace json;
  // EnabledTools may be null on the wire whereas DisabledTools must be present as a list, so the
  // two tool lists do not follow the same presence rule. The other MayBeNull rows belong to
  // std::optional members.
  return Fields(
      "protocol.MCPDefinition", Field(&R::Arguments, "arguments", Required),
      Field(&R::Auth, "auth", Required),
      Field(&R::BearerTokenEnvVar, "bearer_token_env_var", MayBeNull),
      Field(&R::CallTimeoutMs, "call_timeout_ms", Required),
      Field(&R::Channel, "channel", Required), Field(&R::Command, "command", MayBeNull),
      Field(&R::Cwd, "cwd", MayBeNull), Field(&R::DisabledTools, "disabled_tools", Required),
      Field(&R::Enabled, "enabled", Required), Field(&R::EnabledTools, "enabled_tools", MayBeNull),
      Field(&R::Environment, "environment", Required), Field(&R::Headers, "headers", Required),
      Field(&R::Oauth, "oauth", Required), Field(&R::SecretPresence, "secret_presence", Required),
      Field(&R::Socket, "socket", MayBeNull),
      Field(&R::StartupTimeoutMs, "startup_timeout_ms", Required),
      Field(&R::Transport, "transport", Required), Field(&R::URL, "url", MayBeNull));
}
VELTRA_JSON_DECLARE(MCPDefinition)

// The mcp group.
struct MCPSettings {
  // Definitions are keyed by a string that MCPDefinition does not repeat, so code that passes a
  // definition on by itself must carry the key along. The map holds one definition for each key
  // and iterates in sorted key order.
  std::map<std::string, MCPDefinition> Definitions{};
};
template <typename R = MCPSettings>
constexpr auto JsonFields(const MCPSettings*) {
  using namespace json;
  return Fields("protocol.MCPSettings", Field(&R::Definitions, "definitions", Required));
}
VELTRA_JSON_DECLARE(MCPSettings)

// The assumed lifetime of a provider's prompt cache, for one model or for all models of the
// provider, and where it comes from.
struct CachePrior {
  // An empty Model makes the entry apply to all models of Provider. For example, no Model with a
  // TTLSeconds of 300 assumes five minutes for the whole provider, and a second entry that names a
  // model speaks for that model alone.
  std::optional<std::string> Model{};
  std::string Provider{};
  std::string Source{};
  // Null and 0 are different values: null gives no lifetime at all, while 0 is a lifetime of zero
  // seconds. Don't merge the two with value_or(0).
  std::optional<int64_t> TTLSeconds{};
};
template <typename R = CachePrior>
constexpr auto JsonFields(const CachePrior*) {
  using namespace json;
  return Fields("protocol.CachePrior", Field(&R::Model, "model", MayBeNull),
                Field(&R::Provider, "provider", Required), Field(&R::Source, "source", Required),
                Field(&R::TTLSeconds, "ttl_seconds", MayBeNull));
}
VELTRA_JSON_DECLARE(CachePrior)

// The models group.
struct ModelSettings {
  // A list and not a map, because an entry is identified by provider and an optional model
  // together, not by a single name. The type does not rule out two entries for the same pair.
  std::vector<CachePrior> CacheTTLPriors{};
  std::map<std::string, int64_t> CompactAt{};
  std::map<std::string, bool> RaisedCaps{};
};
template <typename R = ModelSettings>
constexpr auto JsonFields(const ModelSettings*) {
  using namespace json;
  // CompactAt is the one key here that may be missing. With OmitEmpty an empty map leaves out
  // compact_at, so a reader has to take a missing key as no entries; the other two keys are
  // present even when their containers are empty.
  return Fields("protocol.ModelSettings", Field(&R::CacheTTLPriors, "cache_ttl_priors", Required),
                Field(&R::CompactAt, "compact_at", MayBeAbsent | OmitEmpty),
                Field(&R::RaisedCaps, "raised_caps", Required));
}
VELTRA_JSON_DECLARE(ModelSettings)

// One provider profile.
struct ProviderProfile {
  // AccountID is a single optional id and AccountIDs a list, under keys that differ by one letter,
  // account_id and account_ids. Take care not to swap the two when editing the rows.
  std::optional<std::string> AccountID{};
  std::vector<std::string> AccountIDs{};
  std::optional<std::string> API{};
  std::optional<std::string> Effort{};
  std::optional<std::string> Endpoint{};
  std::string Extension{};
  // Tells only whether a key exists; the key itself has no member in this record, so a profile can
  // be sent to clients without it.
  bool HasKey{};
  std::optional<int64_t> ImageEdge{};
  std::optional<std::string> Location{};
  std::string Model{};
  std::optional<std::string> Project{};
  std::string Protocol{};
  std::string Rotation{};
};
template <typename R = ProviderProfile>
constexpr auto JsonFields(const ProviderProfile*) {
  using namespace json;
  // The api key has looser rules than its neighbours: it may be missing as well as null, and it is
  // left out when there is no value. The other optional members use MayBeNull, so their keys stay
  // in the object with null. Changing one form into the other changes what clients receive.
  return Fields("protocol.ProviderProfile", Field(&R::AccountID, "account_id", MayBeNull),
                Field(&R::AccountIDs, "account_ids", MayBeNull),
                Field(&R::API, "api", AbsentOrNull | OmitEmpty),
                Field(&R::Effort, "effort", MayBeNull), Field(&R::Endpoint, "endpoint", MayBeNull),
                Field(&R::Extension, "extension", Required), Field(&R::HasKey, "has_key", Required),
                Field(&R::ImageEdge, "image_edge", MayBeNull),
                Field(&R::Location, "location", MayBeNull), Field(&R::Model, "model", Required),
                Field(&R::Project, "project", MayBeNull), Field(&R::Protocol, "protocol", Required),
                Field(&R::Rotation, "rotation", Required));
}
VELTRA_JSON_DECLARE(ProviderProfile)

// The providers group.
struct ProviderSettings {
  // Holds a name, not a profile, so it has to be looked up in Profiles. Nothing in the record
  // guarantees that the name is there; handle a failed lookup as well as an empty optional.
  std::optional<std::string> DefaultProfile{};
  std::map<std::string, ProviderProfile> Profiles{};
};
template <typename R = ProviderSettings>
constexpr auto JsonFields(const ProviderSettings*) {
  using namespace json;
  return Fields("protocol.ProviderSettings",
                Field(&R::DefaultProfile, "default_profile", MayBeNull),
                Field(&R::Profiles, "profiles", Required));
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
template <typename R = UISettings>
constexpr auto JsonFields(const UISettings*) {
  using namespace json;
  // Three keys are left out when empty: assistant_name, proxy_allow and web_allow. A reply with no
  // name and both lists empty holds only dismissed_notices, thinking and tools. MayBeAbsent covers
  // a missing key, not a null, which is where assistant_name differs from the api key of a
  // provider profile.
  return Fields("protocol.UISettings",
                Field(&R::AssistantName, "assistant_name", MayBeAbsent | OmitEmpty),
                Field(&R::DismissedNotices, "dismissed_notices", Required),
                Field(&R::ProxyAllow, "proxy_allow", MayBeAbsent | OmitEmpty),
                Field(&R::Thinking, "thinking", Required), Field(&R::Tools, "tools", Required),
                Field(&R::WebAllow, "web_allow", MayBeAbsent | OmitEmpty));
}
VELTRA_JSON_DECLARE(UISettings)

// The reply of GET /settings.
struct Settings {
  CapabilitySettings Capabilities{};
  // The names cross over here: the ExtensionSettings member has the type DeclaredSettings, while
  // the type ExtensionSettings belongs to the Extensions member below. Go by the JSON keys,
  // extension_settings and extensions, when matching a member to its group.
  DeclaredSettings ExtensionSettings{};
  // The protocol:: qualifier is needed because the member declared just above is also called
  // ExtensionSettings and hides the type of that name inside this struct.
  protocol::ExtensionSettings Extensions{};
  SettingsGroupResources GroupResources{};
  MCPSettings MCP{};
  ModelSettings Models{};
  ProviderSettings Providers{};
  UISettings UI{};
};
template <typename R = Settings>
constexpr auto JsonFields(const Settings*) {
  using namespace json;
  // All eight keys are required, so a reply carries the complete settings: the seven groups plus
  // group_resources with their validators. Groups without content are still present as objects.
  return Fields("protocol.Settings", Field(&R::Capabilities, "capabilities", Required),
                Field(&R::ExtensionSettings, "extension_settings", Required),
                Field(&R::Extensions, "extensions", Required),
                Field(&R::GroupResources, "group_resources", Required),
                Field(&R::MCP, "mcp", Required), Field(&R::Models, "models", Required),
                Field(&R::Providers, "providers", Required), Field(&R::UI, "ui", Required));
}
VELTRA_JSON_DECLARE(Settings)

// How a settings change is applied.
struct SettingsApplication {
  // May be null, while DesiredRevision is a required string, so a client that compares the two has
  // to allow for there being no active revision.
  std::optional<std::string> ActiveServiceRevision{};
  bool CompositionChanged{};
  std::string DesiredRevision{};
  std::string Validation{};
  // Required, so a change without warnings carries an empty array. Clients can loop over it
  // without testing for null.
  std::vector<SafeReason> Warnings{};
};
template <typename R = SettingsApplication>
constexpr auto JsonFields(const SettingsApplication*) {
  using namespace json;
  return Fields("protocol.SettingsApplication",
                Field(&R::ActiveServiceRevision, "active_service_revision", MayBeNull),
                Field(&R::CompositionChanged, "composition_changed", Required),
                Field(&R::DesiredRevision, "desired_revision", Required),
                Field(&R::Validation, "validation", Required),
                Field(&R::Warnings, "warnings", Required));
}
VELTRA_JSON_DECLARE(SettingsApplication)

// The capabilities group as a resource.
struct CapabilitySettingsResource {
  // The seven resource records share this shape: ETag is the version tag of the representation in
  // the HTTP sense, URL is the address of the group, and Value is the group in the same type that
  // Settings uses. They are separate structs, not one template, so a change to the shape has to be
  // repeated in all seven.
  std::string ETag{};
  std::string URL{};
  CapabilitySettings Value{};
};
template <typename R = CapabilitySettingsResource>
constexpr auto JsonFields(const CapabilitySettingsResource*) {
  using namespace json;
  return Fields("protocol.CapabilitySettingsResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(CapabilitySettingsResource)

// The reply of PATCH /settings/capabilities.
struct CapabilitySettingsChange {
  // The seven change records also share one shape. Application tells how the change was taken up,
  // Group is a string that tells the replies apart, and Resource carries the whole group with its
  // ETag, not just the patched entries, so a client can replace its copy from the reply.
  SettingsApplication Application{};
  std::string Group{};
  CapabilitySettingsResource Resource{};
};
template <typename R = CapabilitySettingsChange>
constexpr auto JsonFields(const CapabilitySettingsChange*) {
  using namespace json;
  return Fields("protocol.CapabilitySettingsChange",
                Field(&R::Application, "application", Required),
                Field(&R::Group, "group", Required), Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(CapabilitySettingsChange)

// The extension_settings group as a resource.
struct DeclaredSettingsResource {
  std::string ETag{};
  std::string URL{};
  // The value type is DeclaredSettings, although the group's JSON name is extension_settings; the
  // resource of the extensions group is ExtensionSettingsResource.
  DeclaredSettings Value{};
};
template <typename R = DeclaredSettingsResource>
constexpr auto JsonFields(const DeclaredSettingsResource*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingsResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettingsResource)

// The reply of PATCH /settings/extension_settings.
struct DeclaredSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  DeclaredSettingsResource Resource{};
};
template <typename R = DeclaredSettingsChange>
constexpr auto JsonFields(const DeclaredSettingsChange*) {
  using namespace json;
  return Fields("protocol.DeclaredSettingsChange", Field(&R::Application, "application", Required),
                Field(&R::Group, "group", Required), Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(DeclaredSettingsChange)

// The extensions group as a resource.
struct ExtensionSettingsResource {
  std::string ETag{};
  std::string URL{};
  // Holds the map of defaults from the extensions group, not the declared sections, whose resource
  // is DeclaredSettingsResource.
  ExtensionSettings Value{};
};
template <typename R = ExtensionSettingsResource>
constexpr auto JsonFields(const ExtensionSettingsResource*) {
  using namespace json;
  return Fields("protocol.ExtensionSettingsResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ExtensionSettingsResource)

// The reply of PATCH /settings/extensions.
struct ExtensionSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  ExtensionSettingsResource Resource{};
};
template <typename R = ExtensionSettingsChange>
constexpr auto JsonFields(const ExtensionSettingsChange*) {
  using namespace json;
  return Fields("protocol.ExtensionSettingsChange", Field(&R::Application, "application", Required),
                Field(&R::Group, "group", Required), Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ExtensionSettingsChange)

// The mcp group as a resource.
struct MCPSettingsResource {
  std::string ETag{};
  std::string URL{};
  // Holds the whole map of definitions, so the ETag beside it stands for the group as one unit and
  // not for a single server.
  MCPSettings Value{};
};
template <typename R = MCPSettingsResource>
constexpr auto JsonFields(const MCPSettingsResource*) {
  using namespace json;
  return Fields("protocol.MCPSettingsResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(MCPSettingsResource)

// The reply of PATCH /settings/mcp.
struct MCPSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  MCPSettingsResource Resource{};
};
template <typename R = MCPSettingsChange>
constexpr auto JsonFields(const MCPSettingsChange*) {
  using namespace json;
  return Fields("protocol.MCPSettingsChange", Field(&R::Application, "application", Required),
                Field(&R::Group, "group", Required), Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(MCPSettingsChange)

// The models group as a resource.
struct ModelSettingsResource {
  std::string ETag{};
  std::string URL{};
  // The presence rules of the nested table still apply inside value: compact_at is left out here
  // too when the map is empty.
  ModelSettings Value{};
};
template <typename R = ModelSettingsResource>
constexpr auto JsonFields(const ModelSettingsResource*) {
  using namespace json;
  return Fields("protocol.ModelSettingsResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ModelSettingsResource)

// The reply of PATCH /settings/models.
struct ModelSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  ModelSettingsResource Resource{};
};
template <typename R = ModelSettingsChange>
constexpr auto JsonFields(const ModelSettingsChange*) {
  using namespace json;
  return Fields("protocol.ModelSettingsChange", Field(&R::Application, "application", Required),
                Field(&R::Group, "group", Required), Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ModelSettingsChange)

// The providers group as a resource.
struct ProviderSettingsResource {
  std::string ETag{};
  std::string URL{};
  // DefaultProfile and Profiles travel together under one ETag, so a client gets the default's
  // name and the profiles it is looked up in from the same version.
  ProviderSettings Value{};
};
template <typename R = ProviderSettingsResource>
constexpr auto JsonFields(const ProviderSettingsResource*) {
  using namespace json;
  return Fields("protocol.ProviderSettingsResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(ProviderSettingsResource)

// The reply of PATCH /settings/providers.
struct ProviderSettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  ProviderSettingsResource Resource{};
};
template <typename R = ProviderSettingsChange>
constexpr auto JsonFields(const ProviderSettingsChange*) {
  using namespace json;
  return Fields("protocol.ProviderSettingsChange", Field(&R::Application, "application", Required),
                Field(&R::Group, "group", Required), Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(ProviderSettingsChange)

// The ui group as a resource.
struct UISettingsResource {
  std::string ETag{};
  std::string URL{};
  // As in Settings, the optional keys of this group may be missing inside value, and a client
  // should then take the name as unset and the lists as empty.
  UISettings Value{};
};
template <typename R = UISettingsResource>
constexpr auto JsonFields(const UISettingsResource*) {
  using namespace json;
  return Fields("protocol.UISettingsResource", Field(&R::ETag, "etag", Required),
                Field(&R::URL, "url", Required), Field(&R::Value, "value", Required));
}
VELTRA_JSON_DECLARE(UISettingsResource)

// The reply of PATCH /settings/ui.
struct UISettingsChange {
  SettingsApplication Application{};
  std::string Group{};
  UISettingsResource Resource{};
};
template <typename R = UISettingsChange>
constexpr auto JsonFields(const UISettingsChange*) {
  using namespace json;
  return Fields("protocol.UISettingsChange", Field(&R::Application, "application", Required),
                Field(&R::Group, "group", Required), Field(&R::Resource, "resource", Required));
}
VELTRA_JSON_DECLARE(UISettingsChange)

}  // namespace veltra::protocol
