#include "localdaemon/launchd_wait.hpp"

#include <fmt/format.h>

#include "localdaemon/detail/launchd_wait.hpp"

namespace veltra::localdaemon {

std::string LaunchdSpawnStuckError::Message() const {
  return fmt::format(
      "service spawn stuck before exec (pid {}); run veltra daemon uninstall, then veltra daemon "
      "install",
      PID);
}

launchdLimits& LaunchdLimits() {
  static launchdLimits limits;
  return limits;
}

std::string launchdAdvice(const Observation& observation) {
  if (observation.Ownership == OwnershipDeclared) {
    return "reconcile or remove through the declaration owner, such as home-manager";
  }
  return "reconcile with veltra daemon install, or remove with veltra daemon uninstall";
}

std::string launchdHistory(const LaunchdObservation&) { return {}; }

Error ServiceView::LaunchdStartError() const { return {}; }

Result<std::shared_ptr<daemon::Connection>> AwaitLaunchd(const Context&, const std::string&, bool,
                                                         std::optional<logFileInfo>, int64_t,
                                                         const Observation&,
                                                         const ServicePlatform&) {
  return New("launchd start wait not built yet");
}

}  // namespace veltra::localdaemon
