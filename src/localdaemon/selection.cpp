#include "localdaemon/selection.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/detail/selection.hpp"
#include "localdaemon/detail/unit.hpp"
#include "loginservice/launchd_runner.hpp"
#include "loginservice/login_service.hpp"
#include "platform/sys/files.hpp"

namespace veltra::localdaemon {

namespace {}  // namespace

std::optional<DaemonUnit> companion(const DaemonUnit& unit) {
  const char* userHome = std::getenv("HOME");
  if (!userHome || !*userHome) return std::nullopt;
  // Only the default home has a declared form.
  if (sys::CleanPath(std::string(userHome) + "/.veltra") != unit.Home) return std::nullopt;
  Result<DaemonUnit> own = ForDaemon(unit.Home);
  if (!own.ok()) return std::nullopt;
  if (unit.Declared) return *own;
  DaemonUnit declared = *own;
  declared.Declared = true;
  const std::string dir = sys::DirName(own->Path);
  if (loginservice::LaunchdMode()) {
    declared.Label = std::string(loginservice::labelPrefix) + ".daemon";
    declared.Path = dir + "/" + declared.Label + ".plist";
  } else {
    declared.Label = "veltra.service";
    declared.Path = dir + "/veltra.service";
  }
  return declared;
}

ObservedUnit Observe(const Context& ctx, const DaemonUnit& unit) {
  ObservedUnit own = observe(ctx, unit);
  if (own.Err) return own;
  std::optional<DaemonUnit> other = companion(unit);
  if (!other) return own;
  ObservedUnit theirs = observe(ctx, *other);
  if (theirs.Err) return {std::move(own.Observation), std::move(theirs.Err)};
  const Observation& seen = theirs.Observation;
  bool registered = seen.Ownership != OwnershipAbsent;
  if (!registered) {
    // A manager may still hold a registration whose file is gone.
    if (loginservice::LaunchdMode()) {
      registered = seen.Launchd && seen.Launchd->Loaded;
    } else {
      const std::string load = seen.Property("LoadState");
      registered = !load.empty() && load != "not-found";
    }
  }
  if (registered) {
    own.Observation.Problem = fmt::format(CompetingRegistrationFormat, other->Label);
  }
  return own;
}

}  // namespace veltra::localdaemon
