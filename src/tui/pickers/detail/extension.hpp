// The extension picker's detail pane, as a function of the list it was
// drawn from, so that a row's pane needs no pointer back to the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/settings/extensions.hpp"

namespace veltra::pickers::detail {

// The pane of e, the names it needs shown by the titles in listed; with a
// scope (not empty) and not quarantined, the note on what the change does.
std::vector<std::string> extensionDetails(const std::vector<daemon::ExtensionSummary>& listed,
                                          std::string_view scope, int width,
                                          const daemon::ExtensionSummary& e);

}  // namespace veltra::pickers::detail
