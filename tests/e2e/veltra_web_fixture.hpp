// The fixture of the veltra-web program tests: a temporary home with a
// built client directory, the test daemon as VELTRA_DAEMON, veltra-web run
// to completion or started in the background with its output in files.
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/http/client.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"
#include "webui/manifest.hpp"

namespace veltra::webtest {

using testsupport::Eventually;
using testsupport::ProcessGone;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::RunResult;

// Yields the first group of the first match anywhere in the text: `{"pid": 412}` with the pattern
// used in TearDown gives "412". No match gives "", the same as a group that matched nothing, so
// callers test for empty.
inline std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return "";
  return m[1];
}

inline constexpr const char* kWeb = VELTRA_WEB_PATH;
inline constexpr const char* kTestDaemon = VELTRA_TESTDAEMON_PATH;
inline constexpr auto kLong = std::chrono::seconds(30);  // far above any expected wait

// SetUp fixes the directories that env() hands to every child. run() blocks until its program
// ends, while spawn() returns at once and records the child in started_, so a test calls
// manifestOf() before relying on that gateway. Children that interrupt() has not reaped are killed
// in TearDown.
class VeltraWebTest : public testsupport::TempDirTest {
 protected:
  // A derived SetUp calls this first, since home_ and dist_ are empty until it has run.
  void SetUp() override {
    home_ = Path("home");
    dist_ = Path("dist");
    testsupport::MakeDirs(home_);
    testsupport::MakeDirs(dist_);
    testsupport::MakeDirs(Path("user"));
    testsupport::WriteFile(
        dist_ + "/index.html",
        "<!doctype html><html><head><title>v</title></head><body></body></html>");
    // This process reads web.json and proves gateways in the same home.
    guard_.Set("VELTRA_HOME", home_);
  }

  void TearDown() override {
    // These are direct children, so each is also waited for, or it would stay a zombie.
    for (pid_t pid : started_) {
      if (!ProcessGone(pid)) ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    // The daemon is not in started_; its pid is known only from the file in its home. home_ is
    // read at this point, so a test that moved it gets the daemon of the new home stopped.
    const std::string pid = capture(ReadFile(home_ + "/daemon.json"), R"("pid"\s*:\s*(\d+))");
    if (pid.empty()) return;
    const pid_t daemon = static_cast<pid_t>(std::stol(pid));
    ::kill(daemon, SIGTERM);
    if (!Eventually([&] { return ProcessGone(daemon); }, std::chrono::seconds(10))) {
      ::kill(daemon, SIGKILL);
    }
  }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {
        "PATH=/usr/bin:/bin",      "HOME=" + Path("user"),
        "VELTRA_HOME=" + home_,    "VELTRA_DAEMON=" + std::string(kTestDaemon),
        "VELTRA_STANDBY=0",        "VELTRA_NO_BROWSER=1",
        "VELTRA_WEB_DIST=" + dist_};
    // An extra entry replaces the default of the same name.
    for (const std::string& x : extra) {
      // The name keeps its '=', so "VELTRA_WEB=x" would not drop VELTRA_WEB_DIST. Entries must
      // contain one: without it npos + 1 wraps to 0, and the empty name matches the whole list.
      const std::string name = x.substr(0, x.find('=') + 1);
      std::erase_if(e, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
      e.push_back(x);
    }
    return e;
  }

  RunResult run(std::vector<std::string> args, const std::vector<std::string>& extra = {}) const {
    args.insert(args.begin(), "veltra-web");
    return RunProgram(kWeb, std::move(args), env(extra), TempDirPath());
  }

  // Starts veltra-web in the background with its output in files.
  pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
    args.insert(args.begin(), "veltra-web");
    std::vector<std::string> environment = env(extra);
    const std::string out = Path("out." + std::to_string(started_.size()));
    const std::string err = Path("err." + std::to_string(started_.size()));
    const pid_t pid =
        testsupport::SpawnToFiles(kWeb, std::move(args), std::move(environment), "", out, err);
    outs_.push_back(out);
    errs_.push_back(err);
    started_.push_back(pid);
    return pid;
  }
  std::string out(size_t i) const { return ReadFile(outs_[i]); }
  std::string err(size_t i) const { return ReadFile(errs_[i]); }

  // Waits for the first line of the i-th started program.
  std::string firstLine(size_t i) {
    std::string line;
    Eventually(
        [&] {
          line = out(i);
          return line.find('\n') != std::string::npos || ProcessGone(started_[i]);
        },
        kLong);
    // This is all the last poll read, newline and any later lines included; after an early exit or
    // a timeout it may be partial or empty.
    return line;
  }

  std::optional<webui::Manifest> manifestOf(pid_t pid) {
    std::optional<webui::Manifest> found;
    Eventually(
        [&] {
          auto m = webui::ReadManifest(home_ + "/web.json");
          // The pid check skips a manifest that another gateway left in the same home.
          if (m.ok() && m->PID == pid) found = m.value();
          // An exited process ends the wait early, so a failed start returns nullopt without using
          // up kLong.
          return found.has_value() || ProcessGone(pid);
        },
        kLong);
    return found;
  }

  // The exit status of a started program after SIGINT.
  int interrupt(pid_t pid) {
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The pid is reaped and may be reused, so TearDown must no longer signal it.
    std::erase(started_, pid);
    // Follows the shell convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  http::Response get(const std::string& url) {
    http::Request r;
    r.url = url;
    auto reply = http::Client().Do(Context::Background(), r);
    // A failed request marks the test as failed but lets it continue with an empty response.
    EXPECT_TRUE(reply.ok()) << reply.error().Message();
    return reply.ok() ? reply.value() : http::Response{};
  }

  std::string TempDirPath() const { return Path(""); }

  testsupport::EnvGuard guard_;
  std::string home_, dist_;
  std::vector<pid_t> started_;
  std::vector<std::string> outs_, errs_;
};

}  // namespace veltra::webtest
