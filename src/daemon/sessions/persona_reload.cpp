/*
 * Builds the reload report from a count line followed by the conflicts and then the errors.
 */
#include "daemon/sessions/persona_reload.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

namespace veltra::daemon {

std::string PersonaReloadMessage(const protocol::PersonaReloadResult& result) {
  std::string out = fmt::format("Personas: {} imported, {} unchanged, {} conflicts, {} errors.",
                                result.Imported.size(), result.Unchanged.size(),
                                result.Conflicts.size(), result.Errors.size());
  for (const protocol::PersonaReloadConflict& c : result.Conflicts) {
    // Each detail line brings its own leading line feed, so the text never ends with one. A
    // conflict without a workspace is listed under "global".
    fmt::format_to(std::back_inserter(out), "\n{}/{}: {}",
                   c.Workspace.empty() ? std::string_view("global") : std::string_view(c.Workspace),
                   c.ID, c.Message);
  }
  for (const protocol::PersonaReloadError& e : result.Errors) {
    fmt::format_to(std::back_inserter(out), "\n{}: {}", e.Path, e.Message);
  }
  return out;
}

}  // namespace veltra::daemon
