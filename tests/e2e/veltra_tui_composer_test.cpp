// The chat's composer as a user types into it: veltra-tui on a
// pseudo-terminal of its own against the test daemon, a session resumed.
// "/" opens the completion menu under the composer, which esc closes again;
// a prompt queued behind a running turn, taken back with up, shows the
// queued-edit banner above the composer; prompts queued behind a turn are
// answered in order once it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/tui_session_test.hpp"
#include "support/process.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

class VeltraTUIComposerTest : public testsupport::TUISessionTest {
 protected:
  // The screen once ready holds for it; the last screen after 10 s.
  std::string screenWhen(const std::function<bool(const std::string&)>& ready) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::string text = screenWith("");
    while (!ready(text) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
      text = screenWith("");
    }
    return text;
  }

  static std::vector<std::string> lines(const std::string& screen) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = screen.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(screen.substr(start, nl - start));
    }
    out.push_back(screen.substr(start));
    return out;
  }

  // The index of the first line that holds text, or -1. The page's rows are
  // drawn inset from the left edge.
  static int lineWith(const std::vector<std::string>& rows, std::string_view text) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  static bool holds(const std::vector<std::string>& rows, int at, std::string_view text) {
    return at >= 0 && at < static_cast<int>(rows.size()) &&
           rows[static_cast<size_t>(at)].find(text) != std::string::npos;
  }

  // Starts the client on the session with inputs held behind a turn that
  // keeps running, and sends "a queued prompt": the prompt is drawn as soon
  // as it is sent, and up takes it back only once the daemon's receipt has
  // marked it queued, which its nameplate shows. pid and screen: the client
  // and the screen once the prompt is queued.
  void queueAPrompt(pid_t& pid, std::string& screen) {
    const auto held = daemon_.Request(
        "POST", "/testdaemon/faults",
        R"({"rules":[{"kind":"hold_input","path":"/sessions/)" + session_ + R"(/inputs/*"}]})",
        "Content-Type: application/json\r\n");
    ASSERT_EQ(held.status / 100, 2) << held.body;
    pid = start({"resume", session_});
    screen = screenWith("← sessions");
    ASSERT_NE(screen.find("← sessions"), std::string::npos) << screen;
    pty_.Send("a queued prompt");
    waitFor("› a queued prompt");
    pty_.Send("\r");
    screen = screenWhen([](const std::string& s) {
      return s.find("› a queued prompt") == std::string::npos &&
             s.find("a queued prompt") != std::string::npos &&
             s.find("· queued") != std::string::npos;
    });
    ASSERT_NE(screen.find("a queued prompt"), std::string::npos) << screen;
    ASSERT_NE(screen.find("· queued"), std::string::npos) << screen;
  }

  // Ctrl+C clears a composer with text, then quits.
  void quit(pid_t pid, bool typed) {
    if (typed) {
      pty_.Send("\x03");
      waitFor("ctrl+g editor");  // the empty composer's placeholder
    }
    pty_.Send("\x03");
    EXPECT_EQ(testsupport::WaitChild(pid), 0);
    EXPECT_TRUE(pty_.WaitForCollected());
  }
};

TEST_F(VeltraTUIComposerTest, SlashOpensTheMenuUnderTheComposerAndEscClosesIt) {
  const pid_t pid = start({"resume", session_});
  std::string screen = screenWith("← sessions");  // the chat's footer
  ASSERT_NE(screen.find("← sessions"), std::string::npos) << screen;

  pty_.Send("/");
  screen = screenWith("/link  review linked workspace groups and confirm merges");
  std::vector<std::string> rows = lines(screen);
  const int composer = lineWith(rows, "› /");
  ASSERT_GE(composer, 0) << screen;
  // The first four commands, the first highlighted, right under the
  // composer, then the rule.
  EXPECT_TRUE(holds(rows, composer + 1, "▌ /link  review linked workspace groups")) << screen;
  EXPECT_TRUE(holds(rows, composer + 2, "  /ttl  show provider cache policy")) << screen;
  EXPECT_TRUE(holds(rows, composer + 3, "  /quota  show recorded provider quota")) << screen;
  EXPECT_TRUE(holds(rows, composer + 4, "  /usage  show provider usage today and by day"))
      << screen;
  EXPECT_TRUE(holds(rows, composer + 5, "──")) << screen;
  EXPECT_NE(screen.find("enter run"), std::string::npos) << screen;

  // Down moves the highlight over the rows drawn.
  pty_.Send("\x1b[B");
  screen = screenWith("▌ /ttl");
  EXPECT_NE(screen.find("▌ /ttl  show provider cache policy"), std::string::npos) << screen;

  pty_.Send("\x1b");  // a lone escape: the menu closes, the text stays
  screen = screenWhen(
      [](const std::string& s) { return s.find("/ttl  show provider") == std::string::npos; });
  EXPECT_EQ(screen.find("/ttl  show provider cache policy"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("enter run"), std::string::npos) << screen;
  rows = lines(screen);
  const int after = lineWith(rows, "› /");
  ASSERT_GE(after, 0) << screen;
  EXPECT_TRUE(holds(rows, after + 1, "──")) << screen;
  quit(pid, true);
}

TEST_F(VeltraTUIComposerTest, AQueuedPromptTakenBackShowsTheEditBanner) {
  pid_t pid = -1;
  std::string screen;
  ASSERT_NO_FATAL_FAILURE(queueAPrompt(pid, screen));

  pty_.Send("\x1b[A");  // up on the empty composer: the newest queued prompt
  screen = waitFor("editing a queued message");
  EXPECT_EQ(screen.find("Could not edit the queued message"), std::string::npos) << screen;
  std::vector<std::string> rows = lines(screen);
  const int banner = lineWith(rows, "editing a queued message · send it empty to remove it");
  ASSERT_GE(banner, 0) << screen;
  EXPECT_TRUE(holds(rows, banner + 1, "› a queued prompt")) << screen;
  EXPECT_TRUE(holds(rows, banner - 1, "──")) << screen;
  quit(pid, false);  // ctrl+c quits at once while a queued message is edited
}

// Two prompts sent while a turn runs wait behind it, and once it ends each
// is answered in its turn, in order and once, and the chat comes to rest.
TEST_F(VeltraTUIComposerTest, PromptsSentWhileATurnRunsAreAnsweredInOrderOnce) {
  const auto scripted =
      daemon_.Request("POST", "/testdaemon/assistant", R"({"turns":[{"hold":true}]})",
                      "Content-Type: application/json\r\n");
  ASSERT_EQ(scripted.status, 200) << scripted.body;
  const pid_t pid = start({"resume", session_});
  std::string screen = screenWith("← sessions");
  ASSERT_NE(screen.find("← sessions"), std::string::npos) << screen;

  auto queued = [](const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find("· queued"); at != std::string::npos; at = s.find("· queued", at + 1)) {
      ++n;
    }
    return n;
  };
  pty_.Send("the first prompt");
  waitFor("› the first prompt");
  pty_.Send("\r");
  screen = screenWhen([](const std::string& s) {
    return s.find("› the first prompt") == std::string::npos &&
           s.find("the first prompt") != std::string::npos &&
           s.find("esc stop") != std::string::npos;
  });
  ASSERT_NE(screen.find("esc stop"), std::string::npos) << screen;  // the held turn runs
  for (const std::string prompt : {"the second prompt", "the third prompt"}) {
    pty_.Send(prompt);
    waitFor("› " + prompt);
    pty_.Send("\r");
  }
  screen = screenWhen([&](const std::string& s) { return queued(s) == 2; });
  ASSERT_EQ(queued(screen), 2u) << screen;

  const auto released = daemon_.Request("POST", "/testdaemon/assistant", R"({"release":true})",
                                        "Content-Type: application/json\r\n");
  ASSERT_EQ(released.status, 200) << released.body;
  screen = screenWhen([](const std::string& s) {
    return s.find("You said: the third prompt") != std::string::npos &&
           s.find("esc stop") == std::string::npos;
  });
  size_t last = 0;
  for (const std::string prompt : {"the first prompt", "the second prompt", "the third prompt"}) {
    SCOPED_TRACE(prompt);
    const std::string answer = "You said: " + prompt;
    const size_t asked = screen.find(prompt);
    const size_t at = screen.find(answer);
    ASSERT_NE(at, std::string::npos) << screen;
    EXPECT_EQ(screen.find(answer, at + 1), std::string::npos) << screen;  // once
    EXPECT_LT(last, asked) << screen;  // after the answer before it
    EXPECT_LT(asked, at) << screen;
    last = at;
  }
  // At rest: nothing waits, nothing to stop.
  EXPECT_EQ(queued(screen), 0u) << screen;
  EXPECT_EQ(screen.find("Waiting:"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("esc stop"), std::string::npos) << screen;
  quit(pid, false);
}

// Esc while a prompt waits behind a turn asks the daemon to stop; a stop
// that cancels nothing leaves the queued prompt drawn with its text, and
// it can still be taken back.
TEST_F(VeltraTUIComposerTest, EscWhileAPromptIsQueuedLeavesItsText) {
  pid_t pid = -1;
  std::string screen;
  ASSERT_NO_FATAL_FAILURE(queueAPrompt(pid, screen));

  const std::string interrupt = "/sessions/" + session_ + "/interrupt";
  pty_.Send("\x1b");  // a lone escape: stop
  ASSERT_TRUE(testsupport::Eventually([&] { return daemon_.Count("POST", interrupt) >= 1; },
                                      std::chrono::seconds(10)));
  // Once the stop's reply is in, the status no longer says stopping.
  screen = screenWhen([](const std::string& s) { return s.find("stopping") == std::string::npos; });
  std::vector<std::string> rows = lines(screen);
  const int plate = lineWith(rows, "· queued");
  ASSERT_GE(plate, 0) << screen;
  EXPECT_TRUE(holds(rows, plate + 1, "a queued prompt")) << screen;

  pty_.Send("\x1b[A");  // the daemon still holds it: up takes it back
  screen = waitFor("editing a queued message");
  EXPECT_EQ(screen.find("Could not edit the queued message"), std::string::npos) << screen;
  quit(pid, false);
}

}  // namespace
}  // namespace veltra
