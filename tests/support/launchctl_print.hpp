// What launchctl prints for the daemon's LaunchAgent, as test fixtures: one
// well-formed "print" output built from a job's fields (which the fake
// launchctl also prints), the "print-disabled" list, and the paths of the
// fake launchctl and the test daemon it starts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace veltra::testsupport {

// One loaded job as the fixture prints it.
struct LaunchdJob {
  std::string label;
  uid_t uid = 0;
  std::string path;                                // the property list launchd loaded
  std::string program;                             // the first argument
  std::map<std::string, std::string> environment;  // the job's own variables
  std::string logPath;                             // stdout and stderr path
  std::string state = "running";
  int64_t pid = 0;
  uint64_t runs = 0;
  std::string lastExit;    // "last exit code" value; empty leaves it out
  std::string signal;      // "last terminating signal" value; empty leaves it out
  std::string exitReason;  // "last exit reason" value; empty leaves it out
  std::string lwcr;        // an "LWCR" block's inner lines; empty leaves it out
};

// The job's target, "gui/<uid>/<label>".
std::string LaunchdTarget(const LaunchdJob& job);

// The output of "launchctl print <target>" for the job, in the layout and
// order launchd uses, with every optional field a real job shows.
std::string RenderLaunchdPrint(const LaunchdJob& job);

// The output of "launchctl print-disabled gui/<uid>": one entry per label.
std::string RenderLaunchdDisabled(const std::map<std::string, bool>& disabled);

// The LWCR block of a shell-script job (by signing identifier) and of one
// with two code-directory hashes.
std::string LaunchdLWCRSigned();
std::string LaunchdLWCRHashes();

// The fake launchctl and the test daemon it starts (built beside the tests).
std::string FakeLaunchctlPath();
std::string TestDaemonPath();

}  // namespace veltra::testsupport
