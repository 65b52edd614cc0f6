/*
 * Runs launchctl requests against the fake program: the returned closure keeps the state
 * directory, passes it on through the environment, and turns the program's output and exit code
 * into a LaunchdOutput.
 */
#include <utility>
#include <vector>

#include "loginservice/bounded_run.hpp"
#include "support/fake_launchctl.hpp"
#include "support/launchctl_print.hpp"
#include "support/process.hpp"

namespace veltra::testsupport {

loginservice::LaunchdRunner FakeLaunchctlRunner(std::string stateDir) {
  return [stateDir = std::move(stateDir)](const Context&, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"launchctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunProgram(
        FakeLaunchctlPath(), argv,
        {"VELTRA_FAKE_LAUNCHCTL_STATE=" + stateDir, "VELTRA_TESTDAEMON=" + TestDaemonPath()});
    loginservice::LaunchdOutput out{r.out, r.err, {}};
    if (r.code != 0) {
      // A wait status holds the exit code in its second byte, so code 3 becomes 0x300.
      out.Err = MakeError<loginservice::ProgramExitError>(sys::ExitStatus{r.code << 8});
    }
    return out;
  };
}

}  // namespace veltra::testsupport
