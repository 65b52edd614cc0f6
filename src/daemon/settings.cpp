/*
 * Turns the daemon's settings records into the client's types, and client changes into partial
 * patches. A full read yields the values with one ETag per group; a group change passes back the
 * ETag it was based on, so an edit made from stale data is refused instead of overwriting a newer
 * one. A fixed table gives each group its endpoint and request builder. Session choices, pins and
 * archive flags go through the session's own configuration and ETag instead. Opening a session is
 * recorded under a generated visit ID and needs no ETag.
 */
#include "daemon/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "daemon/detail/session_config.hpp"
#include "daemon/detail/settings.hpp"
#include "daemon/detail/submissions.hpp"
#include "platform/rfc3339.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {

// Built on the first call and shared afterwards, so the reference stays valid and does not depend
// on the order in which statics of different files are initialised.
const Error& ErrObservedETagRequired() {
  static const Error err =
      New("this change requires the resource's observed ETag; refresh it first");
  return err;
}

// PatchUI returns this before sending when a patch carries a session field, because the shared ui
// group has no place for it.
const Error& ErrSessionPreferences() {
  static const Error err = New("pin and archive are session preferences");
  return err;
}

// The counterpart for PatchSessionUI, which also returns it when the patch sets an assistant name.
const Error& ErrSharedPreferences() {
  static const Error err = New("thinking and tools are shared preferences");
  return err;
}

// A non-empty StepUp is enough by itself, whatever State says. mcpAuth turns a missing one into an
// empty string, which does not count.
bool MCPAuth::SignInNeeded() const {
  return State == "needs_sign_in" || State == "signed_out" || !StepUp.empty();
}

// settingsValue adds an entry for each defined server, even one without secrets, so finding an
// entry proves nothing and this has to be asked. Auth is not considered.
bool MCPSecretNames::Any() const { return BearerToken || !Headers.empty() || !Env.empty(); }

namespace {

// In a merge patch an absent member stays as it is, a null one is removed and an array is replaced
// whole. The patches below therefore keep unset, null and value apart.
constexpr std::string_view kSettingsMergePatch = "application/merge-patch+json";

// One group's change endpoint and its builder, which carries the ETag as
// If-Match.
struct settingsGroup {
  // The group name that callers pass, matched exactly by findSettingsGroup.
  std::string_view key;
  const protocol::Endpoint* endpoint;
  // A plain function pointer, so that the table can be constexpr while each row points to its own
  // buildChange instance.
  Result<http::Request> (*build)(std::string_view baseURL, const std::string& etag,
                                 std::string body);
};

// Each group has its own parameter type and builder. Taking both as template arguments gives every
// instance the same signature, which is what lets them share one table.
template <typename Params, auto Builder>
Result<http::Request> buildChange(std::string_view baseURL, const std::string& etag,
                                  std::string body) {
  Params params;
  params.IfMatch = etag;
  return Builder(baseURL, &params, kSettingsMergePatch, std::move(body));
}

// A new group needs a row here, or patchSettingsGroupBody refuses it, and an entry in the ETag map
// of settingsValue, or callers have no ETag to send.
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

// Returns null for an unknown name. The result points into the static table, so it may be kept
// after the call.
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
  constexpr std::string_view kPrefix = "/settings/";
  // The whole path must match: for a group named "ui" only "/settings/ui" passes, 10 + 2 = 12
  // characters. The length is compared first, so a longer path or a trailing query fails.
  const bool ownURL = url.size() == kPrefix.size() + group.size() && url.starts_with(kPrefix) &&
                      url.substr(kPrefix.size()) == group;
  // An empty ETag is an error even after a successful change, because the caller could not base
  // its next change on it.
  if (replyGroup != group || etag.empty() || !ownURL) {
    return newResponseFieldError("settings resource");
  }
  return {};
}

// Both checks run before anything is sent: first the ETag, without which the change could
// overwrite someone else's, then the group name. What the reply yields is left to the caller's
// decoder.
Error patchSettingsGroupBody(const Context& ctx, Connection* conn, std::string_view group,
                             std::string_view etag, operationBody body, mutationDecoder decode) {
  if (etag.empty()) return ErrObservedETagRequired();
  const settingsGroup* g = findSettingsGroup(group);
  if (!g) return newResponseFieldError("settings group");

  operation op;
  op.Name = fmt::format("edit {} settings", group);
  op.Policy = retryUpload;
  op.Endpoint = g->endpoint;
  // The closure owns a copy of the ETag, since the parameter is only a view of the caller's
  // string.
  op.BuildRequest = [build = g->build, tag = std::string(etag)](std::string_view baseURL,
                                                                std::string payload) {
    return build(baseURL, tag, std::move(payload));
  };
  op.Body = std::move(body);
  // The builder receives the same ETag and content type, so a change to either must be made in
  // both places.
  op.Headers = {{"If-Match", std::string(etag)},
                {"Content-Type", std::string(kSettingsMergePatch)}};
  static constexpr std::array<int, 1> kAccepted = {200};
  return executeMutation(ctx, conn, kAccepted, decode, op);
}

// The notice is worded as a success even when err is set, so a caller must look at Err before
// showing it.
SettingsNotice applicationResult(const protocol::SettingsApplication& application, Error err) {
  SettingsNotice out;
  out.Notice = application.CompositionChanged
                   ? "Saved settings; reload open sessions to apply them."
                   : "Saved settings.";
  for (const auto& w : application.Warnings) {
    // Tests the text gathered so far, not the position: "a" and "b" give "a; b", and an empty
    // first detail leaves no leading separator.
    if (!out.Warnings.empty()) out.Warnings += "; ";
    out.Warnings += w.Detail;
  }
  out.Err = std::move(err);
  return out;
}

// ---- provider profiles ---------------------------------------------------------------------

namespace {

// An option as a value, or null when absent.
template <typename T>
json::NullablePatchField<T> settingsValueOrNull(const std::optional<T>& v) {
  return json::SetNullablePatch(v);
}

}  // namespace

// Fields fall into three kinds. Extension, protocol and model are always sent; optional ones are
// sent as null when absent, which clears the stored value; API, rotation and key are left out when
// empty, which keeps it. A new field has to be put into the right kind, or a save will silently
// clear or keep too much.
protocol::ProviderProfilePatch providerPatch(const config::Settings& profile) {
  protocol::ProviderProfilePatch p;
  p.Extension = json::SetPatch(profile.Extension);
  // An empty base URL is sent as null, which removes the stored endpoint rather than storing an
  // empty one. providerProfile maps the missing endpoint back to an empty string.
  p.Endpoint = json::SetNullablePatch(
      profile.BaseURL.empty() ? std::nullopt : std::optional<std::string>(profile.BaseURL));
  p.Protocol = json::SetPatch(profile.Protocol);
  p.Model = json::SetPatch(profile.Model);
  p.Effort = settingsValueOrNull(profile.Effort);
  p.ImageEdge = settingsValueOrNull(profile.ImageEdge);
  p.AccountID = settingsValueOrNull(profile.AccountID);
  // The client's list cannot be missing; an empty one stands for none.
  p.AccountIDs = json::SetNullablePatch(
      profile.AccountIDs.empty() ? std::nullopt
                                 : std::optional<std::vector<std::string>>(profile.AccountIDs));
  p.Project = settingsValueOrNull(profile.Project);
  p.Location = settingsValueOrNull(profile.Location);
  if (!profile.API.empty()) p.API = json::SetPatch(profile.API);
  if (!profile.Rotation.empty()) p.Rotation = json::SetPatch(profile.Rotation);
  // Profiles read from the daemon hold no key. Leaving an empty one out lets such a profile be
  // edited and saved without erasing the stored key; it also means that this patch cannot remove a
  // key.
  if (!profile.APIKey.empty()) p.APIKey = json::SetNullablePatch(std::optional(profile.APIKey));
  return p;
}

// The map names a single profile, so under merge rules the others stay untouched.
Error saveProvider(const Context& ctx, Connection* conn, std::string_view name,
                   std::string_view etag, bool makeDefault, const config::Settings& profile) {
  protocol::ProviderSettingsPatch patch;
  patch.Profiles =
      json::SetPatch(std::map<std::string, std::optional<protocol::ProviderProfilePatch>>{
          {std::string(name), providerPatch(profile)}});
  // The default travels in the same patch as the profile, so both fall under one ETag check and no
  // second request with a newer ETag is needed.
  if (makeDefault) patch.DefaultProfile = json::SetNullablePatch(std::optional(std::string(name)));
  // The decoded reply is dropped here. The caller has to read the settings again to learn the
  // group's new ETag.
  protocol::ProviderSettingsChange change;
  return patchSettingsGroup(ctx, conn, SettingsGroupProviders, etag, patch, change);
}

// Reads the full settings and keeps one part, so an empty ETag in an unrelated group makes this
// fail as well.
Result<config::Profiles> ProviderProfiles(const Context& ctx, Connection* conn) {
  VELTRA_ASSIGN_OR_RETURN(Settings settings, GetSettings(ctx, conn));
  return std::move(settings.Profiles);
}

// The patch has no default member, so this call does not ask for another default profile.
Error SaveProvider(const Context& ctx, Connection* conn, std::string_view name,
                   std::string_view etag, const config::Settings& profile) {
  return saveProvider(ctx, conn, name, etag, /*makeDefault=*/false, profile);
}

Error SaveAndSelectProvider(const Context& ctx, Connection* conn, std::string_view name,
                            std::string_view etag, const config::Settings& profile) {
  return saveProvider(ctx, conn, name, etag, /*makeDefault=*/true, profile);
}

// Sent as a rename of its own. Deleting and saving again under the new name would not do, since
// the client never receives the stored key and could not carry it over.
Error RenameProvider(const Context& ctx, Connection* conn, std::string_view oldName,
                     std::string_view newName, std::string_view etag) {
  protocol::ProviderSettingsPatch patch;
  patch.Renames = json::SetPatch(
      std::map<std::string, std::string>{{std::string(oldName), std::string(newName)}});
  protocol::ProviderSettingsChange change;
  return patchSettingsGroup(ctx, conn, SettingsGroupProviders, etag, patch, change);
}

// The ETag and the active name both come from the profiles argument, so they belong to the same
// read and the ETag also covers the decision about the default below.
Error DeleteProvider(const Context& ctx, Connection* conn, std::string_view name,
                     const config::Profiles& profiles) {
  protocol::ProviderSettingsPatch patch;
  // The empty option is encoded as null, which removes the entry in a merge patch. Leaving the
  // name out would change nothing.
  patch.Profiles =
      json::SetPatch(std::map<std::string, std::optional<protocol::ProviderProfilePatch>>{
          {std::string(name), std::nullopt}});
  // Clears the default together with its profile, which would otherwise still be named as the
  // default after its removal.
  if (name == profiles.Active)
    patch.DefaultProfile = json::SetNullablePatch(std::optional<std::string>());
  protocol::ProviderSettingsChange change;
  return patchSettingsGroup(ctx, conn, SettingsGroupProviders, profiles.ETag, patch, change);
}

// ---- capability choices ----------------------------------------------------------------

Result<protocol::SessionPatch> selectionPatch(std::string_view kind, std::string_view key,
                                              std::string_view revision,
                                              std::optional<bool> value) {
  using choices = std::map<std::string, std::optional<bool>>;
  protocol::SelectionPatch selection;
  // Points at the one member that the kind selects. The other kinds stay unset and so are not
  // changed by the patch.
  json::NullablePatchField<choices>* slot = nullptr;
  if (kind == "mcp") {
    slot = &selection.MCP;
  } else if (kind == "skills") {
    slot = &selection.Skills;
  } else if (kind == "extensions") {
    slot = &selection.Extensions;
  } else if (kind == "instructions") {
    slot = &selection.Instructions;
  } else {
    // An unknown kind ends here, before a request is built.
    return newResponseFieldError("selection kind");
  }
  *slot = json::SetNullablePatch(std::optional(choices{{std::string(key), value}}));
  protocol::SessionPatch patch;
  patch.Selection = json::SetPatch(std::move(selection));
  // Skills and instructions are resolved against the catalog the choice was
  // made in; MCP servers and extensions by name alone.
  if (kind == "skills" || kind == "instructions") {
    patch.CatalogRevision = json::SetPatch(std::string(revision));
  }
  return patch;
}

// Any scope other than the global one is taken as the session's. The ETag must fit the scope: the
// capability group's for a global default, the session's for a selection. An empty value is passed
// on as null, which differs from false: it withdraws the choice instead of switching the
// capability off.
SettingsNotice setSelection(const Context& ctx, Connection* conn, std::string_view sessionID,
                            std::string_view kind, std::string_view key, std::string_view revision,
                            std::string_view scope, std::string_view etag,
                            std::optional<bool> value) {
  if (scope == CapabilityScopeGlobal) {
    protocol::CapabilitySettingsPatch patch;
    // The session ID and revision name the catalog in which the global choice was made.
    patch.CatalogSessionID = std::string(sessionID);
    patch.CatalogRevision = std::string(revision);
    patch.Choices = std::map<std::string, std::optional<bool>>{{std::string(key), value}};
    protocol::CapabilitySettingsChange change;
    Error err = patchSettingsGroup(ctx, conn, SettingsGroupCapabilities, etag, patch, change);
    // The notice is filled in whether or not the change succeeded; Err decides which it was.
    return {"Saved the global default; reload open sessions to apply it.", "", std::move(err)};
  }
  auto patch = selectionPatch(kind, key, revision, value);
  // A bad kind is reported without a notice, as nothing was sent.
  if (!patch.ok()) return {"", "", patch.error()};
  auto changed = patchSession(ctx, conn, sessionID, etag, *patch);
  return {"Saved the session selection; reload the session to apply it.", "",
          changed.ok() ? Error() : changed.error()};
}

SettingsNotice SetCapability(const Context& ctx, Connection* conn, std::string_view sessionID,
                             const CapabilityChoice& choice) {
  return setSelection(ctx, conn, sessionID, choice.Kind, choice.ID, choice.Revision, choice.Scope,
                      choice.ETag, choice.Value);
}

// ---- interface preferences ---------------------------------------------------------------

UIPreferences uiPreferences(const protocol::UISettings& value, std::string etag) {
  // The ETag is a separate argument because the wire value does not contain it. Pins, archive
  // flags, open counts and session ETags keep their defaults, since this group does not carry
  // them.
  UIPreferences out;
  out.AssistantName = value.AssistantName.value_or("");
  out.DismissedNotices = value.DismissedNotices;
  out.WebAllow = value.WebAllow;
  out.ProxyAllow = value.ProxyAllow;
  out.Thinking = value.Thinking;
  out.Tools = value.Tools;
  out.ETag = std::move(etag);
  return out;
}

Result<UIPreferences> GetUI(const Context& ctx, Connection* conn) {
  operation op = endpointOperation("read ui settings", retryIdempotent, protocol::kGetUISettings,
                                   [](std::string_view baseURL, std::string) {
                                     return protocol::NewGetUISettingsRequest(baseURL);
                                   });
  std::string etag;
  // The ETag is delivered through this pointer, not in the decoded body, so the string must
  // outlive the read.
  op.Validator = &etag;
  protocol::UISettings wire;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&wire](std::string_view body) { return decodeRequired(body, wire); }, op));
  return uiPreferences(wire, std::move(etag));
}

// The result is built from the resource in the reply, so the caller gets the stored values and the
// next ETag without another read.
Result<UIPreferences> PatchUI(const Context& ctx, Connection* conn,
                              const protocol::UIPreferencesPatch& patch) {
  if (patch.Pinned || patch.Archived) return ErrSessionPreferences();
  // Only the shared preferences are set, so the patch is its own body.
  protocol::UISettingsChange change;
  VELTRA_RETURN_IF_ERROR(patchSettingsGroup(ctx, conn, SettingsGroupUI, patch.ETag, patch, change));
  return uiPreferences(change.Resource.Value, std::move(change.Resource.ETag));
}

namespace {

// Replaces one list of allowed networks in the ui group.
Error patchAllow(const Context& ctx, Connection* conn, std::string_view etag,
                 json::PatchField<std::vector<std::string>> protocol::UISettingsPatch::*member,
                 const std::vector<std::string>& networks) {
  // The member pointer picks the list to set; the other one stays out of the patch and keeps its
  // value.
  protocol::UISettingsPatch patch;
  patch.*member = json::SetPatch(networks);
  protocol::UISettingsChange change;
  return patchSettingsGroup(ctx, conn, SettingsGroupUI, etag, patch, change);
}

}  // namespace

// The given networks replace the stored list. To add one, a caller must send the existing ones
// with it.
Error PatchWebAllow(const Context& ctx, Connection* conn, std::string_view etag,
                    const std::vector<std::string>& networks) {
  return patchAllow(ctx, conn, etag, &protocol::UISettingsPatch::WebAllow, networks);
}

Error PatchProxyAllow(const Context& ctx, Connection* conn, std::string_view etag,
                      const std::vector<std::string>& networks) {
  return patchAllow(ctx, conn, etag, &protocol::UISettingsPatch::ProxyAllow, networks);
}

// A read, change and write cycle that fetches its own ETag, so the caller passes none. The fresh
// read is also needed because the list is replaced whole: writing from an old copy would drop
// notices dismissed since.
Result<UIPreferences> DismissNotice(const Context& ctx, Connection* conn, std::string_view id) {
  // Runs at most twice, since the test at the end lets only the first pass continue.
  for (int pass = 0;; ++pass) {
    VELTRA_ASSIGN_OR_RETURN(UIPreferences current, GetUI(ctx, conn));
    for (const auto& dismissed : current.DismissedNotices) {
      // Nothing is written when the notice is already dismissed. This also covers a second pass
      // after another client dismissed the same one.
      if (dismissed == id) return current;
    }
    std::vector<std::string> ids = current.DismissedNotices;
    ids.emplace_back(id);
    protocol::UISettingsPatch patch;
    patch.DismissedNotices = json::SetPatch(std::move(ids));
    protocol::UISettingsChange change;
    Error err = patchSettingsGroup(ctx, conn, SettingsGroupUI, current.ETag, patch, change);
    if (!err) return uiPreferences(change.Resource.Value, std::move(change.Resource.ETag));
    // Someone changed the group since it was read: their change is kept and
    // the notice added to it, once.
    const auto* api = As<APIError>(err);
    // A 412 on pass 0 leads to a new read and a second try; a 412 on pass 1 is returned, as is any
    // other error on either pass.
    if (pass > 0 || !api || api->StatusCode != 412) return err;
  }
}

Result<UIPreferences> PatchSessionUI(const Context& ctx, Connection* conn,
                                     std::string_view sessionID,
                                     const protocol::UIPreferencesPatch& patch) {
  if (patch.AssistantName || patch.Thinking || patch.Tools) return ErrSharedPreferences();
  std::string etag = patch.ETag;
  // Unlike a shared change, a missing ETag is not an error here. It is read just before the
  // change, which then rests on the current configuration and not on one the caller has seen.
  if (etag.empty()) {
    VELTRA_ASSIGN_OR_RETURN(SessionConfiguration current,
                            GetSessionConfiguration(ctx, conn, sessionID));
    etag = std::move(current.ETag);
  }
  protocol::PreferencePatch preferences;
  // Tests whether the flag is set, not its value: false is sent and unpins the session, while an
  // unset flag is left out and keeps its state.
  if (patch.Pinned) preferences.Pinned = json::SetPatch(*patch.Pinned);
  if (patch.Archived) preferences.Archived = json::SetPatch(*patch.Archived);
  protocol::SessionPatch change;
  change.Preferences = json::SetPatch(std::move(preferences));
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration changed,
                          patchSession(ctx, conn, sessionID, etag, change));
  // Describes this one session only. An empty Pinned list means that it is not pinned, not that no
  // session is, so a caller must merge the result into its state instead of replacing it. Both
  // flags come from the reply, even if only one was changed.
  UIPreferences out;
  const std::string session(sessionID);
  out.SessionETags[session] = std::move(changed.ETag);
  if (changed.Value.Preferences.Pinned) out.Pinned.push_back(session);
  if (changed.Value.Preferences.Archived) out.Archived.push_back(session);
  return out;
}

Result<UIPreferences> RecordOpen(const Context& ctx, Connection* conn, std::string_view sessionID) {
  // Generated once, before the request builder captures it, so a rebuilt request would carry the
  // same ID and the reply can be checked against it.
  VELTRA_ASSIGN_OR_RETURN(std::string visitID, operationID());
  operation op = endpointOperation(
      "record session visit", retryNone, protocol::kRecordVisit,
      [session = std::string(sessionID), visitID](std::string_view baseURL, std::string body) {
        return protocol::NewRecordVisitRequestWithBody(baseURL, session, visitID,
                                                       "application/json", std::move(body));
      });
  // The session and visit IDs go to the builder as arguments, so the body stays an empty object.
  op.Body = operationBody::Raw("{}");
  protocol::Visit visit;
  static constexpr std::array<int, 2> kAccepted = {201, 200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view body, int) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, visit));
        // Without this check a reply about another visit could put its count under this session.
        if (visit.VisitID != visitID || visit.SessionID != sessionID) {
          return newResponseFieldError("visit identity");
        }
        return {};
      },
      op));
  UIPreferences out;
  // The count is the daemon's own figure and not an increment, so a caller should store it and not
  // add it.
  out.Opens[std::string(sessionID)] = visit.Opens;
  return out;
}

// ---- the whole read ---------------------------------------------------------------------------

MCPAuth mcpAuth(const protocol::MCPAuth& wire) {
  MCPAuth out;
  out.State = wire.State;
  out.Account = wire.Account.value_or("");
  out.Scope = wire.Scope.value_or("");
  out.StepUp = wire.StepUp.value_or("");
  out.Reason = wire.Reason.value_or("");
  out.Client = wire.Client.value_or("");
  // A missing, empty or unreadable expiry leaves ExpiresAt at its default and does not fail the
  // settings read.
  if (wire.ExpiresAt && !wire.ExpiresAt->empty()) {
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

// Roughly the reverse of providerPatch. The name is passed separately because on the wire it is
// the key of the map.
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
  // This flag is all a client learns about a stored key; settingsValue lists the credentialed
  // providers from the same wire field.
  s.HasKey = p.HasKey;
  // The daemon never sends a key back; the snapshot holds none.
  return s;
}

// Copies from the definition instead of moving, because the caller still reads secret presence and
// sign-in state from it afterwards.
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

// Takes the wire record by value and empties parts of it as it goes; the ETags are copied from a
// reference into that same record.
Result<Settings> settingsValue(protocol::Settings wire) {
  Settings out;
  const protocol::SettingsGroupResources& r = wire.GroupResources;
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
  // Repeated from the ETag map so that a profile list can be handed to DeleteProvider by itself.
  out.Profiles.ETag = r.Providers.ETag;
  for (auto& [name, profile] : wire.Providers.Profiles) {
    // The profile map is sorted, so the list is too.
    if (profile.HasKey) out.Credentials.Providers.push_back(name);
    out.Profiles.Providers.emplace(name, providerProfile(name, std::move(profile)));
  }

  // Indexing creates the "mcp" entry even when no server is defined, so readers find an empty map
  // there.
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
      // Stored under the bare name: the preference "mcp:files" is kept as "files". A server
      // without a preference gets no entry, which is distinct from one set to false.
      mcpPrefs[name] = it->second;
    }
  }

  // Maps the same fields as uiPreferences, so a new shared preference has to be added in both
  // places.
  out.UI.AssistantName = wire.UI.AssistantName.value_or("");
  out.UI.DismissedNotices = std::move(wire.UI.DismissedNotices);
  out.UI.WebAllow = std::move(wire.UI.WebAllow);
  out.UI.ProxyAllow = std::move(wire.UI.ProxyAllow);
  out.UI.Thinking = wire.UI.Thinking;
  out.UI.Tools = wire.UI.Tools;
  out.UI.ETag = r.UI.ETag;
  out.Extensions = std::move(wire.Extensions.Defaults);

  // One empty ETag fails the whole read. Otherwise the gap would show only later, when a change to
  // that group is refused for lack of an ETag.
  for (const auto& [group, etag] : out.ETags) {
    if (etag.empty()) return newResponseFieldError("settings group validator");
  }
  return out;
}

// Sets no validator, unlike GetUI, because the ETags are per group and arrive inside the body.
Result<Settings> GetSettings(const Context& ctx, Connection* conn) {
  operation op = endpointOperation("read shared settings", retryIdempotent, protocol::kGetSettings,
                                   [](std::string_view baseURL, std::string) {
                                     return protocol::NewGetSettingsRequest(baseURL);
                                   });
  protocol::Settings wire;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&wire](std::string_view body) { return decodeRequired(body, wire); }, op));
  return settingsValue(std::move(wire));
}

}  // namespace veltra::daemon
