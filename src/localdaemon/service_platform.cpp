// The records of a service observation and what every ServicePlatform does
// where its manager has nothing of its own: no unit observed, every verb and
// every launchd step refused.
#include "localdaemon/service_platform.hpp"

#include <fmt/format.h>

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

std::string ServicePolicyChangedError::Message() const {
  return std::string(ServicePolicyChangedText);
}

namespace {

Error noLaunchd() { return New("launchd is not available on this platform"); }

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

Result<std::shared_ptr<daemon::Connection>> ServicePlatform::StartLaunchd(const Context&,
                                                                          const LocalOptions&,
                                                                          sys::Writer*) const {
  return noLaunchd();
}

Error ServicePlatform::StopLaunchd(const Context&, const LocalOptions&, bool, const ServiceView&,
                                   sys::Writer*) const {
  return noLaunchd();
}

Result<std::string> ServicePlatform::InstallLaunchd(const Context&, const LocalOptions&,
                                                    sys::Writer*) const {
  return noLaunchd();
}

Result<std::string> ServicePlatform::UninstallLaunchd(const Context&, const LocalOptions&,
                                                      sys::Writer*) const {
  return noLaunchd();
}

}  // namespace veltra::localdaemon
