// The agents graph as a user opens it: veltra-tui on a pseudo-terminal of
// its own against the test daemon, a session resumed, ctrl+o from the chat.
// Before the family snapshot arrives the page shows its empty counts and
// "loading agents…"; then the family the daemon reports.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui_daemon.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/screen_oracle.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;

class VeltraTUIAgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
    (void)run({"resume", "zzz"});  // starts the daemon
    ASSERT_TRUE(daemon_.Started());
    daemon_.ConfigureProvider();
    const testsupport::RunResult made = run({"new"});
    ASSERT_EQ(made.code, 0) << made.err;
    session_ = made.out.substr(12, 36);  // {"session":"<id>",...
  }

  testsupport::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "veltra-tui");
    return testsupport::RunProgram(kVeltraTUI, std::move(args), daemon_.Env(), daemon_.Work());
  }

  // veltra-tui with the pty as its controlling terminal; standard error to
  // a file.
  pid_t start(std::vector<std::string> args) {
    const std::string errPath = home_.path() + "/err";
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(err, 0);
    std::vector<std::string> environment = daemon_.Env();
    const int term = pty_.Terminal();
    // Built before the fork: the child of a process with threads must not
    // allocate before it execs.
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), "veltra-tui");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* work = daemon_.Work().c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setsid() < 0 || ::ioctl(term, TIOCSCTTY, 0) < 0 || ::dup2(term, 0) < 0 ||
          ::dup2(term, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(work) != 0) {
        ::_exit(126);
      }
      ::execve(kVeltraTUI, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(err);
    return pid;
  }

  // The screen once it shows needle; the last screen after 10 s.
  std::string screenWith(const std::string& needle) {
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

  testsupport::TempDir home_;
  testsupport::TUIDaemon daemon_{home_};
  std::string session_;
  testsupport::PseudoTerminal pty_;
  testsupport::ScreenOracle oracle_{100, 30};
  size_t fed_ = 0;
};

TEST_F(VeltraTUIAgentsTest, CtrlOShowsLoadingThenTheFamily) {
  // The family the daemon reports for the session: itself, named planner,
  // with one finished child.
  const auto family = daemon_.Request("PUT", "/testdaemon/families/" + session_,
                                      R"({"rows":[{"id":")" + session_ + R"(","name":"planner"},)" +
                                          R"({"id":"child-0001","parent_id":")" + session_ +
                                          R"(","name":"scout","depth":1,"closed":true}]})",
                                      "Content-Type: application/json\r\n");
  ASSERT_EQ(family.status, 200) << family.body;
  const pid_t pid = start({"resume", session_});
  (void)screenWith("not built yet");
  // Hold the family read back for a while, so that the page is seen
  // before its first snapshot.
  const auto held =
      daemon_.Request("POST", "/testdaemon/faults",
                      R"({"rules":[{"kind":"delay","method":"GET","path":"/sessions/)" + session_ +
                          R"(","delay_ms":3000,"count":1}]})",
                      "Content-Type: application/json\r\n");
  ASSERT_EQ(held.status / 100, 2) << held.body;
  pty_.Send("\x0f");  // ctrl+o
  std::string screen = screenWith("loading agents…");
  EXPECT_NE(screen.find("0 agents · 0 running · ▴0B out"), std::string::npos) << screen;
  EXPECT_NE(screen.find("loading agents…"), std::string::npos) << screen;

  screen = screenWith("2 agents · ");
  EXPECT_NE(screen.find("2 agents · 0 running · ▴0B out"), std::string::npos) << screen;
  EXPECT_NE(screen.find("planner"), std::string::npos) << screen;
  EXPECT_NE(screen.find("✓ scout"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("loading agents…"), std::string::npos) << screen;

  pty_.Send("\x03");  // ctrl+c leaves the graph, a second quits
  (void)screenWith("not built yet");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

}  // namespace
}  // namespace veltra
