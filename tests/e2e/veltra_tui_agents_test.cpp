// The agents graph as a user opens it: veltra-tui on a pseudo-terminal of
// its own against the test daemon, a session resumed, ctrl+o from the chat.
// Before the family snapshot arrives the page shows its empty counts and
// "loading agents…"; then the family the daemon reports.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui_session_test.hpp"
#include "support/process.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

class VeltraTUIAgentsTest : public testsupport::TUISessionTest {};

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
  waitFor("What would you like to work on?");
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
  waitFor("What would you like to work on?");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

}  // namespace
}  // namespace veltra
