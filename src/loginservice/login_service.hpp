// One login service: the per-user service-manager registration that starts a
// background server ("daemon", "web" or "proxy") for one home directory when
// the user logs in. Naming (For), the main program that registrations start
// (Executable), the systemd registration file of the web gateway and the
// model proxy, and its removal.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::loginservice {

// The reverse-DNS prefix of every label this system registers.
inline constexpr std::string_view labelPrefix = "dev.veltra";

// The environment variables a registration records, in the order written.
inline constexpr std::string_view kRecordedVariables[] = {"PATH", "VELTRA_ROOT", "VELTRA_DAEMON",
                                                          "VELTRA_WEB_DIST"};

// The combined output of a user-manager run and its error. On failure the
// output is the untrimmed text the manager printed.
struct ManagerOutput {
  std::string Output;
  Error Err;
};

// One login service, passed by value.
struct Service {
  std::string Name;    // "daemon", "web" or "proxy"
  std::string Path;    // absolute path of the service file (plist or unit file)
  std::string Label;   // launchd label, or the unit name given to systemctl
  std::string Domain;  // launchd: "gui/<uid>"; empty under systemd
  std::string Home;    // the VELTRA_HOME this registration serves

  // Whether Path exists (no-follow status). A missing file is false without
  // error; any other status error is false with that error.
  Result<bool> Installed() const;

  // Runs "systemctl --user <args>" (VELTRA_SYSTEMCTL names another program),
  // bounded to 15 s under ctx. The receiver is not used. Public although
  // lower-case: the daemon unit, the web gateway and the model proxy call it.
  ManagerOutput manager(const Context& ctx, const std::vector<std::string>& args) const;

  // Stops the service through the manager, then deletes Path. A failed stop
  // deletes nothing; a file already gone is not an error.
  Error Remove(const Context& ctx) const;

  // Writes the systemd registration of a background server (through
  // publishServiceFile) and, with start, starts it. fallback supplies
  // recorded variables that this process lacks (or holds only as a
  // /nix/store path, for VELTRA_DAEMON and VELTRA_WEB_DIST); extra follows
  // "<exe> <Name> --foreground --service" on the command line.
  Error writeRegistration(const Context& ctx, bool start,
                          const std::map<std::string, std::string>& fallback,
                          const std::vector<std::string>& extra) const;

  // The registration file's exact bytes for these arguments and "KEY=value"
  // environment entries. alternateForm gives the second form that the web
  // gateway recognises (quoted log target, no KillMode).
  std::string renderRegistration(const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment,
                                 bool alternateForm) const;
};

// The login service of the server name for home. Launchd mode: a LaunchAgent
// in ~/Library/LaunchAgents in the domain gui/<uid>. Systemd mode (Linux): a
// unit in the user's systemd unit directory ($XDG_CONFIG_HOME/systemd/user,
// else ~/.config/systemd/user) named "<labelPrefix>.<name>-<16 hex>.service".
// The 16 hex digits are the first 8 bytes of the SHA-256 of home exactly as
// given. Elsewhere: "saved services require macOS or Linux".
Result<Service> For(std::string_view name, std::string_view home);

// The absolute path of the main veltra program: this program's own path, or
// veltra beside it when this is a sibling front-end (veltra-acp, veltra-tui,
// veltra-web), also beside the target of a symbolic link to the sibling.
Result<std::string> Executable();

}  // namespace veltra::loginservice
