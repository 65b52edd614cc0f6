#include "localdaemon/web_gateway.hpp"

namespace veltra::localdaemon {

Result<bool> ReplaceStaleWeb(const Context&, const std::string&) {
  // No gateway of this installation records what it would need to be
  // replaced yet, so there is nothing to replace.
  return false;
}

}  // namespace veltra::localdaemon
