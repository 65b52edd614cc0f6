// The daemon's user-service registration for one home directory: the unit
// record, what the service manager and the service file show of it, and the
// operations on it that both managers share (naming, capturing the
// environment to record, rendering the file, comparing it, running the
// manager). The systemd forms are here; in launchd mode each operation that
// has a launchd form hands over to it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "localdaemon/definition.hpp"
#include "localdaemon/launchd_observation.hpp"
#include "loginservice/service_file.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// One registration of the daemon: a systemd unit or a launchd job.
struct DaemonUnit {
  std::string Path;   // absolute path of the unit file or property list
  std::string Label;  // the unit name or launchd label
  std::string Home;   // the home directory the daemon serves
  // The declared companion form ("veltra.service", or the launchd label
  // ending in ".daemon"): its file belongs to an outside declaration (for
  // example home-manager) and is never read or written here.
  bool Declared = false;
};

// Values of Observation::Ownership.
inline constexpr std::string_view OwnershipAbsent = "absent";      // no file at Path
inline constexpr std::string_view OwnershipDeclared = "declared";  // a file, and Declared
inline constexpr std::string_view OwnershipOwned = "owned";        // exactly the generated form
inline constexpr std::string_view OwnershipForeign = "foreign";    // any other file

// The no-follow status of a service file, as publishServiceFile returns it.
using ServiceFileInfo = loginservice::FileInfo;

// What is known of one DaemonUnit at one moment; every decision observes
// again.
struct Observation {
  // launchd mode: the job as `launchctl print` shows it (Loaded false when it
  // is not loaded).
  std::optional<LaunchdObservation> Launchd;
  // systemd: the unit's properties as the user manager reports them
  // ("LoadState", "ActiveState", "SubState", "MainPID", "FragmentPath",
  // "UnitFileState", "NeedDaemonReload", "InvocationID", "Job", "Result",
  // "ExecMainStatus").
  std::map<std::string, std::string> Properties;
  // The no-follow status of Path; absent when no file is there.
  std::optional<ServiceFileInfo> File;
  // What an owned file records (launchd: also a declared job's definition).
  localdaemon::Definition Definition;
  std::string Ownership;  // one of the Ownership… values; empty when not observed
  // Why the registration cannot be managed; empty when nothing is wrong.
  std::string Problem;
  std::string Contents;  // the service file as read (owned and foreign files)
  // The service manager answered, so Launchd or Properties are its view.
  bool ManagerQueried = false;
  // systemd: why the user manager did not answer; empty when it did or was
  // not asked.
  std::string ManagerError;

  // The property's value, or "" when the manager reported none.
  std::string Property(const std::string& name) const {
    auto it = Properties.find(name);
    return it == Properties.end() ? std::string() : it->second;
  }

  // The refusal to manage a service file that this system does not own:
  // "service file is not owned by veltra", with the declaration owner's
  // advice for a declared file, or ": <Problem>" when there is one.
  Error FileOwnershipError() const;
};

// An observation and its error; the observation goes as far as it got.
struct ObservedUnit {
  localdaemon::Observation Observation;
  Error Err;
};

// The daemon's own unit for home (the login service named "daemon"); the
// naming error when the platform has no service manager or no user home.
Result<DaemonUnit> ForDaemon(const std::string& home);

// The environment and executable to record in a new unit: VELTRA_HOME, and
// PATH, VELTRA_DAEMON (unless under /nix/store/) and VELTRA_ROOT where set.
Result<Definition> Capture(const DaemonUnit& unit);

// The service file's bytes for this environment and executable, or the
// first check that refuses them. launchd mode: the property list.
Result<std::string> Render(const DaemonUnit& unit, const std::map<std::string, std::string>& env,
                           const std::string& executable);

// Whether Path is still, by a no-follow status, the regular file described
// by info (same device and inode) and holds exactly contents. Any doubt is
// false.
bool Unchanged(const DaemonUnit& unit, const std::optional<ServiceFileInfo>& info,
               std::string_view contents);

// Runs `systemctl --user <verb> <Label>` within its time limit (60 s for
// "stop", 15 s otherwise). launchd mode: refused, nothing runs.
Error Run(const Context& ctx, const DaemonUnit& unit, std::string_view verb);

// The launchd-mode refusal of Run.
inline constexpr std::string_view SystemdUnavailableUnderLaunchd =
    "systemd operations are unavailable under launchd";

}  // namespace veltra::localdaemon
