// The operation behind GlobalExtensions, for tests of the request it makes.
#pragma once

#include "daemon/core/rpc/operation.hpp"

namespace veltra::daemon {

// GET /server with include=extensions, sent again after a lost connection.
operation globalExtensionsOperation();

}  // namespace veltra::daemon
