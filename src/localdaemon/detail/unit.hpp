// The systemd side of a daemon unit: the bounded runner of
// `systemctl --user`, its test replacement, the observation of a unit, and
// reading a unit file back into the definition it records.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// Time limits of one systemctl run.
inline constexpr std::chrono::milliseconds systemctlStopLimit{60000};
inline constexpr std::chrono::milliseconds systemctlLimit{15000};

// The limit of Run for verb.
std::chrono::milliseconds runLimit(std::string_view verb);

// What one run gave: its combined output and its error (the exit status,
// a signal, or a failure to start it).
struct systemctlOutput {
  std::string Output;
  Error Err;
};

// Replaces the process that command runs; called with the limited context
// and the arguments without "--user".
using systemctlRunner =
    std::function<systemctlOutput(const Context& ctx, const std::vector<std::string>& args)>;

// Installs (or, with an empty function, removes) the runner. For tests; set
// while no lifecycle work runs.
void installSystemctlRunner(systemctlRunner runner);

// Runs `<program> --user <args>` (program: VELTRA_SYSTEMCTL, else
// "systemctl") within limit and returns its combined output. Expiry kills
// it. A failure is "<program> <args>: <cause>: <trimmed output>", and then no
// output is returned.
Result<std::string> command(const Context& ctx, std::chrono::milliseconds limit,
                            const std::vector<std::string>& args);

// The unit properties that the observation asks the user manager for.
extern const std::vector<std::string_view> observedProperties;

// The key=value lines of `systemctl show`: every line needs an "=" after a
// non-empty name, and no name may repeat.
Result<std::map<std::string, std::string>> parseShow(std::string_view output);

// The definition an owned unit file records: its ExecStart= program and
// its Environment= assignments, read back with splitWords, such that
// Render of them gives exactly contents. Else why not.
Result<Definition> readUnitDefinition(const DaemonUnit& unit, std::string_view contents);

// The unit as its file and the user manager show it. launchd mode: the
// launchd observation. A manager that does not answer is recorded in
// ManagerError, not returned: the file alone still tells what is there.
ObservedUnit observe(const Context& ctx, const DaemonUnit& unit);

}  // namespace veltra::localdaemon
