/*
 * Checks ExitStatusText against wait status words built by hand and against those waitpid reports
 * for forked children.
 */
#include "platform/exit_status.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace veltra {
namespace {

TEST(ExitStatusTextTest, FormatsEveryKindOfWaitStatus) {
  struct Case {
    int status;
    std::string want;
  };
  // An exit code sits in the second byte, so 2 << 8 is exit status 2. A fatal signal sits in the
  // low seven bits, with 0x80 added for a core dump. A low byte of 0x7F marks a stop, with the
  // signal in the byte above.
  const std::vector<Case> cases = {
      {0, "exit status 0"},
      {2 << 8, "exit status 2"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGINT, "signal: interrupt"},
      {SIGHUP, "signal: hangup"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {SIGABRT | 0x80, "signal: aborted (core dumped)"},
      {34, "signal: signal 34"},
      {(SIGSTOP << 8) | 0x7F, "stop signal: stopped (signal)"},
      {(SIGTSTP << 8) | 0x7F, "stop signal: stopped"},
      {(SIGTRAP << 8) | 0x7F | (1 << 16), "stop signal: trace/breakpoint trap (trap 1)"},
      {0xFFFF, "continued"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExitStatusText(c.status), c.want) << "status 0x" << std::hex << c.status;
  }
}

TEST(ExitStatusTextTest, RealChildren) {
  auto run = [](auto body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      // Reached only if body returns. Without it the child would carry on running the remaining
      // tests as a second copy of the program.
      _exit(100);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return ExitStatusText(status);
  };
  EXPECT_EQ(run([] { _exit(3); }), "exit status 3");
  EXPECT_EQ(run([] { kill(getpid(), SIGKILL); }), "signal: killed");
}

}  // namespace
}  // namespace veltra
