// The connector's internals: its waits and limits, the steps a test may
// replace, the build rule and the API contract check of every connection it
// hands out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/core/connection.hpp"
#include "localdaemon/connector.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/records.hpp"
#include "localdaemon/service.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

using connectionResult = Result<std::shared_ptr<daemon::Connection>>;

// The connector's own limits (production values); Connect's 300 s and the
// 100 ms between observations of a service in transition are the
// lifecycle's (Timing()).
struct connectorLimits {
  // A whole Stop.
  std::chrono::milliseconds stop{300000};
  // The wait for a stopped systemd unit to become inactive.
  std::chrono::milliseconds inactive{10000};
};

// What the connector does through other parts of the lifecycle; an empty
// member means the real step.
struct connectorHooks {
  // The service manager; null: SelectedServicePlatform().
  const ServicePlatform* platform = nullptr;
  connectorLimits limits;
  // The restart prompt; empty: the terminal service's ConfirmRestart.
  std::function<Result<bool>(const Context& ctx, const std::string& build,
                             const std::string& digest, const daemon::ConnectionSnapshot& running)>
      confirmRestart;
  // Launches the daemon (stopping previous first when given); empty:
  // launchLocal.
  std::function<connectionResult(const Context& ctx, const LocalOptions& options,
                                 const daemon::ConnectionSnapshot* previous)>
      launchLocal;
  // Attaches to a discovered daemon, launching when it is restarting;
  // empty: AttachOrLaunch.
  std::function<connectionResult(const Context& ctx, const LocalOptions& options,
                                 const Discovery& found)>
      attachOrLaunch;
  // empty: ReplaceStaleWeb.
  std::function<Result<bool>(const Context& ctx, const std::string& projectRoot)> replaceStaleWeb;
  // The (build, digest) this installation would start; empty: selectedBuild.
  std::function<std::pair<std::string, std::string>(const std::string& projectRoot)> selectedBuild;
  // The API contract digest compiled into this client; empty:
  // protocol::APIDigest().
  std::string clientAPIDigest;
};

// Passes a connection on unless the daemon reported an API digest other
// than clientDigest: then its idle connections are closed and the result is
// an APIMismatchError. Errors pass unchanged.
connectionResult checkedConnection(connectionResult result, std::string_view clientDigest);
// The same against the digest compiled into this client.
connectionResult checkedConnection(connectionResult result);

}  // namespace veltra::localdaemon
