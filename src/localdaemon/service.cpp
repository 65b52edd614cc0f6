#include "localdaemon/service.hpp"

#include "localdaemon/detail/service.hpp"

#include <fmt/format.h>

#include "daemon/errors.hpp"
#include "platform/json/codec.hpp"

namespace veltra::localdaemon {

VELTRA_JSON_DEFINE(ServiceStatus)

Result<std::string> EncodeServiceStatus(const ServiceStatus& status) {
  return json::Encode(status);
}

Error ServiceView::MutationError() const {
  const std::string_view problem =
      Problem.empty()
          ? std::string_view("service registration or process does not match this daemon")
          : std::string_view(Problem);
  return Errorf("{}: {} ({}); inspect with veltra daemon status", Unit.Label, problem, Class);
}

Error ServiceView::LaunchdStartError() const {
  // Only a launchd job can refuse a start this way, and no platform runs
  // one yet.
  return {};
}

std::string ServicePolicyChangedError::Message() const {
  return std::string(ServicePolicyChangedText);
}

namespace {

Error noLaunchd() { return New("launchd is not available on this platform"); }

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

Result<Observation> ServicePlatform::Observe(const Context&, const DaemonUnit&) const {
  Observation absent;
  absent.Ownership = std::string(OwnershipAbsent);
  return absent;
}

Error ServicePlatform::Run(const Context&, const DaemonUnit& unit, std::string_view verb) const {
  return Errorf("{} {}: no service manager on this platform", verb, unit.Label);
}

ServiceStatus ServicePlatform::LaunchdStatus(const ServiceView& view) const {
  ServiceStatus status;
  status.Class = view.Class;
  return status;
}

Result<std::shared_ptr<daemon::Connection>> ServicePlatform::StartLaunchd(
    const Context&, const LocalOptions&) const {
  return noLaunchd();
}

Error ServicePlatform::StopLaunchd(const Context&, const LocalOptions&, bool,
                                   const ServiceView&) const {
  return noLaunchd();
}

Result<std::string> ServicePlatform::InstallLaunchd(const Context&, const LocalOptions&) const {
  return noLaunchd();
}

Result<std::string> ServicePlatform::UninstallLaunchd(const Context&, const LocalOptions&) const {
  return noLaunchd();
}

const ServicePlatform& NoServiceManager() {
  static const noServiceManager none;
  return none;
}

const ServicePlatform& SelectedServicePlatform() {
  // systemd and launchd are chosen here once they exist; until then every
  // platform runs without a service manager.
  return NoServiceManager();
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

Result<std::shared_ptr<daemon::Connection>> AwaitManaged(const Context&, const std::string&,
                                                         std::optional<logFileInfo>, int64_t,
                                                         const daemon::ConnectionSnapshot&,
                                                         const ServicePlatform&) {
  return New("waiting for a managed daemon is not available yet");
}

}  // namespace veltra::localdaemon
