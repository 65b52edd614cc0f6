// A session's extensions as pickers show them, one summary each, and the
// switch that turns one on or off for every session or for this one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/settings/settings_groups.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// One extension of a session.
struct ExtensionSummary {
  std::string Name;  // the candidate's id
  std::string Title;
  std::string Description;
  // Why the extension is quarantined; empty when it is not (a diagnostic on
  // an extension that is not quarantined is not shown).
  std::string Quarantined;
  std::string SessionETag;  // of the session's configuration
  std::string GlobalETag;   // of the "extensions" settings group
  // From the extension facts; empty when the candidate has none.
  std::string Shelf;
  std::string Summary;
  std::vector<std::string> Tools;
  std::vector<std::string> PythonModules;
  std::vector<std::string> Requires;  // the candidate's dependencies
  std::vector<std::string> Plugins;
  bool Enabled = false;       // in effect for the session
  bool Context = false;       // from the extension facts
  bool Overridden = false;    // the session has a choice of its own
  bool GlobalEnabled = true;  // the global default; on when there is none
};

// The extensions among the session's catalog candidates, in catalog order,
// with the two ETags a change needs: three reads in turn (the catalog, the
// session's configuration, the settings), nothing kept between calls.
Result<std::vector<ExtensionSummary>> ListExtensions(const Context& ctx, Connection* conn,
                                                     std::string_view sessionID);

// Switches the extension name on, off, or back to inherit (value absent):
// for the scope "global" as the extensions group's default against etag,
// else as the session's own choice against the configuration's etag. Returns
// the session's extensions read afresh; when only that read fails, the
// change stands and the read's error is returned.
Result<std::vector<ExtensionSummary>> SelectExtension(const Context& ctx, Connection* conn,
                                                      std::string_view sessionID,
                                                      std::string_view name, std::string_view scope,
                                                      std::string_view etag,
                                                      std::optional<bool> value);

// The session's whole capability catalog with discovery ("read session
// catalog", capability "catalog"): every page of candidates and commands.
// A failed discovery is a CatalogDiscoveryError, a catalog that changes while
// it is read the 409 "catalog_changed" APIError.
Result<CapabilityCatalog> GetCapabilityCatalog(const Context& ctx, Connection* conn,
                                               std::string_view sessionID);

// One choice made on a catalog's capability: on, off or back to inherit
// (Value absent).
struct CatalogChoice {
  std::string Revision;  // the catalog revision the choice was made against
  std::string ID;        // the capability's key
  std::string Kind;      // the client's form: "mcp", "skills", "instructions", "extensions"
  std::string Scope;     // CapabilityScopeGlobal, or anything else for the session
  // The capabilities group's ETag for the global scope, else the session
  // configuration's.
  std::string ETag;
  std::optional<bool> Value;
};

// Stores the choice as SetCapability does (settings.hpp).
SettingsNotice SetCatalogCapability(const Context& ctx, Connection* conn,
                                    std::string_view sessionID, const CatalogChoice& choice);

}  // namespace veltra::daemon
