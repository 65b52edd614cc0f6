// The folder picker as a user opens it: veltra-tui on a pseudo-terminal of
// its own against the test daemon (with folder browsing), a session
// resumed, "/cd" typed into the chat. The picker shows its heading and its
// prompt; a host typed with its colon is probed once, however many
// keystrokes follow while it warms.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

class VeltraTUIFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
    (void)run({"resume", "zzz"});  // starts the daemon, with the environment below
    ASSERT_TRUE(daemon_.Started());
    daemon_.ConfigureProvider();
    const testsupport::RunResult made = run({"new"});
    ASSERT_EQ(made.code, 0) << made.err;
    session_ = made.out.substr(12, 36);  // {"session":"<id>",...
  }

  // The daemon's environment with folder browsing and host probes on.
  std::vector<std::string> env() const {
    std::vector<std::string> e = daemon_.Env();
    e.push_back("VELTRA_TESTDAEMON_CAPABILITIES=workspace_browsing=1,host_probes=1");
    return e;
  }

  testsupport::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "veltra-tui");
    return testsupport::RunProgram(kVeltraTUI, std::move(args), env(), daemon_.Work());
  }

  // veltra-tui with the pty as its controlling terminal; standard error to
  // a file.
  pid_t start(std::vector<std::string> args) {
    const std::string errPath = home_.path() + "/err";
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(err, 0);
    std::vector<std::string> environment = env();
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

TEST_F(VeltraTUIFoldersTest, CDOpensThePickerAndAHostIsProbedOnce) {
  const pid_t pid = start({"resume", session_});
  (void)screenWith("What would you like to work on?");
  pty_.Send("/cd");
  (void)screenWith("/cd");
  pty_.Send("\r");
  std::string screen = screenWith("move session");
  EXPECT_NE(screen.find("veltra move session"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Type a path, host:path, or @host"), std::string::npos) << screen;

  pty_.Send("srv:");
  screen = screenWith("srv:");
  EXPECT_TRUE(
      testsupport::Eventually([&] { return daemon_.Count("POST", "/hosts/srv/probe") >= 1; }, 10s))
      << screen;
  // More of the path while the host warms asks nothing new of it.
  pty_.Send("/tm");
  (void)screenWith("srv:/tm");
  EXPECT_EQ(daemon_.Count("POST", "/hosts/srv/probe"), 1);

  pty_.Send("\x1b");  // esc back to the chat, ctrl+c quits
  (void)screenWith("What would you like to work on?");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

}  // namespace
}  // namespace veltra
