// "/personas" as a user opens it from the chat: veltra-tui on a
// pseudo-terminal of its own against the test daemon, which holds one
// persona for the session's folder. The page lists it with its description
// and model, and esc goes back to the chat.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/tui_session_test.hpp"
#include "support/process.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

class VeltraTUIPersonasTest : public testsupport::TUISessionTest {};

TEST_F(VeltraTUIPersonasTest, PersonasListsTheFoldersPersonas) {
  const std::string write =
      R"({"body":"Review carefully.","description":"Careful reviews","includes":[],)"
      R"("model":"work/m1","name":"Reviewer","workspace":")" +
      daemon_.Work() + R"("})";
  const auto put = daemon_.Request("PUT", "/extensions/personas/items/reviewer", write,
                                   "If-None-Match: *\r\nContent-Type: application/json\r\n");
  ASSERT_EQ(put.status, 200) << put.body;
  const int lists = daemon_.Count("GET", "/extensions/personas/items");

  const pid_t pid = start({"resume", session_});
  waitFor("← sessions");  // the chat's footer
  pty_.Send("/personas");
  waitFor("/personas");
  pty_.Send("\r");
  std::string screen = screenWith("Careful reviews");
  ASSERT_NE(screen.find("Careful reviews"), std::string::npos) << screen;
  EXPECT_NE(screen.find("veltra /personas"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Reviewer"), std::string::npos) << screen;
  EXPECT_GT(daemon_.Count("GET", "/extensions/personas/items"), lists);

  std::this_thread::sleep_for(200ms);
  pty_.Send("\x1b");  // esc leaves the page, back to the chat
  screen = screenWith("← sessions");
  EXPECT_EQ(screen.find("veltra /personas"), std::string::npos) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

}  // namespace
}  // namespace veltra
