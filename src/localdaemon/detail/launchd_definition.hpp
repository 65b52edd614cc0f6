// The daemon's launchd property list and the bounded launchctl runs behind
// every launchd operation: rendering the list byte for byte, the checks a
// definition must pass, reading an owned list back, and running launchctl
// (through the installed runner in launchd mode, else as a program) with its
// time limit and output caps.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/unit.hpp"
#include "loginservice/launchd_runner.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// One launchctl run's standard output, standard error and failure, and the
// runner whose installation puts the system in launchd mode.
using loginservice::LaunchdOutput;
using loginservice::LaunchdRunner;

// A byte buffer that keeps at most kLimit bytes. Write always takes all of
// data; what does not fit is dropped and Overflowed() turns true.
class cappedOutput {
 public:
  static constexpr size_t kLimit = 1048576;
  size_t Write(std::string_view data);
  const std::string& Bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }
  bool Overflowed() const { return overflowed_; }

 private:
  std::string bytes_;
  bool overflowed_ = false;
};

// The time limit of one launchctl run (15 s); tests shorten it and restore
// it afterwards.
std::chrono::milliseconds& launchctlLimit();

// A text is plain when it holds no character below U+0020, no U+007F and
// neither "{" nor "}". Invalid UTF-8 counts as U+FFFD and is allowed.
bool plainText(std::string_view text);

// text escaped as XML character data: quotes, "&", "<", ">", tab, line feed
// and carriage return as references; characters outside the XML character
// range and invalid UTF-8 as U+FFFD.
std::string xmlText(std::string_view text);

// Refuses a definition that the property list cannot carry unambiguously.
Error validateLaunchdDefinition(const DaemonUnit& unit,
                                const std::map<std::string, std::string>& environment,
                                const std::string& executable);

// The property list's bytes for the definition; validateLaunchdDefinition
// first.
Result<std::string> renderLaunchd(const DaemonUnit& unit,
                                  const std::map<std::string, std::string>& environment,
                                  const std::string& executable);

// What parseLaunchdDefinition found, returned beside its error.
struct launchdDefinitionRead {
  localdaemon::Definition Definition;
  Error Err;
};

// Reads an owned property list back with a strict XML reader (no DTD is
// loaded, no entity is expanded) and accepts it only when rendering what it
// found gives exactly the same bytes.
launchdDefinitionRead parseLaunchdDefinition(const DaemonUnit& unit, std::string_view contents);

// Runs the program with args under the launchctl time limit (expiry kills
// it), each stream capped at 1 MiB: an overflow fails with "manager output
// exceeds 1 MiB" and the end of the limited context with its error, both
// without output.
LaunchdOutput boundedCommand(const Context& ctx, const std::string& program,
                             const std::vector<std::string>& args);

// One launchctl run: the installed launchd runner under the time limit
// (whose end drops the outputs), else boundedCommand of VELTRA_LAUNCHCTL or
// "/bin/launchctl".
LaunchdOutput launchdCommand(const Context& ctx, const std::vector<std::string>& args);

// A launchctl run that changes the registration: nothing runs once ctx has
// ended; a failure gains launchctl's trimmed standard error after ": ".
Error launchdMutation(const Context& ctx, const std::vector<std::string>& args);

}  // namespace veltra::localdaemon
