/*
 * Reads the daemon's settings into the client's snapshot and sends changes to one group at a time.
 * GetSettings decodes the whole wire record, and settingsValue turns it into a Settings that keeps
 * each group's ETag. For a change, patchSettingsGroupBody takes the group's endpoint and builder
 * from a table and sends a merge patch under the ETag the caller observed. A read therefore has to
 * come before a change: an empty ETag is refused before a request is made.
 */
#include "daemon/core/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "daemon/core/rpc/settings.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/rfc3339.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const Error& ErrObservedETagRequired() {
  static const Error err =
      New("this change requires the resource's observed ETag; refresh it first");
  return err;
}

bool MCPAuth::SignInNeeded() const {
  return State == "needs_sign_in" || State == "signed_out" || !StepUp.empty();
}

// Auth is not consulted: a server that has a sign-in state but no stored token, header or variable
// gives false.
bool MCPSecretNames::Any() const { return BearerToken || !Headers.empty() || !Env.empty(); }

namespace {

constexpr std::string_view kSettingsMergePatch = "application/merge-patch+json";

// One group's change endpoint and its builder, which carries the ETag as
// If-Match.
struct settingsGroup {
  std::string_view key;
  const protocol::Endpoint* endpoint;
  Result<http::Request> (*build)(std::string_view baseURL, const std::string& etag,
                                 std::string body);
};

// Gives the groups' builders, whose parameter types differ, the one signature that
// settingsGroup::build can hold. Params must have an IfMatch member that takes the ETag; it lives
// only for the Builder call.
template <typename Params, auto Builder>
Result<http::Request> buildChange(std::string_view baseURL, const std::string& etag,
                                  std::string body) {
  Params params;
  params.IfMatch = etag;
  return Builder(baseURL, &params, kSettingsMergePatch, std::move(body));
}

// The groups that can be changed. A key without a row here makes patchSettingsGroupBody fail with
// the field error "settings group". The endpoint and the builder of a row must belong to the same
// group, as nothing checks that they match.
constexpr settingsGroup kSettingsGroups[] = {
    {SettingsGroupProviders, &protocol::kPatchProviderSettings,
     &buildChange<protocol::PatchProviderSettingsParams,
                  &protocol::NewPatchProviderSettingsRequestWithBody>},
    {SettingsGroupMCP, &protocol::kPatchMCPSettings,
     &buildChange<protocol::PatchMCPSettingsParams, &protocol::NewPatchMCPSettingsRequestWithBody>},
    {SettingsGroupExtensions, &protocol::kPatchExtensionSettings,
     &buildChange<protocol::PatchExtensionSettingsParams,
                  &protocol::NewPatchExtensionSettingsRequestWithBody>},
    {SettingsGroupExtensionSettings, &protocol::kPatchDeclaredSettings,
     &buildChange<protocol::PatchDeclaredSettingsParams,
                  &protocol::NewPatchDeclaredSettingsRequestWithBody>},
    {SettingsGroupCapabilities, &protocol::kPatchCapabilitySettings,
     &buildChange<protocol::PatchCapabilitySettingsParams,
                  &protocol::NewPatchCapabilitySettingsRequestWithBody>},
    {SettingsGroupModels, &protocol::kPatchModelSettings,
     &buildChange<protocol::PatchModelSettingsParams,
                  &protocol::NewPatchModelSettingsRequestWithBody>},
    {SettingsGroupUI, &protocol::kPatchUISettings,
     &buildChange<protocol::PatchUISettingsParams, &protocol::NewPatchUISettingsRequestWithBody>},
};

// Returns a pointer into the static table, so it never dangles; null means an unknown key. A
// linear scan is enough for seven rows.
const settingsGroup* findSettingsGroup(std::string_view key) {
  for (const auto& g : kSettingsGroups) {
    if (g.key == key) return &g;
  }
  return nullptr;
}

}  // namespace

// ---- changes ---------------------------------------------------------------------------------

Error checkSettingsChange(std::string_view group, std::string_view replyGroup,
                          std::string_view etag, std::string_view url) {
  // For the group "mcp" the URL must be exactly "/settings/mcp": 10 characters of prefix and 3 of
  // key, 13 in all. A trailing slash or a query makes it longer and fails. The size and prefix
  // tests come first, so substr never starts past the end.
  constexpr std::string_view kPrefix = "/settings/";
  const bool ownURL = url.size() == kPrefix.size() + group.size() && url.starts_with(kPrefix) &&
                      url.substr(kPrefix.size()) == group;
  // The three conditions share one error, so the caller learns that the resource does not fit but
  // not which part of it.
  if (replyGroup != group || etag.empty() || !ownURL) {
    return newResponseFieldError("settings resource");
  }
  return {};
}

Error patchSettingsGroupBody(const Context& ctx, Connection* conn, std::string_view group,
                             std::string_view etag, operationBody body, mutationDecoder decode) {
  // Tested before the group is looked up, so a missing ETag is the error reported even when the
  // key is unknown too.
  if (etag.empty()) return ErrObservedETagRequired();
  const settingsGroup* g = findSettingsGroup(group);
  if (!g) return newResponseFieldError("settings group");

  operation op;
  op.Name = fmt::format("edit {} settings", group);
  op.Policy = retryUpload;
  op.Endpoint = g->endpoint;
  // etag is only a view of the caller's text, so the builder keeps a string of its own. The
  // payload is moved into the request that each call builds.
  op.BuildRequest = [build = g->build, tag = std::string(etag)](std::string_view baseURL,
                                                                std::string payload) {
    return build(baseURL, tag, std::move(payload));
  };
  op.Body = std::move(body);
  // The ETag and the content type are given twice, here and through the builder's parameters; a
  // change to one place has to be made in the other.
  op.Headers = {{"If-Match", std::string(etag)},
                {"Content-Type", std::string(kSettingsMergePatch)}};
  static constexpr std::array<int, 1> kAccepted = {200};
  return executeMutation(ctx, conn, kAccepted, decode, op);
}

// The sentence depends on CompositionChanged alone and err is passed through untouched, so the
// text says "Saved" even beside an error. Callers must test Err before showing it.
SettingsNotice applicationResult(const protocol::SettingsApplication& application, Error err) {
  SettingsNotice out;
  out.Notice = application.CompositionChanged
                   ? "Saved settings; reload open sessions to apply them."
                   : "Saved settings.";
  for (const auto& w : application.Warnings) {
    // Puts the separator between details and not before the first: "a" and "b" become "a; b".
    if (!out.Warnings.empty()) out.Warnings += "; ";
    out.Warnings += w.Detail;
  }
  out.Err = std::move(err);
  return out;
}

// ---- provider profiles ---------------------------------------------------------------------
// ---- the whole read ---------------------------------------------------------------------------

MCPAuth mcpAuth(const protocol::MCPAuth& wire) {
  // Absent optional texts become empty strings, so from here on absent and empty cannot be told
  // apart.
  MCPAuth out;
  out.State = wire.State;
  out.Account = wire.Account.value_or("");
  out.Scope = wire.Scope.value_or("");
  out.StepUp = wire.StepUp.value_or("");
  out.Reason = wire.Reason.value_or("");
  out.Client = wire.Client.value_or("");
  if (wire.ExpiresAt && !wire.ExpiresAt->empty()) {
    // A time that does not parse is dropped and leaves the epoch, so one bad expiry does not fail
    // the whole settings read.
    if (auto t = ParseRFC3339Time(*wire.ExpiresAt); t.ok()) out.ExpiresAt = *t;
  }
  return out;
}

namespace {

// Each header or environment entry as the two-entry map {"source", "value"}.
std::map<std::string, std::map<std::string, std::string>> sourcedValues(
    const std::map<std::string, protocol::ValueSource>& wire) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& [name, v] : wire) {
    out[name] = {{"source", v.Source}, {"value", v.Value}};
  }
  return out;
}

// Takes the profile by value so that its texts can be moved out; the name comes separately because
// it is the key of the wire map.
config::Settings providerProfile(const std::string& name, protocol::ProviderProfile p) {
  config::Settings s;
  s.ProfileName = name;
  s.Effort = std::move(p.Effort);
  s.AccountID = std::move(p.AccountID);
  s.Project = std::move(p.Project);
  s.Location = std::move(p.Location);
  s.ImageEdge = p.ImageEdge;
  s.Rotation = std::move(p.Rotation);
  s.Extension = std::move(p.Extension);
  s.Model = std::move(p.Model);
  s.Protocol = std::move(p.Protocol);
  s.API = p.API.value_or("");
  s.BaseURL = p.Endpoint.value_or("");
  s.AccountIDs = std::move(p.AccountIDs);
  s.HasKey = p.HasKey;
  // The daemon never sends a key back; the snapshot holds none.
  return s;
}

// Copies from the definition instead of moving, because settingsValue reads the same definition's
// secret names and sign-in state afterwards.
config::MCPServer mcpServer(const protocol::MCPDefinition& d) {
  config::MCPServer s;
  s.Enabled = d.Enabled;
  s.OAuth = d.Oauth;
  s.Type = d.Transport;
  s.Socket = d.Socket.value_or("");
  s.URL = d.URL.value_or("");
  s.Command = d.Command.value_or("");
  s.CWD = d.Cwd.value_or("");
  s.BearerTokenEnvVar = d.BearerTokenEnvVar.value_or("");
  s.Channel = d.Channel;
  s.Args = d.Arguments;
  s.EnabledTools = d.EnabledTools;
  s.DisabledTools = d.DisabledTools;
  s.StartupTimeoutMs = d.StartupTimeoutMs;
  s.CallTimeoutMs = d.CallTimeoutMs;
  s.Env = sourcedValues(d.Environment);
  s.Headers = sourcedValues(d.Headers);
  return s;
}

}  // namespace

Result<Settings> settingsValue(protocol::Settings wire) {
  Settings out;
  // A reference into wire, used down to the UI group's ETag. The moves below take other members of
  // wire and leave GroupResources whole.
  const protocol::SettingsGroupResources& r = wire.GroupResources;
  // Keyed by the same constants as kSettingsGroups, so the entry for a group is the ETag to pass
  // when changing that group.
  out.ETags = {
      {std::string(SettingsGroupProviders), r.Providers.ETag},
      {std::string(SettingsGroupMCP), r.MCP.ETag},
      {std::string(SettingsGroupExtensions), r.Extensions.ETag},
      {std::string(SettingsGroupExtensionSettings), r.ExtensionSettings.ETag},
      {std::string(SettingsGroupCapabilities), r.Capabilities.ETag},
      {std::string(SettingsGroupModels), r.Models.ETag},
      {std::string(SettingsGroupUI), r.UI.ETag},
  };

  out.Profiles.Active = wire.Providers.DefaultProfile.value_or("");
  out.Profiles.ETag = r.Providers.ETag;
  for (auto& [name, profile] : wire.Providers.Profiles) {
    // The profile map is sorted, so the list is too.
    if (profile.HasKey) out.Credentials.Providers.push_back(name);
    // Moves the profile out of wire, so whatever else is needed from it has to be read before this
    // line, as HasKey is.
    out.Profiles.Providers.emplace(name, providerProfile(name, std::move(profile)));
  }

  // Taken before the loop, so the "mcp" entry exists even when no server is defined.
  auto& mcpPrefs = out.Capabilities.Global["mcp"];
  for (const auto& [name, def] : wire.MCP.Definitions) {
    out.MCP.emplace(name, mcpServer(def));
    MCPSecretNames secrets;
    secrets.BearerToken = def.SecretPresence.BearerToken;
    secrets.Env = def.SecretPresence.Environment;
    secrets.Headers = def.SecretPresence.Headers;
    secrets.Auth = mcpAuth(def.Auth);
    out.Credentials.MCP.emplace(name, std::move(secrets));
    // Only the preferences of defined MCP servers are kept.
    if (auto it = wire.Capabilities.Preferences.find("mcp:" + name);
        it != wire.Capabilities.Preferences.end()) {
      // The wire key carries a prefix that the snapshot drops: "mcp:search" is stored as "search".
      // A server without a preference gets no entry, which keeps "not set" distinct from a set
      // value.
      mcpPrefs[name] = it->second;
    }
  }

  out.UI.AssistantName = wire.UI.AssistantName.value_or("");
  out.UI.DismissedNotices = std::move(wire.UI.DismissedNotices);
  out.UI.WebAllow = std::move(wire.UI.WebAllow);
  out.UI.ProxyAllow = std::move(wire.UI.ProxyAllow);
  out.UI.Thinking = wire.UI.Thinking;
  out.UI.Tools = wire.UI.Tools;
  out.UI.ETag = r.UI.ETag;
  out.Extensions = std::move(wire.Extensions.Defaults);

  // One empty ETag refuses the whole snapshot, since patchSettingsGroupBody could not change that
  // group later.
  for (const auto& [group, etag] : out.ETags) {
    if (etag.empty()) return newResponseFieldError("settings group validator");
  }
  return out;
}

Result<Settings> GetSettings(const Context& ctx, Connection* conn) {
  operation op = endpointOperation("read shared settings", retryIdempotent, protocol::kGetSettings,
                                   [](std::string_view baseURL, std::string) {
                                     return protocol::NewGetSettingsRequest(baseURL);
                                   });
  protocol::Settings wire;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&wire](std::string_view body) { return decodeRequired(body, wire); }, op));
  // Reached only when the read and the strict decoding succeeded. wire is not used again, so its
  // texts and lists can be moved; the result may still be the error for an empty ETag.
  return settingsValue(std::move(wire));
}

}  // namespace veltra::daemon
