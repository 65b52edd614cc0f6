// The folder picker as a user opens it: veltra-tui on a pseudo-terminal of
// its own against the test daemon (with folder browsing), a session
// resumed, "/cd" typed into the chat. The picker shows its heading and its
// prompt; a host typed with its colon is probed once, however many
// keystrokes follow while it warms.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui_session_test.hpp"
#include "support/process.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

// The daemon with folder browsing and host probes on.
class VeltraTUIFoldersTest : public testsupport::TUISessionTest {
 protected:
  VeltraTUIFoldersTest() {
    extraEnv_ = {"VELTRA_TESTDAEMON_CAPABILITIES=workspace_browsing=1,host_probes=1"};
  }
};

TEST_F(VeltraTUIFoldersTest, CDOpensThePickerAndAHostIsProbedOnce) {
  const pid_t pid = start({"resume", session_});
  waitFor("What would you like to work on?");
  pty_.Send("/cd");
  waitFor("/cd");
  pty_.Send("\r");
  std::string screen = waitFor("move session");
  EXPECT_NE(screen.find("veltra move session"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Type a path, host:path, or @host"), std::string::npos) << screen;

  pty_.Send("srv:");
  screen = waitFor("srv:");
  EXPECT_TRUE(
      testsupport::Eventually([&] { return daemon_.Count("POST", "/hosts/srv/probe") >= 1; }, 10s))
      << screen;
  // More of the path while the host warms asks nothing new of it.
  pty_.Send("/tm");
  waitFor("srv:/tm");
  EXPECT_EQ(daemon_.Count("POST", "/hosts/srv/probe"), 1);

  pty_.Send("\x1b");  // esc back to the chat, ctrl+c quits
  waitFor("What would you like to work on?");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

}  // namespace
}  // namespace veltra
