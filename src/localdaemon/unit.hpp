// The daemon's user-service registration for one home directory and what
// the service manager and the service file show of it. Only the parts that
// the service observation passes around are here; a platform without a
// service manager leaves them empty.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace veltra::localdaemon {

// The environment and program recorded in a service file.
struct Definition {
  std::map<std::string, std::string> Environment;
  std::string Executable;  // absolute path of the program the service runs
};

// One registration of the daemon: a systemd unit or a launchd job.
struct DaemonUnit {
  std::string Path;       // absolute path of the unit file or property list
  std::string Label;      // the unit name or launchd label
  std::string Home;       // the home directory the daemon serves
  bool Declared = false;  // its file belongs to an outside declaration
};

// Values of Observation::Ownership.
inline constexpr std::string_view OwnershipAbsent = "absent";
inline constexpr std::string_view OwnershipDeclared = "declared";
inline constexpr std::string_view OwnershipOwned = "owned";
inline constexpr std::string_view OwnershipForeign = "foreign";

// What is known of one DaemonUnit at one moment.
struct Observation {
  // systemd: the unit's properties by name ("ActiveState", "MainPID", ...).
  std::map<std::string, std::string> Properties;
  localdaemon::Definition Definition;
  std::string Ownership;  // one of the Ownership… values; empty when not observed
  std::string Problem;    // why the registration cannot be managed; empty when fine
  std::string Contents;   // the service file as read
  bool ManagerQueried = false;

  // The property's value, or "" when the manager reported none.
  std::string Property(const std::string& name) const {
    auto it = Properties.find(name);
    return it == Properties.end() ? std::string() : it->second;
  }
};

}  // namespace veltra::localdaemon
