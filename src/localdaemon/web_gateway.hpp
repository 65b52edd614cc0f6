// The connector's hand-off to the web gateway after a confirmed restart of a
// daemon of another build: a running gateway of the older build is replaced
// too. The gateway sits above the lifecycle, so the front-end's start-up
// installs the replacement; without one there is nothing to replace.
#pragma once

#include <functional>
#include <string>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// Replaces a running web gateway whose build differs from this
// installation's; true after a replacement, false with no error when there
// was nothing to replace.
Result<bool> ReplaceStaleWeb(const Context& ctx, const std::string& projectRoot);

using WebReplacer = std::function<Result<bool>(const Context& ctx, const std::string& projectRoot)>;

// Makes ReplaceStaleWeb call replacer (an empty one: nothing to replace).
// Called once at start-up, before any connection is made.
void InstallWebReplacer(WebReplacer replacer);

}  // namespace veltra::localdaemon
