// "/accounts" as a user opens it from the chat: veltra-tui on a
// pseudo-terminal of its own against the test daemon, which offers one
// sign-in method and holds no account, and whose one provider profile is
// removed while the chat is open. The page
// shows the first-run list with its hints; enter on the service starts one
// sign-in inside the list, and once the daemon reports it complete the new
// account is listed.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "e2e/tui_session_test.hpp"
#include "support/process.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

class VeltraTUIAccountsTest : public testsupport::TUISessionTest {
 protected:
  // The profile the session was made with goes, so that nothing is set up
  // any more.
  void dropProfiles() {
    const std::string settings = daemon_.Request("GET", "/settings").body;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(settings, m, std::regex(R"re((providers-\d+))re"))) << settings;
    const auto r = daemon_.Request(
        "PATCH", "/settings/providers", R"({"default_profile":null,"profiles":{"work":null}})",
        "If-Match: \"" + m[1].str() + "\"\r\nContent-Type: application/merge-patch+json\r\n");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // The daemon's capabilities and provider sign-in.
  void offerSignIn() {
    const std::string server = daemon_.Request("GET", "/server").body;
    std::smatch caps;
    ASSERT_TRUE(std::regex_search(server, caps, std::regex(R"re("capabilities":\{([^}]*)\})re")))
        << server;
    const auto offered =
        daemon_.Request("POST", "/testdaemon/faults",
                        R"({"capabilities":{)" + caps[1].str() + R"(,"provider_auth":1}})",
                        "Content-Type: application/json\r\n");
    ASSERT_EQ(offered.status / 100, 2) << offered.body;
  }

  std::string requests() const { return daemon_.Request("GET", "/testdaemon/requests").body; }
};

TEST_F(VeltraTUIAccountsTest, FirstRunListSignsInToTheServiceInsideTheList) {
  ASSERT_NO_FATAL_FAILURE(offerSignIn());
  const pid_t pid = start({"resume", session_});
  // The chat first: a client with no profile at all would open on the
  // sign-in page at once, and the keys below would land there.
  std::string screen = screenWith("← sessions");  // the chat's footer
  ASSERT_NE(screen.find("← sessions"), std::string::npos) << screen;
  ASSERT_NO_FATAL_FAILURE(dropProfiles());
  pty_.Send("/accounts");
  waitFor("/accounts");
  // Enter once: a second one would land on the page and start a sign-in.
  pty_.Send("\r");
  screen = screenWith("connect a provider");
  ASSERT_NE(screen.find("connect a provider"), std::string::npos) << screen;
  EXPECT_NE(screen.find("› OpenAI-compatible"), std::string::npos) << screen;
  EXPECT_NE(screen.find("API key or endpoint"), std::string::npos) << screen;
  EXPECT_NE(screen.find("OpenRouter, Mistral, Bedrock…"), std::string::npos) << screen;
  EXPECT_NE(screen.find("enter choose"), std::string::npos) << screen;
  EXPECT_NE(screen.find("esc later"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" veltra /accounts"), std::string::npos) << screen;
  // Nothing has started: the list waits for its own enter.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(daemon_.Count("PUT", "/auth/logins/[^\"]+"), 0) << requests();
  EXPECT_EQ(screenWith("").find("cancel sign-in"), std::string::npos) << screenWith("");

  pty_.Send("\r");  // the service: its sign-in runs inside the list
  screen = screenWith("esc cancel sign-in");
  ASSERT_NE(screen.find("esc cancel sign-in"), std::string::npos) << screen;
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return daemon_.Count("GET", "/auth/logins/[^\"]+") > 0; }, std::chrono::seconds(10)))
      << requests();
  const std::string counts = requests();
  std::smatch made;
  ASSERT_TRUE(
      std::regex_search(counts, made, std::regex(R"re("PUT /auth/logins/([^"]+)":(\d+))re")))
      << counts;
  EXPECT_EQ(made[2].str(), "1") << counts;
  EXPECT_EQ(daemon_.Count("PUT", "/auth/logins/[^\"]+"), 1) << counts;

  // The user finishes on the provider's page; the next poll brings the
  // account.
  ASSERT_EQ(daemon_.Request("POST", "/testdaemon/logins/" + made[1].str() + "/complete").status,
            204);
  screen = screenWith("Signed in to OpenAI-compatible as openai account.");
  EXPECT_NE(screen.find("Signed in to OpenAI-compatible as openai account."), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("connect a provider"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("PUT", "/auth/logins/[^\"]+"), 1) << requests();
  EXPECT_EQ(daemon_.Count("DELETE", "/auth/logins/[^\"]+"), 0) << requests();

  std::this_thread::sleep_for(200ms);
  pty_.Send("\x1b");  // esc leaves the page, back to the chat
  waitFor("← sessions");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

}  // namespace
}  // namespace veltra
