// How a catalog read walks and merges the daemon's pages: the paging state of
// one read, the checks every page passes, and the conversion of command
// entries into slash commands.
#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/core/catalog.hpp"
#include "platform/function_ref.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// The state of one read, from its first request to its return.
struct catalogPageState {
  bool discovery = false;       // discovery was asked for
  bool firstDiscovery = true;   // the first discovery page is still awaited
  bool loadedRecorded = false;  // the first page's loaded revision is known
  std::optional<std::string> loadedRevision;
  std::set<std::string, std::less<>> candidates;  // ids seen
  std::set<std::string, std::less<>> commands;    // ids seen
  std::set<std::string, std::less<>> tokens;      // continuation tokens seen
  std::deque<std::string> queue;                  // tokens still to request
};

// The checks of one page, in order: its shape ("catalog"), a discovery
// failure ("catalog discovery failure", or a CatalogDiscoveryError when it
// matters), the discovery revision ("catalog discovery", or the 409
// "catalog_changed" APIError on a change), and the loaded revision ("loaded
// catalog revision"). Records the first page's revisions.
Error validatePage(catalogPageState& state, const protocol::Catalog& page, CapabilityCatalog& out);
// Appends the page's new candidates and its diagnostics.
void mergeDiscovery(catalogPageState& state, const protocol::Catalog& page, CapabilityCatalog& out);
// Appends the page's new commands (native ones first, only while there is no
// loaded revision) and its pages.
Error mergeCommandsAndPages(catalogPageState& state, const protocol::Catalog& page,
                            CapabilityCatalog& out);

// Fetches one page: the first one when next is absent.
using catalogFetch =
    FunctionRef<Error(const std::optional<std::string>& next, protocol::Catalog& page)>;
// Walks the pages that fetch returns into one catalog. A continuation token
// is requested once: one that a page hands out again is skipped.
Result<CapabilityCatalog> walkCatalog(catalogFetch fetch, bool discovery);

// The whole catalog of a session ("read session catalog", capability
// "catalog"), with or without discovery.
Result<CapabilityCatalog> readCapabilityCatalog(const Context& ctx, Connection* conn,
                                                std::string_view sessionID, bool discovery);

// One raw command entry of a catalog page.
Result<SessionCommand> decodeSessionCommand(std::string_view entry);
// A wire command (an input command carries commandID and no operation).
Result<SessionCommand> sessionCommandValue(std::string commandID,
                                           const protocol::HTTPCommand& command);

}  // namespace veltra::daemon
