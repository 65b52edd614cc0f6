// Stand-ins for the calls the session lifecycle makes into the catalog
// commands, until those are built: no catalog is loaded.
#include "tui/workspace/workspace.hpp"

namespace veltra::workspace {

terminalui::Cmd Workspace::loadCommandCatalogCmd(int64_t) { return {}; }

}  // namespace veltra::workspace
