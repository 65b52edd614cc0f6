/*
 * Lists the extensions of a session with their state, and switches them on or off for the session
 * or globally. A listing joins three reads: the capability catalog, the session's configuration
 * and the settings groups, the last two supplying the ETags that later changes need.
 * SelectExtension writes first and then answers with a fresh listing, while SetCatalogCapability
 * passes its write on and returns just the notice.
 */
#include "daemon/settings/extensions.hpp"

#include <map>
#include <utility>

#include "daemon/core/catalog.hpp"
#include "daemon/core/rpc/catalog.hpp"
#include "daemon/core/rpc/settings.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/settings/detail/settings_groups.hpp"
#include "daemon/settings/settings_groups.hpp"

namespace veltra::daemon {

namespace {

// Both ETags are the same for every extension of one listing, as they belong to the session's
// configuration and the settings group.
ExtensionSummary summaryOf(const CatalogCandidate& c, const std::string& sessionETag,
                           const std::string& globalETag) {
  ExtensionSummary out;
  out.Name = c.ID;
  out.Title = c.Title;
  out.Description = c.Description.value_or("");
  if (c.Quarantined) out.Quarantined = c.Diagnostic.value_or("");
  out.SessionETag = sessionETag;
  out.GlobalETag = globalETag;
  if (c.Extension) {
    out.Shelf = c.Extension->Shelf;
    out.Summary = c.Extension->Summary.value_or("");
    out.Tools = c.Extension->Tools;
    out.PythonModules = c.Extension->PythonModules;
    out.Plugins = c.Extension->Plugins;
    out.Context = c.Extension->Context;
  }
  out.Requires = c.Dependencies;
  // The effective state comes from the catalog and is not worked out here. Overridden says only
  // that the session has a choice of its own, even one equal to the global state.
  out.Enabled = c.EffectiveEnabled;
  out.Overridden = c.SessionOverride.has_value();
  // An extension without a global preference counts as enabled.
  out.GlobalEnabled = c.GlobalPreference.value_or(true);
  return out;
}

}  // namespace

Result<std::vector<ExtensionSummary>> ListExtensions(const Context& ctx, Connection* conn,
                                                     std::string_view sessionID) {
  // The first of the three reads to fail ends the call, so no partly filled list is returned.
  VELTRA_ASSIGN_OR_RETURN(CapabilityCatalog catalog, GetCapabilityCatalog(ctx, conn, sessionID));
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration configuration,
                          GetSessionConfiguration(ctx, conn, sessionID));
  VELTRA_ASSIGN_OR_RETURN(Settings settings, GetSettings(ctx, conn));
  // A reference into settings, which therefore has to live until the loop is done.
  const std::string& globalETag = settings.ETags[std::string(SettingsGroupExtensions)];
  std::vector<ExtensionSummary> out;
  for (const auto& c : catalog.Candidates) {
    // The catalog holds other kinds of capability too; these are skipped.
    if (c.Kind == "extensions") out.push_back(summaryOf(c, configuration.ETag, globalETag));
  }
  return out;
}

Result<std::vector<ExtensionSummary>> SelectExtension(const Context& ctx, Connection* conn,
                                                      std::string_view sessionID,
                                                      std::string_view name, std::string_view scope,
                                                      std::string_view etag,
                                                      std::optional<bool> value) {
  // The scope decides which ETag the caller must pass: GlobalETag for the global scope,
  // SessionETag for the session's.
  if (scope == CapabilityScopeGlobal) {
    protocol::ExtensionSettingsPatch patch;
    // A map with one entry, so other extensions are not named in the patch. A missing value stays
    // in it as an empty optional instead of dropping the entry.
    patch.Defaults =
        json::SetPatch(std::map<std::string, std::optional<bool>>{{std::string(name), value}});
    protocol::ExtensionSettingsChange change;
    VELTRA_RETURN_IF_ERROR(
        patchSettingsGroup(ctx, conn, SettingsGroupExtensions, etag, patch, change));
  } else {
    // The notice is for pickers that report the write alone; this call
    // answers with the extensions instead.
    VELTRA_RETURN_IF_ERROR(
        setSelection(ctx, conn, sessionID, "extensions", name, "", scope, etag, value).Err);
  }
  // Read anew because the write may alter more than one entry's state or ETag. An error from this
  // line comes after the write was accepted.
  return ListExtensions(ctx, conn, sessionID);
}

Result<CapabilityCatalog> GetCapabilityCatalog(const Context& ctx, Connection* conn,
                                               std::string_view sessionID) {
  return readCapabilityCatalog(ctx, conn, sessionID, /*discovery=*/true);
}

SettingsNotice SetCatalogCapability(const Context& ctx, Connection* conn,
                                    std::string_view sessionID, const CatalogChoice& choice) {
  // Unlike SelectExtension it takes any kind and a revision, and does not read the catalog again
  // afterwards.
  return setSelection(ctx, conn, sessionID, choice.Kind, choice.ID, choice.Revision, choice.Scope,
                      choice.ETag, choice.Value);
}

}  // namespace veltra::daemon
