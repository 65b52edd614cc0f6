// Installing and removing the daemon's LaunchAgent. Both operations hold
// the launcher lock throughout, observe before and after every step, and
// stop with a text that says what was left in place as soon as the
// registration, the file or the holder of the home changed under them. A
// declared registration, or a file this system did not write, is never
// changed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "localdaemon/detail/startup_progress.hpp"
#include "localdaemon/records.hpp"
#include "localdaemon/service.hpp"
#include "localdaemon/unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::localdaemon {

// The waits of installation and removal (production values).
struct launchdInstallLimits {
  // A whole install or uninstall, the launcher lock included.
  std::chrono::milliseconds operation{300000};
  // For a job to disappear after bootout.
  std::chrono::milliseconds bootoutWait{50000};
};

// The steps of the launchd lifecycle that installation and removal build
// on. launchdInstallStepsFor fills them from the platform; tests replace
// them with a launchd of their own.
struct launchdInstallSteps {
  launchdInstallLimits limits;

  // The launcher check and the daemon command: the reasons not to
  // register this daemon at all.
  std::function<Error(const Context& ctx, const LocalOptions& options)> checkLauncher;
  // A fresh view of the daemon of home (discovery and classification).
  std::function<ObservedService(const Context& ctx, const std::string& home)> observeService;
  // The daemon's own unit of home.
  std::function<Result<DaemonUnit>(const std::string& home)> forDaemon;
  // The unit observed again, with its companion's competing registration.
  std::function<Result<Observation>(const Context& ctx, const DaemonUnit& unit)> observeUnit;
  // The property list to write for the unit: the captured environment and
  // executable, rendered.
  std::function<Result<std::string>(const DaemonUnit& unit)> render;
  // Writes bytes at path atomically.
  std::function<Error(const std::string& path, std::string_view bytes)> publish;
  // Deletes the file at path.
  std::function<Error(const std::string& path)> remove;
  // The observation's file is still at the unit's path, the same file with
  // the same bytes.
  std::function<bool(const DaemonUnit& unit, const Observation& recorded)> unchanged;
  // The view's file is unchanged, a declared file counting as unchanged and
  // a recorded absence as unchanged while nothing is at the path.
  std::function<bool(const ServiceView& view)> unchangedFile;
  // Both observations show the same loaded state, path and definition.
  std::function<bool(const Observation& a, const Observation& b)> sameContract;
  // The owned file's definition differs from the loaded job's.
  std::function<bool(const Observation& observation)> definitionDiffers;
  // The suffix naming the job's last exit, or "".
  std::function<std::string(const Observation& observation)> lastExit;
  // The refusal to manage the observation's file.
  std::function<Error(const Observation& observation)> fileOwnershipError;
  // "gui/<uid>/<label>".
  std::function<std::string(const DaemonUnit& unit)> target;
  std::function<Error(const Context& ctx, const DaemonUnit& unit)> bootstrap;
  std::function<Error(const Context& ctx, const DaemonUnit& unit)> bootout;
  // The wait after a submitted start until the daemon is ready.
  std::function<Result<std::shared_ptr<daemon::Connection>>(
      const Context& ctx, const std::string& home, std::optional<logFileInfo> logInfo,
      int64_t logOffset, const Observation& prior)>
      awaitStart;
  // The uncertain-outcome error of a launchctl step that may have acted.
  std::function<Error(const Context& ctx, const DaemonUnit& unit, std::string_view what, Error err)>
      partial;
  // Stops the daemon of a managed job without its kernels and waits until
  // the job is idle.
  std::function<Error(const Context& ctx, const ServiceView& view)> stopManaged;
  // Stops the daemon that discovery names without its kernels and waits for
  // its exit.
  std::function<Error(const Context& ctx, const Discovery& found)> stopDaemon;
  std::function<bool(const std::string& home)> homeHeld;
  // One pause between observations; the context's error when it ends first.
  std::function<Error(const Context& ctx)> poll;
};

// The steps over the platform's own observation and launchctl for the
// home of options; the stop's notes go to err (may be null).
launchdInstallSteps launchdInstallStepsFor(const ServicePlatform& platform,
                                           const LocalOptions& options, sys::Writer* err);

// The unit's own job, with no file, still loaded with the orphan problem.
bool orphanedRegistration(const DaemonUnit& unit, const Observation& observation);

// Registers the daemon of the home as a LaunchAgent, or refreshes its file;
// the text to show.
Result<std::string> installLaunchd(const Context& ctx, const LocalOptions& options,
                                   const launchdInstallSteps& steps);
// Removes the registration and its file; a finished removal is a text, not
// an error.
Result<std::string> uninstallLaunchd(const Context& ctx, const LocalOptions& options,
                                     const launchdInstallSteps& steps);

// The test applied before and after publication.
Error launchdInstallAllowed(const ServiceView& view, const launchdInstallSteps& steps);
Result<ServiceView> observeLaunchdForInstall(const Context& ctx, const std::string& home,
                                             const launchdInstallSteps& steps);
Result<ServiceView> publishLaunchdInstall(const Context& ctx, const ServiceView& observed,
                                          const launchdInstallSteps& steps);
std::string formatRefreshedLaunchd(const ServiceView& observed, const ServiceView& published,
                                   const launchdInstallSteps& steps);
Result<std::string> bootstrapLaunchdInstall(const Context& ctx, const ServiceView& published,
                                            const launchdInstallSteps& steps);

Error stopManagedLaunchdForUninstall(const Context& ctx, const std::string& home,
                                     const Observation& first, const launchdInstallSteps& steps);
Error bootoutLaunchdOwned(const Context& ctx, const DaemonUnit& unit, const Observation& first,
                          const launchdInstallSteps& steps);
Result<std::string> removeLaunchdPlist(const Context& ctx, const DaemonUnit& unit,
                                       const Observation& first, const launchdInstallSteps& steps);
Result<std::string> finishLaunchdRemoval(const Context& ctx, const std::string& home,
                                         const DaemonUnit& unit, const Observation& first,
                                         const launchdInstallSteps& steps);
Error stopRemovedLaunchdDaemon(const Context& ctx, const std::string& home,
                               const Observation& first, const launchdInstallSteps& steps);
Result<std::string> bootoutRemovedLaunchd(const Context& ctx, const DaemonUnit& unit,
                                          const launchdInstallSteps& steps);

// The texts of a finished operation.
inline constexpr std::string_view NothingInstalledText = "no daemon service is installed";
inline constexpr std::string_view RefreshedText =
    "service definition refreshed; registration state unchanged";
inline constexpr std::string_view RemovedText =
    "removed daemon registration and unchanged service file; next veltra starts standalone";
inline constexpr std::string_view RemovedOrphanText =
    "removed daemon registration whose service file was already gone; next veltra starts "
    "standalone";

}  // namespace veltra::localdaemon
