#include "localdaemon/launchd_policy.hpp"

#include "localdaemon/detail/launchd_policy.hpp"
#include "localdaemon/detail/launchd_wait.hpp"
#include "localdaemon/detail/timing.hpp"

namespace veltra::localdaemon {

ServiceStatus launchdStatus(const ServiceView& view) {
  ServiceStatus status;
  status.Unit = view.Unit.Label;
  status.Class = view.Class;
  status.Problem = view.Problem;
  status.Manager = "launchd";
  return status;
}

std::string launchdExit(const LaunchdObservation&) { return {}; }

Error launchdPartial(const Context&, const ServicePlatform&, const DaemonUnit&, std::string_view,
                     Error err) {
  return err;
}

bool sameLaunchdContract(const Observation&, const Observation&) { return false; }

bool unchangedLaunchdFile(const ServiceView&) { return false; }

bool launchdFileDiffers(const Observation&) { return false; }

Error launchdPoll(const Context& ctx) { return ctx.SleepFor(Timing().rediscoverWait); }

ObservedService launchdPolicy::observe(const Context& ctx) const {
  return ObserveService(ctx, options.HomeDir, platform);
}

void launchdPolicy::note(std::string_view line) const {
  if (!err) return;
  std::string text(line);
  text += '\n';
  // Notes only inform; a failed write changes nothing.
  IgnoreError(sys::WriteString(*err, text));
}

Result<std::shared_ptr<daemon::Connection>> launchdPolicy::startLaunchd(const Context&) const {
  return New("launchd start not built yet");
}

Result<std::shared_ptr<daemon::Connection>> launchdPolicy::awaitLaunchd(const Context&, bool,
                                                                        const startupProgress&,
                                                                        const Observation&) const {
  return New("launchd start wait not built yet");
}

Result<std::shared_ptr<daemon::Connection>> launchdPolicy::reregisterLaunchd(
    const Context&, const Error& stuck) const {
  return stuck;
}

Error launchdPolicy::stopLaunchd(const Context&, bool, const ServiceView& view) const {
  return view.MutationError();
}

Error launchdPolicy::stopLaunchdDaemonProcess(const Context& ctx, bool, const Discovery&) const {
  return ctx.Err();
}

Error launchdPolicy::awaitLaunchdIdle(const Context&, const ServiceView&) const { return {}; }

namespace {

// The launchd LaunchAgent of the home's daemon as its service manager.
class launchdPlatform final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "launchd"; }
  bool LaunchdMode() const override { return true; }
  Error Classify(const Context&, const std::string&, ServiceView& view) const override {
    view.Class = ServiceClass(ServiceStandalone);
    return {};
  }
  ServiceStatus LaunchdStatus(const ServiceView& view) const override {
    return launchdStatus(view);
  }
  Result<std::shared_ptr<daemon::Connection>> StartLaunchd(const Context& ctx,
                                                           const LocalOptions& options,
                                                           sys::Writer* err) const override {
    return launchdPolicy{*this, options, err}.startLaunchd(ctx);
  }
  Error StopLaunchd(const Context& ctx, const LocalOptions& options, bool stopKernels,
                    const ServiceView& view, sys::Writer* err) const override {
    return launchdPolicy{*this, options, err}.stopLaunchd(ctx, stopKernels, view);
  }
};

}  // namespace

const ServicePlatform& LaunchdServicePlatform() {
  static const launchdPlatform platform;
  return platform;
}

}  // namespace veltra::localdaemon
