#include "localdaemon/systemd.hpp"

#include <fmt/format.h>

#include <optional>

#include "localdaemon/detail/selection.hpp"
#include "localdaemon/detail/systemd.hpp"
#include "localdaemon/detail/unit.hpp"
#include "localdaemon/selection.hpp"
#include "loginservice/service_file.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

namespace {

constexpr std::string_view reloadAdvice = "run systemctl --user daemon-reload";

// Something is at path, or its status failed for another reason than
// absence (the observation then reports why).
bool present(const std::string& path) {
  Result<loginservice::FileInfo> info = loginservice::statServiceFile(path);
  return info.ok() || !sys::IsNotExist(info.error());
}

class systemdPlatform final : public ServicePlatform {
 public:
  std::string_view Name() const override { return "systemd"; }

  Error Classify(const Context& ctx, const std::string& home, ServiceView& view) const override {
    Result<DaemonUnit> own = ForDaemon(home);
    if (!own.ok()) {
      // Without a user home no unit can be named, so none is registered.
      view.Class = ServiceClass(ServiceStandalone);
      return {};
    }
    std::optional<DaemonUnit> declared = companion(*own);
    const bool ownFile = present(own->Path);
    if (!ownFile && !(declared && present(declared->Path))) {
      // Nothing is registered: the usual case, decided without asking the
      // user manager, so that every connection stays as cheap as without
      // one. The unit is still named: status then says it is not installed,
      // which is true here, rather than that the platform has no services.
      view.Unit = *own;
      view.Observation.Ownership = std::string(OwnershipAbsent);
      view.Class = ServiceClass(ServiceStandalone);
      return {};
    }
    // The declared form serves the home when it is the only one there.
    view.Unit = ownFile ? *own : *declared;
    ObservedUnit seen = localdaemon::Observe(ctx, view.Unit);
    view.Observation = std::move(seen.Observation);
    if (seen.Err) return seen.Err;
    unitClass cls = classifyUnit(view.Unit, view.Observation, view.Discovery);
    view.Class = std::move(cls.Class);
    view.Problem = std::move(cls.Problem);
    return {};
  }

  Result<Observation> Observe(const Context& ctx, const DaemonUnit& unit) const override {
    ObservedUnit seen = localdaemon::Observe(ctx, unit);
    if (seen.Err) return seen.Err;
    return std::move(seen.Observation);
  }

  Error Run(const Context& ctx, const DaemonUnit& unit, std::string_view verb) const override {
    return localdaemon::Run(ctx, unit, verb);
  }
};

}  // namespace

unitClass classifyUnit(const DaemonUnit& unit, const Observation& obs, const Discovery& found) {
  auto is = [](std::string_view cls, std::string problem = {}) {
    return unitClass{ServiceClass(cls), std::move(problem)};
  };
  const std::string load = obs.Property("LoadState");
  if (obs.Ownership == OwnershipAbsent) {
    if (obs.ManagerQueried && !load.empty() && load != "not-found") {
      return is(
          ServiceUnsupported,
          fmt::format("service file removed while systemd still holds the unit; {}", reloadAdvice));
    }
    return is(ServiceStandalone);
  }
  if (!obs.Problem.empty()) return is(ServiceUnsupported, obs.Problem);
  if (!obs.ManagerQueried) {
    return is(ServiceManagerUnavailable,
              fmt::format("systemd user manager unavailable: {}", obs.ManagerError));
  }
  if (load.empty() || load == "not-found") {
    return is(ServiceUnloaded, fmt::format("systemd has not loaded the unit; {}", reloadAdvice));
  }
  if (load != "loaded") return is(ServiceUnsupported, fmt::format("unit load state {}", load));
  const std::string fragment = obs.Property("FragmentPath");
  if (fragment != unit.Path) {
    return is(ServiceUnsupported, fmt::format("unit is loaded from {}, not {}",
                                              fragment.empty() ? "nowhere" : fragment, unit.Path));
  }
  if (obs.Property("NeedDaemonReload") != "no") {
    return is(ServiceUnloaded,
              fmt::format("service file changed since systemd loaded it; {}", reloadAdvice));
  }

  const std::string active = obs.Property("ActiveState");
  const bool ready = found.State == DiscoveryReady;
  if (active == "active") {
    if (!ready) return is(ServiceTransitioning);
    const std::optional<int64_t> mainPID = ParseInt(obs.Property("MainPID"));
    if (mainPID && *mainPID != 0 && *mainPID == found.Snapshot.Pid) return is(ServiceManaged);
    return is(ServiceStandaloneBesideService,
              fmt::format("daemon pid {} is not the service's main process {}", found.Snapshot.Pid,
                          obs.Property("MainPID")));
  }
  if (active == "activating" || active == "deactivating" || active == "reloading" ||
      active == "refreshing") {
    return is(ServiceTransitioning);
  }
  if (active == "inactive" || active == "failed") {
    // A queued job is about to change the state.
    if (!obs.Property("Job").empty()) return is(ServiceTransitioning);
    if (ready) {
      return is(ServiceStandaloneBesideService,
                fmt::format("daemon pid {} runs independently of its stopped service",
                            found.Snapshot.Pid));
    }
    if (found.State == DiscoveryStopping) return is(ServiceTransitioning);
    return is(ServiceIdle);
  }
  return is(ServiceUnsupported, fmt::format("unexpected unit state {}", Quote(active)));
}

const ServicePlatform& SystemdServicePlatform() {
  static const systemdPlatform platform;
  return platform;
}

}  // namespace veltra::localdaemon
