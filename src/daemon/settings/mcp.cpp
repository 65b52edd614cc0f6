/*
 * Turns a change of one MCP server into a patch of the "mcp" settings group and sends it against
 * the caller's ETag. SaveMCP has mcpSettingsPatch build the patch, with wire translating the
 * secrets, and sends nothing if that fails. SignOutMCP builds a much smaller patch of its own.
 * Both end in patchSettingsGroup, and no state is kept between calls.
 */
#include "daemon/settings/mcp.hpp"

#include <utility>
#include <vector>

#include "daemon/core/rpc/settings.hpp"
#include "daemon/settings/detail/mcp.hpp"

namespace veltra::daemon {

// The error is built on the first call and shared from then on, so the returned reference stays
// valid.
const Error& ErrSecretReplaceAndClear() {
  static const Error err = New("secret patch cannot replace and clear the same field");
  return err;
}

namespace {

// Every known name mapped to nothing: each is removed.
std::map<std::string, std::optional<std::string>> removeAll(const std::vector<std::string>& names) {
  std::map<std::string, std::optional<std::string>> out;
  // A repeated name keeps its first entry, and an empty list yields an empty map.
  for (const auto& name : names) out.emplace(name, std::nullopt);
  return out;
}

// For text fields where empty means "not set": the field then goes out as an explicit null instead
// of an empty string.
std::optional<std::string> valueOrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Conflicts are checked before anything is built. ClearHeaders and ClearEnv have no counterpart in
// the output, so a caller must first turn them into maps of removals, as mcpSettingsPatch does.
Result<protocol::MCPSecretsPatch> wire(const MCPSecretsPatch& secrets) {
  if ((secrets.BearerToken && secrets.RemoveBearerToken) ||
      (secrets.Headers && secrets.ClearHeaders) || (secrets.Env && secrets.ClearEnv)) {
    return ErrSecretReplaceAndClear();
  }
  protocol::MCPSecretsPatch out;
  if (secrets.BearerToken) {
    out.BearerToken = json::SetNullablePatch(secrets.BearerToken);
  } else if (secrets.RemoveBearerToken) {
    // An empty optional writes null, which removes the token. With neither branch taken the field
    // stays out of the patch altogether.
    out.BearerToken = json::SetNullablePatch(std::optional<std::string>());
  }
  if (secrets.Headers) out.Headers = json::SetPatch(*secrets.Headers);
  if (secrets.Env) out.Environment = json::SetPatch(*secrets.Env);
  return out;
}

// Reads just the "source" and "value" entries of each name and ignores others. For example
// {"X-Team": {"value": "blue"}} gives Value "blue" and leaves Source at its default.
std::map<std::string, std::optional<protocol::ValueSource>> mcpValueSources(
    const std::map<std::string, std::map<std::string, std::string>>& values) {
  std::map<std::string, std::optional<protocol::ValueSource>> out;
  for (const auto& [name, entries] : values) {
    protocol::ValueSource v;
    if (auto it = entries.find("source"); it != entries.end()) v.Source = it->second;
    if (auto it = entries.find("value"); it != entries.end()) v.Value = it->second;
    out.emplace(name, std::move(v));
  }
  return out;
}

Result<protocol::MCPSettingsPatch> mcpSettingsPatch(const MCPServerChange& change) {
  std::map<std::string, std::optional<protocol::MCPDefinitionPatch>> definitions;
  if (!change.Server) {
    // A name mapped to nothing is the deletion, and the secrets are not looked at.
    definitions.emplace(change.Name, std::nullopt);
  } else {
    const config::MCPServer& s = *change.Server;
    // Copied because the clear flags are rewritten below while the change itself is const.
    MCPSecretsPatch secrets = change.Secrets;
    // A clear flag stands for removing every name the client knows; a
    // replacement map given beside it is dropped with it.
    if (secrets.ClearHeaders) {
      secrets.ClearHeaders = false;
      secrets.Headers = removeAll(change.Current.Headers);
    }
    if (secrets.ClearEnv) {
      secrets.ClearEnv = false;
      secrets.Env = removeAll(change.Current.Env);
    }
    VELTRA_ASSIGN_OR_RETURN(protocol::MCPSecretsPatch wireSecrets, wire(secrets));

    protocol::MCPDefinitionPatch d;
    // A definition that does not say whether it is enabled is saved as enabled.
    d.Enabled = json::SetPatch(s.Enabled.value_or(true));
    d.Transport = json::SetPatch(s.Type);
    d.Socket = json::SetNullablePatch(valueOrNull(s.Socket));
    d.Command = json::SetNullablePatch(valueOrNull(s.Command));
    d.Cwd = json::SetNullablePatch(valueOrNull(s.CWD));
    d.URL = json::SetNullablePatch(valueOrNull(s.URL));
    d.BearerTokenEnvVar = json::SetNullablePatch(valueOrNull(s.BearerTokenEnvVar));
    d.Channel = json::SetPatch(s.Channel);
    d.Arguments = json::SetPatch(s.Args);
    d.DisabledTools = json::SetPatch(s.DisabledTools);
    // The optional is always filled, so a server without variables sends an empty map, not null.
    // The same holds for the headers.
    d.Environment = json::SetNullablePatch(std::optional(mcpValueSources(s.Env)));
    d.Headers = json::SetNullablePatch(std::optional(mcpValueSources(s.Headers)));
    // No list means every tool.
    d.EnabledTools = json::SetNullablePatch(s.EnabledTools.empty() ? std::nullopt
                                                                   : std::optional(s.EnabledTools));
    d.Secrets = json::SetPatch(std::move(wireSecrets));
    // Zero means no timeout was given and keeps the field out of the patch: with 0 and 5000, only
    // CallTimeoutMs is sent.
    if (s.StartupTimeoutMs != 0) d.StartupTimeoutMs = json::SetPatch(s.StartupTimeoutMs);
    if (s.CallTimeoutMs != 0) d.CallTimeoutMs = json::SetPatch(s.CallTimeoutMs);
    // The OAuth flag is the daemon's to set, never the client's.
    definitions.emplace(change.Name, std::move(d));
  }
  protocol::MCPSettingsPatch patch;
  patch.Definitions = json::SetPatch(std::move(definitions));
  return patch;
}

SettingsNotice SaveMCP(const Context& ctx, Connection* conn, const MCPServerChange& change) {
  auto patch = mcpSettingsPatch(change);
  // A patch that cannot be built ends here, before any request, with the error in the notice.
  if (!patch.ok()) return SettingsNotice{{}, {}, patch.error()};
  protocol::MCPSettingsChange reply;
  Error err = patchSettingsGroup(ctx, conn, SettingsGroupMCP, change.ETag, *patch, reply);
  return applicationResult(reply.Application, std::move(err));
}

Error SignOutMCP(const Context& ctx, Connection* conn, std::string_view name,
                 std::string_view etag) {
  protocol::MCPSecretsPatch secrets;
  // Null for the OAuth secret alone; the definition's other fields stay unset, so the patch does
  // not mention them.
  secrets.Oauth = json::SetNullablePatch(std::optional<json::RawValue>());
  protocol::MCPDefinitionPatch definition;
  definition.Secrets = json::SetPatch(std::move(secrets));
  protocol::MCPSettingsPatch patch;
  patch.Definitions =
      json::SetPatch(std::map<std::string, std::optional<protocol::MCPDefinitionPatch>>{
          {std::string(name), std::move(definition)}});
  patch.ValidateConnection = json::SetPatch(false);
  protocol::MCPSettingsChange reply;
  return patchSettingsGroup(ctx, conn, SettingsGroupMCP, etag, patch, reply);
}

}  // namespace veltra::daemon
