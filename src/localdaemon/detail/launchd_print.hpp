// The strict reader of what "launchctl print" and "launchctl print-disabled"
// write about the daemon's LaunchAgent. It accepts only the shape of a job
// this system registered, in the states it knows, and refuses anything else
// naming the field, so that no policy acts on a job it does not understand.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/launchd_observation.hpp"
#include "localdaemon/unit.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::localdaemon {

// The largest "launchctl print" output read.
inline constexpr size_t kMaxLaunchdPrint = 1048576;

// "unsupported loaded launchd field <name>".
Error invalidLaunchdField(std::string_view name);

// The print output's fields and blocks, each name once.
struct launchdFields {
  std::vector<std::pair<std::string, std::string>> fields;  // in output order
  // Each block's entries, the two leading tabs removed ("LWCR": its lines
  // unchanged), in output order.
  std::vector<std::pair<std::string, std::vector<std::string>>> blocks;

  const std::string* field(std::string_view name) const;
  const std::vector<std::string>* block(std::string_view name) const;
};

// Splits a print output of target into fields and blocks (layout rules only).
Result<launchdFields> parseLaunchdFields(std::string_view target, std::string_view out);

// Whether the lines of an "LWCR" block form the launch constraint of a job
// this system registered.
bool validLaunchdLWCR(const std::vector<std::string>& lines);

// The job that "launchctl print <Target>" shows, with Loaded set; uid is the
// real user id the "domain" field must name.
Result<LaunchdObservation> parseLaunchd(const DaemonUnit& unit, std::string_view out);
Result<LaunchdObservation> parseLaunchd(const DaemonUnit& unit, std::string_view out, uid_t uid);

// Whether "launchctl print-disabled" lists label as disabled.
Result<bool> parseDisabled(std::string_view out, std::string_view label);

// What a failed "launchctl print" means.
struct launchdAbsence {
  bool service = false;  // the job is not loaded
  bool domain = false;   // the user's GUI domain does not exist
};
launchdAbsence launchdAbsent(const Error& failure, std::string_view out, std::string_view err,
                             std::string_view label, uid_t uid);

// The problem of a job that launchd still holds after its property list was
// removed.
inline constexpr std::string_view kOrphanedLaunchdProblem =
    "service file removed while launchd still holds the agent; finish the removal with veltra "
    "daemon uninstall";

// The unit as its property list and launchctl show it: the file's ownership
// (and, when owned, its definition), then the job from "print" and whether
// "print-disabled" lists it. Nothing installed and no launchctl, service or
// GUI domain is no error. The observation goes with every error, as far as
// it got.
ObservedUnit observeLaunchd(const Context& ctx, const DaemonUnit& unit);

}  // namespace veltra::localdaemon
