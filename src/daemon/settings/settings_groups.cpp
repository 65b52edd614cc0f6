/*
 * Turns edits into patches of one settings group or of one session's configuration and sends them
 * under the ETag of the version they are based on. Provider, capability and interface edits go
 * through patchSettingsGroup, session choices and preferences through patchSession; recording a
 * visit builds its own mutation. The interface calls that return preferences hand back the new
 * ETag for the next write, while the provider writes report just an error, so a caller has to read
 * again before writing once more.
 */
#include "daemon/settings/settings_groups.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "daemon/core/rpc/settings.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/settings/detail/settings_groups.hpp"
#include "platform/rfc3339.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {

const Error& ErrSessionPreferences() {
  static const Error err = New("pin and archive are session preferences");
  return err;
}

const Error& ErrSharedPreferences() {
  static const Error err = New("thinking and tools are shared preferences");
  return err;
}

namespace {

// An option as a value, or null when absent.
template <typename T>
json::NullablePatchField<T> settingsValueOrNull(const std::optional<T>& v) {
  return json::SetNullablePatch(v);
}

}  // namespace

// In this patch null clears what the daemon holds, and a field left out is not touched. The
// endpoint and the optional settings go out each time, as null when empty, so a partly filled
// profile would wipe them. API, Rotation and APIKey are left out when empty, so an empty value
// there never clears anything.
protocol::ProviderProfilePatch providerPatch(const config::Settings& profile) {
  protocol::ProviderProfilePatch p;
  p.Extension = json::SetPatch(profile.Extension);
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
  if (!profile.APIKey.empty()) p.APIKey = json::SetNullablePatch(std::optional(profile.APIKey));
  return p;
}

// The profile and the choice of default travel in a single request, so a stale ETag cannot leave
// the profile saved but not selected.
Error saveProvider(const Context& ctx, Connection* conn, std::string_view name,
                   std::string_view etag, bool makeDefault, const config::Settings& profile) {
  protocol::ProviderSettingsPatch patch;
  patch.Profiles =
      json::SetPatch(std::map<std::string, std::optional<protocol::ProviderProfilePatch>>{
          {std::string(name), providerPatch(profile)}});
  if (makeDefault) patch.DefaultProfile = json::SetNullablePatch(std::optional(std::string(name)));
  protocol::ProviderSettingsChange change;
  return patchSettingsGroup(ctx, conn, SettingsGroupProviders, etag, patch, change);
}

Result<config::Profiles> ProviderProfiles(const Context& ctx, Connection* conn) {
  VELTRA_ASSIGN_OR_RETURN(Settings settings, GetSettings(ctx, conn));
  return std::move(settings.Profiles);
}

Error SaveProvider(const Context& ctx, Connection* conn, std::string_view name,
                   std::string_view etag, const config::Settings& profile) {
  return saveProvider(ctx, conn, name, etag, /*makeDefault=*/false, profile);
}

Error SaveAndSelectProvider(const Context& ctx, Connection* conn, std::string_view name,
                            std::string_view etag, const config::Settings& profile) {
  return saveProvider(ctx, conn, name, etag, /*makeDefault=*/true, profile);
}

Error RenameProvider(const Context& ctx, Connection* conn, std::string_view oldName,
                     std::string_view newName, std::string_view etag) {
  protocol::ProviderSettingsPatch patch;
  patch.Renames = json::SetPatch(
      std::map<std::string, std::string>{{std::string(oldName), std::string(newName)}});
  protocol::ProviderSettingsChange change;
  return patchSettingsGroup(ctx, conn, SettingsGroupProviders, etag, patch, change);
}

Error DeleteProvider(const Context& ctx, Connection* conn, std::string_view name,
                     const config::Profiles& profiles) {
  protocol::ProviderSettingsPatch patch;
  // A null in place of the profile's patch asks for its removal, unlike a patch with no fields
  // set.
  patch.Profiles =
      json::SetPatch(std::map<std::string, std::optional<protocol::ProviderProfilePatch>>{
          {std::string(name), std::nullopt}});
  // Cleared in the same patch, so that the default does not go on naming a profile that is gone.
  // The comparison uses the caller's snapshot, and the snapshot's ETag guards the write, so a
  // default changed since then makes the write fail instead of being missed.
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
  // slot points at the one choice map that kind names; the other three stay unset. With kind
  // "mcp", key "files" and value false, the patch holds MCP = {files: false}; an absent value puts
  // null there, which returns the choice to inherit.
  protocol::SelectionPatch selection;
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

SettingsNotice setSelection(const Context& ctx, Connection* conn, std::string_view sessionID,
                            std::string_view kind, std::string_view key, std::string_view revision,
                            std::string_view scope, std::string_view etag,
                            std::optional<bool> value) {
  // The global patch does not carry kind, so the key has to identify the capability by itself; the
  // session patch needs kind to pick its map. The catalog revision goes along for each kind here,
  // not just for skills and instructions.
  if (scope == CapabilityScopeGlobal) {
    protocol::CapabilitySettingsPatch patch;
    patch.CatalogSessionID = std::string(sessionID);
    patch.CatalogRevision = std::string(revision);
    patch.Choices = std::map<std::string, std::optional<bool>>{{std::string(key), value}};
    protocol::CapabilitySettingsChange change;
    Error err = patchSettingsGroup(ctx, conn, SettingsGroupCapabilities, etag, patch, change);
    // The success text is filled in even when the write failed, so a caller has to look at the
    // error first.
    return {"Saved the global default; reload open sessions to apply it.", "", std::move(err)};
  }
  auto patch = selectionPatch(kind, key, revision, value);
  if (!patch.ok()) return {"", "", patch.error()};
  // Only the error of this result is used. The session's new ETag is dropped, so a further choice
  // needs a fresh read of the configuration.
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
  // The response's ETag is stored through this pointer, so etag has to live until executeRead has
  // returned.
  op.Validator = &etag;
  protocol::UISettings wire;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&wire](std::string_view body) { return decodeRequired(body, wire); }, op));
  return uiPreferences(wire, std::move(etag));
}

Result<UIPreferences> PatchUI(const Context& ctx, Connection* conn,
                              const protocol::UIPreferencesPatch& patch) {
  if (patch.Pinned || patch.Archived) return ErrSessionPreferences();
  // Only the shared preferences are set, so the patch is its own body.
  protocol::UISettingsChange change;
  VELTRA_RETURN_IF_ERROR(patchSettingsGroup(ctx, conn, SettingsGroupUI, patch.ETag, patch, change));
  // The answer already holds the group's new state and ETag, so no second read is needed.
  return uiPreferences(change.Resource.Value, std::move(change.Resource.ETag));
}

namespace {

// Replaces one list of allowed networks in the ui group.
Error patchAllow(const Context& ctx, Connection* conn, std::string_view etag,
                 json::PatchField<std::vector<std::string>> protocol::UISettingsPatch::*member,
                 const std::vector<std::string>& networks) {
  protocol::UISettingsPatch patch;
  // The pointer to member picks the list to set and leaves the other out of the patch. The stored
  // list is replaced whole, so a caller that adds one network must pass the existing ones too.
  patch.*member = json::SetPatch(networks);
  protocol::UISettingsChange change;
  return patchSettingsGroup(ctx, conn, SettingsGroupUI, etag, patch, change);
}

}  // namespace

Error PatchWebAllow(const Context& ctx, Connection* conn, std::string_view etag,
                    const std::vector<std::string>& networks) {
  return patchAllow(ctx, conn, etag, &protocol::UISettingsPatch::WebAllow, networks);
}

Error PatchProxyAllow(const Context& ctx, Connection* conn, std::string_view etag,
                      const std::vector<std::string>& networks) {
  return patchAllow(ctx, conn, etag, &protocol::UISettingsPatch::ProxyAllow, networks);
}

// The list of notices is written whole, so adding one takes a read, an append and a conditional
// write. Say the group holds a, and b is to be added: if another writer adds c in between, the
// write of a, b meets 412, and the second pass reads a, c and writes a, c, b.
Result<UIPreferences> DismissNotice(const Context& ctx, Connection* conn, std::string_view id) {
  for (int pass = 0;; ++pass) {
    VELTRA_ASSIGN_OR_RETURN(UIPreferences current, GetUI(ctx, conn));
    // On the second pass this also catches a concurrent writer that dismissed the same notice.
    for (const auto& dismissed : current.DismissedNotices) {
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
    // Only a 412 on the first pass goes round again; another failure, or a second 412, is
    // returned. This bounds the loop to two writes.
    if (pass > 0 || !api || api->StatusCode != 412) return err;
  }
}

Result<UIPreferences> PatchSessionUI(const Context& ctx, Connection* conn,
                                     std::string_view sessionID,
                                     const protocol::UIPreferencesPatch& patch) {
  if (patch.AssistantName || patch.Thinking || patch.Tools) return ErrSharedPreferences();
  std::string etag = patch.ETag;
  // A fresh ETag guards only the span between this read and the write. A caller that wants its
  // earlier view checked has to pass the ETag of that view.
  if (etag.empty()) {
    VELTRA_ASSIGN_OR_RETURN(SessionConfiguration current,
                            GetSessionConfiguration(ctx, conn, sessionID));
    etag = std::move(current.ETag);
  }
  protocol::PreferencePatch preferences;
  // A preference the caller left unset stays out of the patch, so pinning a session says nothing
  // about its archived state.
  if (patch.Pinned) preferences.Pinned = json::SetPatch(*patch.Pinned);
  if (patch.Archived) preferences.Archived = json::SetPatch(*patch.Archived);
  protocol::SessionPatch change;
  change.Preferences = json::SetPatch(std::move(preferences));
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration changed,
                          patchSession(ctx, conn, sessionID, etag, change));
  // The result describes this one session only: its absence from Pinned or Archived means that the
  // flag is off now. A caller that holds several sessions has to merge it into its state, not
  // replace the state with it.
  UIPreferences out;
  const std::string session(sessionID);
  out.SessionETags[session] = std::move(changed.ETag);
  if (changed.Value.Preferences.Pinned) out.Pinned.push_back(session);
  if (changed.Value.Preferences.Archived) out.Archived.push_back(session);
  return out;
}

Result<UIPreferences> RecordOpen(const Context& ctx, Connection* conn, std::string_view sessionID) {
  // The client makes the visit's identifier, and the answer has to repeat it together with the
  // session, so that an answer about another visit is not taken for this one. If no identifier can
  // be made, nothing is sent.
  VELTRA_ASSIGN_OR_RETURN(std::string visitID, operationID());
  operation op = endpointOperation(
      "record session visit", retryNone, protocol::kRecordVisit,
      [session = std::string(sessionID), visitID](std::string_view baseURL, std::string body) {
        return protocol::NewRecordVisitRequestWithBody(baseURL, session, visitID,
                                                       "application/json", std::move(body));
      });
  // Both identifiers travel as arguments of the request builder, so the body is just an empty JSON
  // object.
  op.Body = operationBody::Raw("{}");
  protocol::Visit visit;
  static constexpr std::array<int, 2> kAccepted = {201, 200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view body, int) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, visit));
        if (visit.VisitID != visitID || visit.SessionID != sessionID) {
          return newResponseFieldError("visit identity");
        }
        return {};
      },
      op));
  UIPreferences out;
  out.Opens[std::string(sessionID)] = visit.Opens;
  return out;
}

}  // namespace veltra::daemon
