// What the integration commands share: a leaf command, the connection to the
// daemon through the application service, and the road for daemon text to a
// writer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::app {
class Service;
}

namespace veltra::integrations {

std::unique_ptr<cmdline::Command> newLeaf(std::string use, std::string shortHelp,
                                          cmdline::PositionalArgs args);

// The application service's Connect (attach or launch); "daemon connection
// unavailable" without one.
Result<std::shared_ptr<daemon::Connection>> connectDaemon(const Context& ctx,
                                                          const app::Service* application);

// Daemon text (names, ids, messages): through the one sanitiser when the
// writer is a terminal, byte for byte elsewhere.
Error writeOutside(sys::Writer& w, std::string_view text);

}  // namespace veltra::integrations
