// Bounded launchctl runs: the job's target and the three registration
// changes, through the installed runner or the launchctl program.
#include "localdaemon/launchd_definition.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "localdaemon/detail/launchd_definition.hpp"
#include "loginservice/bounded_run.hpp"
#include "platform/strings.hpp"

namespace veltra::localdaemon {

namespace {

// An empty VELTRA_LAUNCHCTL counts as unset, and the variable is read again for each run.
std::string launchctlProgram() {
  const char* named = std::getenv("VELTRA_LAUNCHCTL");
  if (named != nullptr && *named != '\0') return named;
  return "/bin/launchctl";
}

}  // namespace

// Keeps the first kLimit bytes and drops the rest. With 10 bytes of room, a write of 25 stores 10
// and sets overflowed_, while a write of exactly 10 does not. The full size is returned either
// way, so the writer sees no short write. The subtraction relies on bytes_ never exceeding kLimit.
size_t cappedOutput::Write(std::string_view data) {
  const size_t room = kLimit - bytes_.size();
  if (data.size() > room) {
    bytes_.append(data.substr(0, room));
    overflowed_ = true;
  } else {
    bytes_.append(data);
  }
  return data.size();
}

// Hands out a reference to one static value: assigning through it changes the limit for every
// later run, with or without an installed runner.
std::chrono::milliseconds& launchctlLimit() {
  static std::chrono::milliseconds limit{15000};
  return limit;
}

LaunchdOutput boundedCommand(const Context& ctx, const std::string& program,
                             const std::vector<std::string>& args) {
  loginservice::BoundedRunOptions run;
  run.Program = program;
  run.Args = args;
  run.Limit = launchctlLimit();
  loginservice::BoundedRunResult result = loginservice::BoundedRun(ctx, run);
  return LaunchdOutput{std::move(result.Stdout), std::move(result.Stderr), std::move(result.Err)};
}

LaunchdOutput launchdCommand(const Context& ctx, const std::vector<std::string>& args) {
  const std::shared_ptr<const LaunchdRunner> runner = loginservice::InstalledLaunchdRunner();
  if (!runner) return boundedCommand(ctx, launchctlProgram(), args);
  auto [limited, cancel] = WithTimeout(ctx, launchctlLimit());
  LaunchdOutput out = (*runner)(limited, args);
  if (limited.Done()) out = LaunchdOutput{{}, {}, limited.Err()};  // too late to trust
  // Comes after the Done check: cancelling first would itself end limited and turn a good result
  // into an error.
  cancel();
  return out;
}

// An ended context starts no run. On failure the trimmed stderr is appended to the message, so
// "exit 5" with stderr "denied\n" reads "exit 5: denied"; blank stderr leaves the error as it was.
Error launchdMutation(const Context& ctx, const std::vector<std::string>& args) {
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  LaunchdOutput out = launchdCommand(ctx, args);
  if (!out.Err) return {};
  const std::string_view diagnostic = TrimSpace(out.Stderr);
  if (diagnostic.empty()) return out.Err;
  return WrapMessage(out.Err, fmt::format("{}: {}", out.Err.Message(), diagnostic));
}

std::string LaunchdDomain() { return fmt::format("gui/{}", ::getuid()); }

std::string Target(const DaemonUnit& unit) { return LaunchdDomain() + "/" + unit.Label; }

Error Bootstrap(const DaemonUnit& unit, const Context& ctx) {
  return launchdMutation(ctx, {"bootstrap", LaunchdDomain(), unit.Path});
}

Error Kickstart(const DaemonUnit& unit, const Context& ctx) {
  return launchdMutation(ctx, {"kickstart", Target(unit)});
}

Error Bootout(const DaemonUnit& unit, const Context& ctx) {
  return launchdMutation(ctx, {"bootout", Target(unit)});
}

}  // namespace veltra::localdaemon
