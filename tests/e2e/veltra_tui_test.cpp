// veltra-tui as a user starts it: on a pseudo-terminal of its own against
// the test daemon, drawing its frame, answering F1, and giving the terminal
// back as it found it on every way out; with an argument it refuses to
// start.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui_daemon.hpp"
#include "platform/base64.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/screen_oracle.hpp"
#include "support/stand_in_runtime.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class VeltraTUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
    ASSERT_EQ(::tcgetattr(pty_.Terminal(), &before_), 0);
    // A daemon with a provider and one session, so that the bare program
    // opens on the sessions screen.
    (void)runPlain({"resume", "zzz"});  // starts the daemon
    ASSERT_TRUE(daemon_.Started());
    daemon_.ConfigureProvider();
    const testsupport::RunResult made = runPlain({"new"});
    ASSERT_EQ(made.code, 0) << made.err;
    session_ = made.out.substr(12, 36);  // {"session":"<id>",...
    // The session has no transcript yet, which the default saved filter
    // hides from the list.
    testsupport::WriteFile(daemon_.Home() + "/tui.json", R"({"sessionFilter":""})");
  }

  std::vector<std::string> env() const { return daemon_.Env(); }

  // veltra-tui without a terminal.
  testsupport::RunResult runPlain(std::vector<std::string> args) const {
    args.insert(args.begin(), "veltra-tui");
    return testsupport::RunProgram(kVeltraTUI, std::move(args), env(), daemon_.Work());
  }

  // Starts veltra-tui with the pty as its controlling terminal and its
  // standard input and output; standard error goes to a file.
  pid_t start(std::vector<std::string> args = {}) {
    settingsBefore_ = daemon_.Count("GET", "/settings");
    errPath_ = home_.path() + "/err";
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(err, 0);
    std::vector<std::string> environment = env();
    for (const std::string& extra : extraEnv_) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
      environment.push_back(extra);
    }
    args.insert(args.begin(), "veltra-tui");
    const pid_t pid = testsupport::StartOnTerminal(
        kVeltraTUI, std::move(args), std::move(environment), pty_.Terminal(), err, daemon_.Work());
    ::close(err);
    return pid;
  }

  // The screen once its text satisfies pred; the last screen after 5 s.
  [[nodiscard]] std::string screenWhen(const std::function<bool(const std::string&)>& pred) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (true) {
      const std::string text = feed();
      if (pred(text) || std::chrono::steady_clock::now() > end) return text;
      std::this_thread::sleep_for(2ms);
    }
  }
  [[nodiscard]] std::string screenWith(const std::string& needle) {
    return screenWhen([&](const std::string& t) { return t.find(needle) != std::string::npos; });
  }
  // screenWith, recording a failure when the screen never came.
  std::string waitFor(const std::string& needle) {
    std::string text = screenWith(needle);
    EXPECT_NE(text.find(needle), std::string::npos) << "never shown: " << needle << "\n" << text;
    return text;
  }
  // Feeds what arrived since the last call; the screen's text.
  std::string feed() {
    const std::string all = pty_.Output();
    oracle_.Feed(std::string_view(all).substr(fed_));
    fed_ = all.size();
    return oracle_.Text();
  }

  // A lone escape byte is a key once the escape timeout has passed.
  void sendEscape() {
    pty_.Send("\x1b");
    std::this_thread::sleep_for(200ms);
  }

  // The terminal as it was before the program: the line discipline, the
  // main screen (with what the program printed after leaving the alternate
  // one), the cursor shown and every report switched off again. Called once
  // the program has exited, whose last bytes may still be on their way
  // through the terminal.
  void expectRestored(const std::string& printed = "") {
    ASSERT_TRUE(pty_.WaitForCollected());
    if (!printed.empty()) {
      EXPECT_TRUE(pty_.WaitForOutput(printed, std::chrono::seconds(5)));
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty_.Terminal(), &after), 0);
    EXPECT_TRUE(sameMode(before_, after));
    const std::string out = pty_.Output();
    const size_t left = out.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << "the alternate screen was not left";
    const std::string tail = out.substr(left);
    for (const char* mode : {"\x1b[?1002l", "\x1b[?1006l", "\x1b[?1004l", "\x1b[?25h"}) {
      EXPECT_NE(tail.find(mode), std::string::npos) << "not reset: " << mode + 1;
    }
    const std::string main = feed();
    const size_t first = main.find_first_not_of("\n ");
    const std::string shown = first == std::string::npos
                                  ? ""
                                  : main.substr(first, main.find_last_not_of("\n ") + 1 - first);
    EXPECT_EQ(shown, printed) << "the main screen shows:\n" << oracle_.Text();
  }

  std::string errors() const { return testsupport::ReadFile(errPath_); }

  // The chat's stream is open and its first reset behind it (the chat reads
  // the settings again once the reset is in, after the start's own read), so
  // whatever is published now reaches it as it happens.
  void waitForCursor() {
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
          return daemon_.Count("GET", "/sessions/" + session_ + "/events") >= 1 &&
                 daemon_.Count("GET", "/settings") >= settingsBefore_ + 2;
        },
        std::chrono::seconds(20)))
        << daemon_.Request("GET", "/testdaemon/requests").body;
  }

  testsupport::TempDir home_;
  testsupport::TUIDaemon daemon_{home_};
  int settingsBefore_ = 0;  // the daemon's settings reads before the last start
  std::string session_;
  testsupport::PseudoTerminal pty_;
  testsupport::ScreenOracle oracle_{80, 24};
  termios before_{};
  std::string errPath_;
  std::vector<std::string> extraEnv_;  // replaces the entries of these names
  size_t fed_ = 0;
};

TEST_F(VeltraTUITest, DrawsItsFrameAnswersF1AndQuitsOnEscape) {
  const pid_t pid = start();
  std::string screen = screenWith("1 session");
  // The sessions screen inside the margin, its footer on the last content row.
  EXPECT_EQ(oracle_.Row(0), "");
  EXPECT_EQ(oracle_.Row(1).rfind("  ✦ veltra on ", 0), 0u) << screen;
  EXPECT_EQ(oracle_.Row(22).rfind("   enter open · ↑↓ select · ctrl+t filters", 0), 0u) << screen;
  EXPECT_NE(oracle_.Row(22).find("1 session"), std::string::npos) << screen;
  // The session, untitled, highlighted under its section.
  EXPECT_EQ(oracle_.Row(10).rfind("  ▌◆  Untitled session", 0), 0u) << screen;
  EXPECT_EQ(oracle_.Row(23), "");

  pty_.Send("\x1bOP");  // F1
  screen = screenWith("shortcuts");
  EXPECT_NE(screen.find("shortcuts"), std::string::npos) << screen;
  EXPECT_NE(screen.find("enter run · esc close"), std::string::npos) << screen;
  sendEscape();  // closes the menu
  screen =
      screenWhen([](const std::string& t) { return t.find("shortcuts") == std::string::npos; });
  EXPECT_EQ(screen.find("shortcuts"), std::string::npos) << screen;
  sendEscape();  // quits from the sessions screen

  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  EXPECT_EQ(errors(), "");
  expectRestored();
}

TEST_F(VeltraTUITest, CtrlCQuitsFromAnotherScreen) {
  const pid_t pid = start();
  waitFor("1 session");
  pty_.Send("\r");  // opens the session
  const std::string screen = screenWith("What would you like to work on?");
  EXPECT_EQ(oracle_.Row(1).rfind("  ✦ veltra on ", 0), 0u) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  expectRestored("To reopen this session, run veltra resume " + session_);
}

// A turn sent to the session while the chat is open streams into it; a
// second resume shows it again from the session's history.
TEST_F(VeltraTUITest, ResumeFollowsItsStream) {
  const pid_t pid = start({"resume", session_});
  waitFor("What would you like to work on?");
  waitForCursor();
  const auto sent = daemon_.Request("PUT", "/sessions/" + session_ + "/inputs/e2e-input-1",
                                    R"({"kind":"message","text":"hello from the terminal"})");
  ASSERT_LT(sent.status, 300) << sent.body;
  std::string screen = screenWith("You said: hello from the terminal");
  ASSERT_NE(screen.find("You said: hello from the terminal"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("What would you like to work on?"), std::string::npos) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();

  const size_t before = pty_.Output().size();
  const pid_t again = start({"resume", session_});
  screen = screenWhen([&](const std::string& t) {
    return pty_.Output().size() > before &&
           t.find("You said: hello from the terminal") != std::string::npos;
  });
  EXPECT_NE(screen.find("You said: hello from the terminal"), std::string::npos) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(again), 0) << errors();
}

// A reply that holds a right-to-left override or an isolate never hands it
// to the terminal: each is drawn as a space.
TEST_F(VeltraTUITest, BidiControlsOfAReplyAreDrawnAsSpaces) {
  const pid_t pid = start({"resume", session_});
  waitFor("What would you like to work on?");
  waitForCursor();
  const auto sent =
      daemon_.Request("PUT", "/sessions/" + session_ + "/inputs/e2e-bidi-1",
                      R"({"kind":"message","text":"report\u202efdp.exe \u2066x\u2069"})");
  ASSERT_LT(sent.status, 300) << sent.body;
  const std::string screen = waitFor("You said: report fdp.exe  x");
  for (const char* mark : {"\u202e", "\u2066", "\u2069"}) {
    EXPECT_EQ(pty_.Output().find(mark), std::string::npos) << "a bidirectional control was drawn";
  }
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

// At 120 columns with an active glance the chat frame has its heading, the
// transcript with the glance beside it, the composer between two rules and
// the footer with the chat's first hints.
TEST_F(VeltraTUITest, TheChatFrameWithItsSidebar) {
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 30;
  ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
  testsupport::ScreenOracle wide(120, 30);
  auto wideWith = [&](const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    size_t fed = 0;
    while (true) {
      const std::string all = pty_.Output();
      wide.Feed(std::string_view(all).substr(fed));
      fed = all.size();
      const std::string text = wide.Text();
      if (text.find(needle) != std::string::npos || std::chrono::steady_clock::now() > end) {
        return text;
      }
      std::this_thread::sleep_for(2ms);
    }
  };
  const pid_t pid = start({"resume", session_});
  {
    const std::string opened = wideWith("What would you like to work on?");
    ASSERT_NE(opened.find("What would you like to work on?"), std::string::npos) << opened;
  }
  waitForCursor();
  const auto published = daemon_.Request(
      "POST", "/testdaemon/sessions/" + session_ + "/events",
      R"({"type":"glances","data":{"glances":[{"extension":"tasks","title":"tasks","url":"",)"
      R"("rows":[{"id":"7","text":"review the patch","tone":"active","badge":null,)"
      R"("detail":null,"resource":null}]}]}})");
  ASSERT_EQ(published.status, 200) << published.body;
  const std::string screen = wideWith("tasks · 1");
  ASSERT_NE(screen.find("tasks · 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("● #7 review the patch"), std::string::npos) << screen;
  EXPECT_EQ(wide.Row(1).rfind("  ✦ veltra on ", 0), 0u) << screen;
  int glanceRow = -1, inviteRow = -1, footerRow = -1;
  for (int r = 0; r < 30; ++r) {
    const std::string row = wide.Row(r);
    if (row.find("tasks · 1") != std::string::npos) glanceRow = r;
    if (row.find("What would you like to work on?") != std::string::npos) inviteRow = r;
    if (row.find("enter send") != std::string::npos) footerRow = r;
  }
  // The glance sits beside the transcript, right of the history column.
  EXPECT_EQ(glanceRow, inviteRow) << screen;
  EXPECT_GT(wide.Row(glanceRow).find("tasks · 1"), wide.Row(glanceRow).find("What would"));
  ASSERT_GE(footerRow, 0) << screen;
  const std::string footer = wide.Row(footerRow);
  for (const char* hint : {"enter send", "/ commands", "← sessions", "F1 help"}) {
    EXPECT_NE(footer.find(hint), std::string::npos) << footer;
  }
  EXPECT_NE(wide.Row(footerRow - 1).find("────"), std::string::npos) << screen;
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

TEST_F(VeltraTUITest, TerminateSignalRestoresTheTerminalAndFails) {
  const pid_t pid = start();
  waitFor("1 session");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(testsupport::WaitChild(pid), 1);
  EXPECT_NE(errors(), "");
  expectRestored();
}

// scripts/try-tui removes its temporary home when the client ends, which
// the client's parting "resume" line cannot know: the script says so, and
// how to keep a home.
TEST(TryTUIScript, SaysItRemovedTheHomeAndHowToKeepOne) {
  testsupport::TempDir tmp;
  const std::string tmpdir = tmp.path() + "/tmp";
  ASSERT_EQ(::mkdir(tmpdir.c_str(), 0700), 0);
  testsupport::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(pty.Terminal(), TIOCSWINSZ, &size), 0);
  // The build folder holds bin/veltra-tui.
  std::string build = kVeltraTUI;
  build = build.substr(0, build.rfind('/'));
  build = build.substr(0, build.rfind('/'));
  const std::string script = std::string(VELTRA_SOURCE_DIR) + "/scripts/try-tui";
  const pid_t pid = testsupport::StartOnTerminal(
      "/bin/bash", {"/bin/bash", script, build},
      {"PATH=/usr/bin:/bin", "HOME=" + tmp.path(), "TMPDIR=" + tmpdir, "TERM=xterm-256color"},
      pty.Terminal(), -1, tmp.path());
  ASSERT_GT(pid, 0);
  testsupport::ScreenOracle screen(80, 24);
  size_t fed = 0;
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        const std::string all = pty.Output();
        screen.Feed(std::string_view(all).substr(fed));
        fed = all.size();
        return screen.Text().find("What would you like to work on?") != std::string::npos;
      },
      20s))
      << pty.Output();
  pty.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0);
  EXPECT_TRUE(pty.WaitForOutput("to keep a home between runs: scripts/try-tui " + build + " DIR",
                                std::chrono::seconds(5)))
      << pty.Output();
  EXPECT_NE(pty.Output().find("try-tui: removed the temporary home " + tmpdir + "/"),
            std::string::npos)
      << pty.Output();
  // The home it names is gone.
  EXPECT_EQ(testsupport::Entries(tmpdir), std::vector<std::string>{});
}

TEST(VeltraTUIArguments, AnyArgumentIsAUsageError) {
  testsupport::TempDir home;
  for (const char* arg : {"x", "--bogus"}) {
    SCOPED_TRACE(arg);
    testsupport::RunResult r = testsupport::RunProgram(
        kVeltraTUI, {"veltra-tui", arg}, {"HOME=" + home.path(), "TERM=xterm-256color"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("veltra-tui"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
}

// Server notices come before the interface: each identifier once, the
// daemon's text through the sanitiser, Enter dismissing them all under the
// "ui" group's ETag.
TEST_F(VeltraTUITest, NoticesAreShownOnceAndDismissedWithEnter) {
  ASSERT_EQ(
      daemon_
          .Request("POST", "/testdaemon/notices",
                   R"({"notices":[{"id":"n1","kind":"info","message":"Moved to \u001b[31mv2"},)"
                   R"({"id":"n1","kind":"info","message":"Moved to \u001b[31mv2"},)"
                   R"({"id":"n2","kind":"info","message":"Second"}]})")
          .status,
      200);
  const pid_t pid = start();
  std::string screen = screenWith("Press Enter to continue.");
  EXPECT_NE(screen.find("Second"), std::string::npos) << screen;
  const std::string out = pty_.Output();
  EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << "the notice drove the terminal";
  size_t shown = 0;
  for (size_t at = out.find("Moved to"); at != std::string::npos; at = out.find("Moved to", at + 1))
    ++shown;
  EXPECT_EQ(shown, 1u) << out;
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/ui"), 0);

  pty_.Send("\r");
  screen = waitFor("1 session");  // the sessions screen, with the one session
  EXPECT_NE(screen.find("Untitled session"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("PATCH", "/settings/ui"), 1);
  EXPECT_NE(daemon_.Request("GET", "/settings").body.find(R"("dismissed_notices":["n1","n2"])"),
            std::string::npos);
  sendEscape();  // quits from the sessions screen
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();

  // Dismissed notices are not shown again: the sessions screen comes
  // straight up. The server record is read by discovery and by the attach,
  // whose record the notices step takes rather than asking a third time.
  const int probes = daemon_.Count("GET", "/server");
  const pid_t again = start();
  screen = waitFor("1 session");
  EXPECT_NE(screen.find("Untitled session"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Press Enter"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("GET", "/server"), probes + 2);
  sendEscape();
  EXPECT_EQ(testsupport::WaitChild(again), 0) << errors();
}

// The interface starts from the preferences as they are once the user has
// pressed Enter at the notices, not as they were when the prompt came up:
// here the saved filter, rewritten while the prompt waits, lets the
// session (which has no transcript) through.
TEST_F(VeltraTUITest, TheInterfaceStartsFromThePreferencesAfterTheNoticePrompt) {
  const std::string prefs = daemon_.Home() + "/tui.json";
  ASSERT_EQ(::unlink(prefs.c_str()), 0);  // the default filter hides the session
  ASSERT_EQ(daemon_
                .Request("POST", "/testdaemon/notices",
                         R"({"notices":[{"id":"n1","kind":"info","message":"Moved"}]})")
                .status,
            200);
  const pid_t pid = start();
  waitFor("Press Enter to continue.");
  testsupport::WriteFile(prefs, R"({"sessionFilter":""})");
  pty_.Send("\r");
  const std::string screen = screenWith("1 session");
  EXPECT_NE(screen.find("1 session"), std::string::npos) << screen;
  sendEscape();  // quits from the sessions screen
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

// A dismissal the daemon refuses ends the program before the interface.
TEST_F(VeltraTUITest, RefusedDismissalEndsBeforeTheInterface) {
  ASSERT_EQ(daemon_
                .Request("POST", "/testdaemon/notices",
                         R"({"notices":[{"id":"n1","kind":"info","message":"Moved"}]})")
                .status,
            200);
  ASSERT_EQ(daemon_
                .Request("POST", "/testdaemon/faults",
                         R"({"rules":[{"kind":"problem","method":"PATCH","path":"/settings/ui",)"
                         R"("status":412,"code":"precondition_failed",)"
                         R"("detail":"the settings group changed since it was read"}]})")
                .status,
            200);
  const pid_t pid = start();
  waitFor("Press Enter to continue.");
  pty_.Send("\r");
  EXPECT_EQ(testsupport::WaitChild(pid), 1);
  EXPECT_NE(errors().find("changed since it was read"), std::string::npos) << errors();
  EXPECT_EQ(pty_.Output().find("\x1b[?1049h"), std::string::npos) << "the interface started";
}

// The reopen line names the session open last and is the last thing
// printed; an interrupt prints none and fails.
TEST_F(VeltraTUITest, ResumeThenQuitPrintsTheReopenLineAndAnInterruptFails) {
  const pid_t pid = start({"resume", session_.substr(0, 13)});
  waitFor("What would you like to work on?");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  const std::string line = "To reopen this session, run veltra resume " + session_ + "\r\n";
  EXPECT_TRUE(pty_.WaitForOutput(line, std::chrono::seconds(5)));
  const std::string out = pty_.Output();
  ASSERT_GE(out.size(), line.size());
  EXPECT_EQ(out.substr(out.size() - line.size()), line);

  const size_t before = pty_.Output().size();
  const pid_t interrupted = start({"resume", session_});
  (void)screenWhen([&](const std::string&) {
    return pty_.Output().find("What would you like to work on?", before) != std::string::npos;
  });
  ASSERT_NE(pty_.Output().find("What would you like to work on?", before), std::string::npos)
      << pty_.Output().substr(before);
  ASSERT_EQ(::kill(interrupted, SIGINT), 0);
  EXPECT_EQ(testsupport::WaitChild(interrupted), 1);
  EXPECT_NE(errors(), "");
  EXPECT_EQ(pty_.Output().find("To reopen", before), std::string::npos);
}

// In a terminal that handed over a resume token, the client keeps a record
// of the open session there, and clears it when the user quits; the token
// never reaches the terminal.
TEST_F(VeltraTUITest, ResumeRecordNamesTheOpenSessionAndIsClearedOnQuit) {
  const std::string user = home_.path() + "/user";
  ASSERT_EQ(::symlink((home_.path() + "/home").c_str(), (user + "/.veltra").c_str()), 0);
  const std::string token = "terminal-token_0123456789";
  extraEnv_ = {"OSC7577_TOKEN=" + token, "VELTRA_HOME=" + user + "/.veltra"};
  const pid_t pid = start({"resume", session_});
  waitFor("What would you like to work on?");
  const std::string resumed = ":argv=" + veltra::Base64Encode("veltra") + "," +
                              veltra::Base64Encode("resume") + "," +
                              veltra::Base64Encode(session_) + ":mac=";
  EXPECT_TRUE(pty_.WaitForOutput(resumed, std::chrono::seconds(5))) << pty_.Output();
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  ASSERT_TRUE(pty_.WaitForCollected());
  const std::string out = pty_.Output();
  const size_t open = out.find("\x1b]7577;pid=");
  ASSERT_NE(open, std::string::npos);
  EXPECT_NE(out.find(resumed, open), std::string::npos);
  const size_t cleared = out.rfind(":clear=1:mac=");
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_GT(cleared, out.find(resumed));
  EXPECT_EQ(out.find(token), std::string::npos);

  // Against a home of its own the client writes no record at all.
  extraEnv_ = {"OSC7577_TOKEN=" + token};
  const size_t before = pty_.Output().size();
  const pid_t other = start({"resume", session_});
  (void)screenWhen([&](const std::string&) {
    return pty_.Output().find("What would you like to work on?", before) != std::string::npos;
  });
  ASSERT_NE(pty_.Output().find("What would you like to work on?", before), std::string::npos)
      << pty_.Output().substr(before);
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(other), 0) << errors();
  ASSERT_TRUE(pty_.WaitForCollected());
  EXPECT_EQ(pty_.Output().find("\x1b]7577;", before), std::string::npos);
}

// login alone shows the accounts page on the named setup; leaving it ends
// the program and prints nothing.
TEST_F(VeltraTUITest, LoginAloneEndsWithoutTheReopenLine) {
  const pid_t pid = start({"login", "work"});
  const std::string screen = screenWhen([](const std::string& t) {
    return t.find("/accounts") != std::string::npos && t.find("work") != std::string::npos;
  });
  EXPECT_NE(screen.find("work"), std::string::npos) << screen;
  // The setup's question goes back to the accounts list, which leaves.
  sendEscape();
  waitFor("find an account");
  sendEscape();
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  expectRestored();
}

// "!" alone is refused in the chat and stays in the composer; completed to
// "!ls" it runs once through the daemon, and its output joins the
// transcript.
TEST_F(VeltraTUITest, ShellCommandsFromTheComposer) {
  const auto set = daemon_.Request("POST", "/testdaemon/shell-output",
                                   R"({"command":"ls","output":"alpha.txt\nbeta.txt\n"})");
  ASSERT_EQ(set.status, 200) << set.body;
  const pid_t pid = start({"resume", session_});
  waitFor("What would you like to work on?");
  waitForCursor();

  pty_.Send("!");
  waitFor("!");
  pty_.Send("\r");
  std::string screen = screenWith("Type a shell command after !.");
  ASSERT_NE(screen.find("Type a shell command after !."), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/" + session_ + "/shell-commands/.*"), 0);

  // The "!" is still there: typing the command after it completes the line.
  pty_.Send("ls\r");
  screen = screenWith("beta.txt");
  ASSERT_NE(screen.find("beta.txt"), std::string::npos) << screen;
  EXPECT_NE(screen.find("alpha.txt"), std::string::npos) << screen;
  EXPECT_NE(screen.find("! ls"), std::string::npos) << screen;
  EXPECT_EQ(daemon_.Count("PUT", "/sessions/" + session_ + "/shell-commands/.*"), 1);
  const std::string commands = daemon_.Request("GET", "/testdaemon/shell-commands").body;
  EXPECT_NE(commands.find(R"("command":"ls")"), std::string::npos) << commands;
  EXPECT_NE(commands.find(session_), std::string::npos) << commands;

  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
}

// A paste whose end marker never comes does not hold Ctrl-C: one press a
// second after the paste's last byte ends it (its text kept) and acts, so
// it clears the composer holding the paste, or quits when the paste was
// empty.
TEST_F(VeltraTUITest, CtrlCAfterAPauseEndsAPasteWhoseEndNeverCame) {
  const pid_t pid = start({"resume", session_});
  struct reaper {
    pid_t pid;
    ~reaper() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};
  waitFor("What would you like to work on?");
  waitForCursor();
  pty_.Send("\x1b[200~draft of a lost paste");
  std::this_thread::sleep_for(1200ms);
  pty_.Send("\x03");
  // The press cleared the paste from the composer; what is typed next is
  // keys again, not more of the paste.
  pty_.Send("typed after");
  std::string screen = waitFor("typed after");
  EXPECT_EQ(screen.find("draft of a lost paste"), std::string::npos) << screen;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended: " << errors();

  pty_.Send(std::string(11, '\x7f'));
  screen = waitFor("What would you like to work on?");
  pty_.Send("\x1b[200~");
  std::this_thread::sleep_for(1200ms);
  pty_.Send("\x03");
  ASSERT_TRUE(testsupport::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 3s))
      << "one Ctrl-C did not quit";
  reap.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors();
}

// A window far larger than any screen: the program draws within its bound
// and goes on, and what the composer held is there when the window is back
// to an ordinary size.
TEST_F(VeltraTUITest, AHugeWindowKeepsTheComposersText) {
  const pid_t pid = start({"resume", session_});
  // A failed step leaves no program behind.
  struct reaper {
    pid_t pid;
    ~reaper() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};
  waitFor("What would you like to work on?");
  waitForCursor();
  pty_.Send("keep this draft");
  ASSERT_NE(screenWith("keep this draft").find("keep this draft"), std::string::npos);

  std::string wideRule;
  for (int i = 0; i < 500; ++i) wideRule += "─";
  for (const unsigned short side : {10000, 65535}) {
    const size_t drawn = pty_.Output().size();
    winsize size{};
    size.ws_col = side;
    size.ws_row = side;
    ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
    // The bounded frame arrives: a rule far wider than the first frame's;
    // the second size is bounded to the same area, and the terminal that
    // changed size is drawn again all the same.
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return pty_.Output().find(wideRule, drawn) != std::string::npos; }, 20s))
        << errors();
  }
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
  const size_t before = pty_.Output().size();
  const std::string screen = screenWhen([&](const std::string& t) {
    return pty_.Output().size() > before && t.find("keep this draft") != std::string::npos;
  });
  EXPECT_NE(screen.find("keep this draft"), std::string::npos) << screen << errors();
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended: " << errors();

  pty_.Send(std::string(15, '\x7f'));
  waitFor("What would you like to work on?");
  pty_.Send("\x03");
  EXPECT_EQ(testsupport::WaitChild(pid), 0) << errors();
  reap.pid = 0;
}

}  // namespace
}  // namespace veltra
