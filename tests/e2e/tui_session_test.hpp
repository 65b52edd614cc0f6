// The fixture of veltra-tui's end-to-end tests on a session: a
// pseudo-terminal of 100 by 30 of its own, the test daemon started by a
// first run, a provider configured and a new session made; veltra-tui
// started on the pty, and the screen read back until it shows a text.
// VELTRA_TUI_PATH names the program.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/tui_daemon.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/screen_oracle.hpp"
#include "support/temp_dir.hpp"

namespace veltra::testsupport {

inline constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;

class TUISessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    ASSERT_TRUE(pty_.ok());
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
    (void)run({"resume", "zzz"});  // starts the daemon, with env()
    ASSERT_TRUE(daemon_.Started());
    daemon_.ConfigureProvider();
    const RunResult made = run({"new"});
    ASSERT_EQ(made.code, 0) << made.err;
    session_ = made.out.substr(12, 36);  // {"session":"<id>",...
  }

  // The environment of every run: the daemon's, and the test's extraEnv_.
  std::vector<std::string> env() const {
    std::vector<std::string> e = daemon_.Env();
    e.insert(e.end(), extraEnv_.begin(), extraEnv_.end());
    return e;
  }

  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "veltra-tui");
    return RunProgram(kVeltraTUI, std::move(args), env(), daemon_.Work());
  }

  // veltra-tui with the pty as its controlling terminal; standard error to
  // a file.
  pid_t start(std::vector<std::string> args) {
    const std::string errPath = home_.path() + "/err";
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(err, 0);
    args.insert(args.begin(), "veltra-tui");
    const pid_t pid =
        StartOnTerminal(kVeltraTUI, std::move(args), env(), pty_.Terminal(), err, daemon_.Work());
    ::close(err);
    return pid;
  }

  // The screen once it shows needle; the last screen after 10 s.
  // screenWith, recording a failure when the screen never came.
  std::string waitFor(const std::string& needle) {
    std::string text = screenWith(needle);
    EXPECT_NE(text.find(needle), std::string::npos) << "never shown: " << needle << "\n" << text;
    return text;
  }
  [[nodiscard]] std::string screenWith(const std::string& needle) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (true) {
      const std::string all = pty_.Output();
      oracle_.Feed(std::string_view(all).substr(fed_));
      fed_ = all.size();
      const std::string text = oracle_.Text();
      if (text.find(needle) != std::string::npos || std::chrono::steady_clock::now() > end) {
        return text;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  std::vector<std::string> extraEnv_;  // set before SetUp runs
  TempDir home_;
  TUIDaemon daemon_{home_};
  std::string session_;
  PseudoTerminal pty_;
  ScreenOracle oracle_{100, 30};
  size_t fed_ = 0;
};

}  // namespace veltra::testsupport
