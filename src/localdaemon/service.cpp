#include "localdaemon/service.hpp"

#include "localdaemon/detail/service.hpp"
#include "localdaemon/detail/timing.hpp"
#include "localdaemon/launchd_policy.hpp"
#include "localdaemon/systemd.hpp"
#include "loginservice/launchd_runner.hpp"

#include <fmt/format.h>

#include <climits>

#include "daemon/core/errors.hpp"
#include "platform/json/codec.hpp"
#include "platform/strings.hpp"

namespace veltra::localdaemon {

namespace {

// No service manager: nothing is registered, so the daemon always runs on
// its own and every service verb is refused.
class noServiceManager final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "none"; }
  Error Classify(const Context&, const std::string&, ServiceView& view) const override {
    view.Class = ServiceClass(ServiceStandalone);
    return {};
  }
};

}  // namespace

const ServicePlatform& NoServiceManager() {
  static const noServiceManager none;
  return none;
}

const ServicePlatform& SelectedServicePlatform() {
  // Only a build that installs a launchctl runner (macOS, and tests) is in
  // launchd mode.
  if (loginservice::LaunchdMode()) return LaunchdServicePlatform();
#ifdef __linux__
  return SystemdServicePlatform();
#else
  return NoServiceManager();
#endif
}

ObservedService ObserveService(const Context& ctx, const std::string& home) {
  return ObserveService(ctx, home, SelectedServicePlatform());
}

ObservedService ObserveService(const Context& ctx, const std::string& home,
                               const ServicePlatform& platform) {
  ObservedService out;
  Error err = Discover(ctx, home, out.View.Discovery);
  // A ready daemon that speaks another protocol or lacks capabilities is
  // still the daemon of this home; the callers decide what to do with it.
  if (err && !(out.View.Discovery.State == DiscoveryReady && As<daemon::CompatibilityError>(err))) {
    out.Err = std::move(err);
    return out;
  }
  if (Error classified = platform.Classify(ctx, home, out.View)) {
    out.View.Class.clear();
    out.Err = std::move(classified);
  }
  return out;
}

Result<std::shared_ptr<daemon::Connection>> AwaitManaged(
    const Context& ctx, const std::string& home, std::optional<logFileInfo> logInfo,
    int64_t logOffset, const daemon::ConnectionSnapshot& before, const ServicePlatform& platform) {
  startupProgress progress = watchStartupFrom(home, logInfo, logOffset);
  for (;;) {
    ObservedService observed = ObserveService(ctx, home, platform);
    const ServiceView& view = observed.View;
    ServiceClass cls = view.Class;
    if (observed.Err) {
      // Until the new daemon rewrites daemon.json, the record may still
      // describe the daemon from before the start.
      const bool oldRecord = before.Pid != 0 && view.Discovery.Snapshot == before &&
                             (IsLocalKind(observed.Err, KindInvalidDiscovery) ||
                              IsLocalKind(observed.Err, KindAuthenticationFailed));
      if (!oldRecord) return observed.Err;
      cls = ServiceClass(ServiceTransitioning);
    }
    if (cls == ServiceManaged) {
      return daemon::Attach(ctx, RediscoveryFor(home), view.Discovery.Snapshot);
    }
    const std::string active = view.Observation.Property("ActiveState");
    if (active == "failed") {
      const std::string status = view.Observation.Property("ExecMainStatus");
      const std::optional<int64_t> code = ParseInt(status);
      if (code && *code >= INT_MIN && *code <= INT_MAX) {
        if (Error refused = progress.refusal(static_cast<int>(*code), home)) return refused;
      }
      return Errorf("daemon service failed: result={} status={}; check {}/daemon.log",
                    view.Observation.Property("Result"), status, home);
    }
    if (cls == ServiceIdle && active == "inactive") {
      return Errorf("daemon service exited before becoming ready; check {}/daemon.log", home);
    }
    if (cls != ServiceTransitioning && cls != ServiceIdle) return view.MutationError();
    if (progress.stalled()) {
      return Errorf("daemon service made no log progress; check {}/daemon.log", home);
    }
    if (Error err = ctx.SleepFor(Timing().rediscoverWait)) return err;
  }
}

}  // namespace veltra::localdaemon
