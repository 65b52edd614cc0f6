// The connector's hand-off to the web gateway after a confirmed restart of a
// daemon of another build: a running gateway of the older build is replaced
// too. Until this installation has a gateway that can be replaced, there is
// never anything to replace.
#pragma once

#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// Replaces a running web gateway whose build differs from this
// installation's; true after a replacement, false with no error when there
// was nothing to replace.
Result<bool> ReplaceStaleWeb(const Context& ctx, const std::string& projectRoot);

}  // namespace veltra::localdaemon
