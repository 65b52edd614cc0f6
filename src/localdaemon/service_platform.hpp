// What a user-service manager is to the lifecycle, and what one observation
// of the daemon's registration gives: the classes that sum it up, the view,
// the status that `veltra daemon status` prints, and the ServicePlatform
// interface that each manager (systemd, launchd, none) implements. The
// platforms and the observation (service.hpp) both build on this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "localdaemon/discovery.hpp"
#include "localdaemon/records.hpp"
#include "localdaemon/unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/declare.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::localdaemon {

// The summary of one observation; callers branch on these values.
using ServiceClass = std::string;
// No registration governs the daemon (none exists, or the platform has no
// service manager); a running daemon runs on its own.
inline constexpr std::string_view ServiceStandalone = "standalone";
// The registered service runs the daemon that daemon.json names, and it is ready.
inline constexpr std::string_view ServiceManaged = "managed";
// A service is registered, but the running daemon was started without it.
inline constexpr std::string_view ServiceStandaloneBesideService = "standalone_beside_service";
// Registered and stopped.
inline constexpr std::string_view ServiceIdle = "idle";
// Starting or stopping.
inline constexpr std::string_view ServiceTransitioning = "transitioning";
// The service file exists but the manager has not loaded it.
inline constexpr std::string_view ServiceUnloaded = "unloaded";
// launchd: the job exited and may be started again.
inline constexpr std::string_view ServiceRetrying = "retrying";
// A configuration or daemon identity that the system does not manage.
inline constexpr std::string_view ServiceUnsupported = "unsupported";
// The service manager cannot be queried.
inline constexpr std::string_view ServiceManagerUnavailable = "manager_unavailable";

// The result of one observation; a plain value describing one moment.
struct ServiceView {
  DaemonUnit Unit;  // empty where the platform has no service manager
  localdaemon::Observation Observation;
  ServiceClass Class;                // empty when the observation failed
  std::string Problem;               // why the registration or process cannot be used
  localdaemon::Discovery Discovery;  // the daemon that daemon.json names

  // The uniform refusal to act on this registration:
  // "<label>: <problem> (<class>); inspect with veltra daemon status".
  Error MutationError() const;
  // launchd's reason not to start the service, or none: the mutation
  // refusal of an unsupported or unavailable manager, a disabled job, or a
  // loaded job whose definition differs from its owned file. Nothing for a
  // view without a launchd job.
  Error LaunchdStartError() const;
};

// What the daemon status command prints (compact JSON, members in this
// order; "problem", "note" and "manager" only when not empty).
struct ServiceStatus {
  std::string Unit;  // the service's label; empty without a service manager
  ServiceClass Class;
  std::string State;  // systemd ActiveState or the launchd job's state
  std::string Problem;
  std::string Note;
  std::string Manager;  // "launchd" in launchd mode
  int64_t Pid = 0;      // the discovered daemon, when ready or stopping
  int64_t MainPID = 0;  // systemd MainPID or the launchd job's pid
};
template <typename R = ServiceStatus>
constexpr auto JsonFields(const ServiceStatus*) {
  using namespace json;
  return Fields("localdaemon.ServiceStatus", Field(&R::Unit, "unit", Required),
                Field(&R::Class, "class", Required), Field(&R::State, "state", Required),
                Field(&R::Problem, "problem", MayBeAbsent | OmitEmpty),
                Field(&R::Note, "note", MayBeAbsent | OmitEmpty),
                Field(&R::Manager, "manager", MayBeAbsent | OmitEmpty),
                Field(&R::Pid, "pid", Required), Field(&R::MainPID, "main_pid", Required));
}
VELTRA_JSON_DECLARE(ServiceStatus)

// The one-line compact JSON form of a status.
Result<std::string> EncodeServiceStatus(const ServiceStatus& status);

// The note of a registration that an outside declaration owns.
inline constexpr std::string_view DeclaredRegistrationNote =
    "externally managed by its declaration owner, such as home-manager";

// The registration changed between an observation and the start it led to;
// the caller observes again.
class ServicePolicyChangedError : public ErrorNode {
 public:
  std::string Message() const override;
};
inline constexpr std::string_view ServicePolicyChangedText =
    "daemon service registration changed during launch";

// What the platform's user-service manager gives the lifecycle. One
// implementation per manager; the one in use is chosen when the program
// runs. Everything a platform without launchd leaves alone has a default
// here, so an implementation overrides only what its manager does.
class ServicePlatform {
 public:
  virtual ~ServicePlatform() = default;

  // "none", "systemd" or "launchd".
  virtual std::string_view Name() const = 0;

  // Fills the view's Unit, Observation, Class and Problem for the daemon of
  // home, given the view's Discovery (a successful one, or a ready daemon
  // that is incompatible with this client). An error leaves the class empty.
  virtual Error Classify(const Context& ctx, const std::string& home, ServiceView& view) const = 0;

  // launchd mode: the launchd policies below replace the systemd steps of
  // the lifecycle.
  virtual bool LaunchdMode() const { return false; }

  // Observes one unit again (the service manager's view and the file).
  // Default: the unit is absent.
  virtual Result<localdaemon::Observation> Observe(const Context& ctx,
                                                   const DaemonUnit& unit) const;
  // Runs a service-manager verb ("start", "stop", "reset-failed") on the
  // unit. Default: refused, nothing runs.
  virtual Error Run(const Context& ctx, const DaemonUnit& unit, std::string_view verb) const;

  // launchd mode only. Defaults refuse: no launchd on this platform. err
  // is the terminal's error stream for the policies' notes (whole lines);
  // null drops them.
  virtual ServiceStatus LaunchdStatus(const ServiceView& view) const;
  virtual Result<std::shared_ptr<daemon::Connection>> StartLaunchd(const Context& ctx,
                                                                   const LocalOptions& options,
                                                                   sys::Writer* err) const;
  virtual Error StopLaunchd(const Context& ctx, const LocalOptions& options, bool stopKernels,
                            const ServiceView& view, sys::Writer* err) const;
  virtual Result<std::string> InstallLaunchd(const Context& ctx, const LocalOptions& options,
                                             sys::Writer* err) const;
  virtual Result<std::string> UninstallLaunchd(const Context& ctx, const LocalOptions& options,
                                               sys::Writer* err) const;
};

}  // namespace veltra::localdaemon
