/*
 * Determines the state of the daemon's service from two sources, the property list on disk and
 * launchctl's answers about the job. The file is read first, because its absence decides whether a
 * missing launchctl or GUI domain is an error or simply means that nothing is installed.
 * launchdAbsent then separates an unregistered job from a run that failed. Early returns hand back
 * what was gathered so far, along with the error if there is one.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <optional>

#include "localdaemon/command.hpp"
#include "localdaemon/detail/launchd_definition.hpp"
#include "localdaemon/detail/launchd_print.hpp"
#include "localdaemon/launchd_definition.hpp"
#include "loginservice/bounded_run.hpp"
#include "loginservice/service_file.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "platform/sys/sys_error.hpp"

namespace veltra::localdaemon {

// Accepts an absence only if exit code and whole message both match. For uid 501, code 112 needs
// exactly "Bad request.\nCould not find domain for user gui: 501"; any other wording sets neither
// flag and the caller reports a failure.
launchdAbsence launchdAbsent(const Error& failure, std::string_view out, std::string_view err,
                             std::string_view label, uid_t uid) {
  launchdAbsence a;
  std::optional<sys::ExitStatus> status;
  if (auto* run = As<loginservice::ProgramExitError>(failure)) status = run->Status;
  if (!status || !status->Exited() || !TrimSpace(out).empty()) return a;
  std::string_view e = TrimSpace(err);
  int code = status->ExitCode();
  if (code == 113) {
    std::string missing =
        fmt::format("Could not find service {} in domain for user gui: {}", Quote(label), uid);
    a.service = e == missing || e == "Bad request.\n" + missing;
  } else if (code == 112) {
    a.domain = e == fmt::format("Bad request.\nCould not find domain for user gui: {}", uid);
  }
  return a;
}

namespace {

// launchctl could not be found or started.
bool launchctlMissing(const Error& err) { return sys::IsNotExist(err); }

}  // namespace

ObservedUnit observeLaunchd(const Context& ctx, const DaemonUnit& unit) {
  Observation obs;
  obs.Ownership = std::string(OwnershipAbsent);
  obs.Launchd = LaunchdObservation{};
  auto info = loginservice::statServiceFile(unit.Path);
  if (!info.ok()) {
    if (!sys::IsNotExist(info.error())) return {obs, info.error()};
  } else {
    obs.File = *info;
    // A declared file is not parsed; its definition is taken from the loaded job further down.
    if (unit.Declared) {
      obs.Ownership = std::string(OwnershipDeclared);
    } else if (info->Regular()) {
      auto contents = loginservice::readServiceFile(unit.Path);
      if (!contents.ok()) return {obs, contents.error()};
      obs.Contents = *contents;
      auto read = parseLaunchdDefinition(unit, obs.Contents);
      // The parser renders its findings again and compares bytes, so even a harmless manual edit
      // makes the file foreign.
      if (read.Err) {
        obs.Ownership = std::string(OwnershipForeign);
        obs.Problem = read.Err.Message();
      } else {
        obs.Ownership = std::string(OwnershipOwned);
        obs.Definition = read.Definition;
      }
    } else {
      obs.Ownership = std::string(OwnershipForeign);
      obs.Problem = "service file is not a regular file";
    }
  }
  const bool absent = obs.Ownership == OwnershipAbsent;
  const uid_t uid = ::getuid();

  auto print = launchdCommand(ctx, {"print", Target(unit)});
  if (print.Err) {
    // With a file present this falls through and ends as an unavailable print, since the job's
    // state is then unknown.
    if (launchctlMissing(print.Err) && absent) return {obs, {}};
    auto gone = launchdAbsent(print.Err, print.Stdout, print.Stderr, unit.Label, uid);
    if (gone.domain) {
      obs.Launchd->DomainAbsent = true;
      if (absent) return {obs, {}};
      return {obs, New("GUI domain unavailable with service file present")};
    }
    if (!gone.service) return {obs, Wrap(print.Err, "launchctl print unavailable")};
  } else {
    if (!TrimSpace(print.Stderr).empty())
      return {obs, New("unexpected launchctl print diagnostic")};
    auto job = parseLaunchd(unit, print.Stdout, uid);
    if (!job.ok()) return {obs, job.error()};
    obs.Launchd = std::move(job).value();
    if (unit.Declared) {
      obs.Definition = obs.Launchd->Definition;
    } else if (absent) {
      // No file but a registered job: this text is what orphanedRegistration looks for.
      obs.Problem = std::string(kOrphanedLaunchdProblem);
    }
  }
  // Set once print has found the job or confirmed its absence, so a print-disabled failure below
  // still returns with it true.
  obs.ManagerQueried = true;

  auto disabled = launchdCommand(ctx, {"print-disabled", LaunchdDomain()});
  if (disabled.Err) return {obs, Wrap(disabled.Err, "launchctl print-disabled unavailable")};
  if (!TrimSpace(disabled.Stderr).empty())
    return {obs, New("unexpected print-disabled diagnostic")};
  auto off = parseDisabled(disabled.Stdout, unit.Label);
  if (!off.ok()) return {obs, off.error()};
  // Written last because a parsed job replaces the whole record above.
  obs.Launchd->Disabled = *off;
  return {obs, {}};
}

}  // namespace veltra::localdaemon
