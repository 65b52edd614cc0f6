// The fixture of the integration commands' program tests: veltra in a
// temporary home and working directory, with the test daemon as
// VELTRA_DAEMON (the launcher starts it the first time a command connects),
// and the daemon stopped again afterwards.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra::integrationtest {

using testsupport::RunResult;

inline std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return "";
  return m[1];
}

class VeltraRunTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    home_ = Path("home");
    work_ = Path("work");
    user_ = Path("user");
    testsupport::MakeDirs(work_);
    testsupport::MakeDirs(user_);
  }

  void TearDown() override {
    const pid_t pid = daemonPid();
    if (pid <= 0) return;
    (void)run({"daemon", "--stop"});
    if (!testsupport::Eventually([&] { return testsupport::ProcessGone(pid); },
                                 std::chrono::seconds(30))) {
      ::kill(pid, SIGKILL);
    }
  }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {
        "PATH=/usr/bin:/bin",   "HOME=" + user_,
        "VELTRA_HOME=" + home_, "VELTRA_DAEMON=" + std::string(VELTRA_TESTDAEMON_PATH),
        "VELTRA_STANDBY=0",     "VELTRA_NO_BROWSER=1"};
    // An extra entry replaces the default of the same name.
    for (const std::string& x : extra) {
      const std::string name = x.substr(0, x.find('=') + 1);
      std::erase_if(e, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
      e.push_back(x);
    }
    return e;
  }

  RunResult run(std::vector<std::string> args, const std::vector<std::string>& extra = {}) const {
    args.insert(args.begin(), "veltra");
    return testsupport::RunProgram(VELTRA_PATH, std::move(args), env(extra), work_);
  }

  std::string discovery() const { return testsupport::ReadFile(home_ + "/daemon.json"); }
  pid_t daemonPid() const {
    const std::string pid = capture(discovery(), R"("pid"\s*:\s*(\d+))");
    return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
  }

  std::string home_;
  std::string work_;
  std::string user_;
};

}  // namespace veltra::integrationtest
