// veltra-tui's sessions screen at start-up, on a pseudo-terminal against the
// test daemon: with nothing selected the list is read under the saved
// session filter of tui.json (by default hiding worktree and empty
// sessions, with the pinned roots asked for after), and a saved empty
// filter reads nothing more than the open did; esc quits cleanly while a
// preview is being read.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tui_daemon.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/screen_oracle.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVeltraTUI = VELTRA_TUI_PATH;

class VeltraTUISessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
    (void)runPlain({"resume", "zzz"});  // starts the daemon
    ASSERT_TRUE(daemon_.Started());
    daemon_.ConfigureProvider();
    const testsupport::RunResult made = runPlain({"new"});
    ASSERT_EQ(made.code, 0) << made.err;
    session_ = made.out.substr(12, 36);  // {"session":"<id>",...
  }

  testsupport::RunResult runPlain(std::vector<std::string> args) const {
    args.insert(args.begin(), "veltra-tui");
    return testsupport::RunProgram(kVeltraTUI, std::move(args), daemon_.Env(), daemon_.Work());
  }

  // The bare program on the pty until its sessions screen shows, then esc;
  // its exit status, and whether the screen listed the session.
  struct Shown {
    int code = -1;
    bool listed = false;
  };
  // The bare program with the pty as its controlling terminal.
  pid_t startTUI() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(null, 0);
    const pid_t pid = testsupport::StartOnTerminal(kVeltraTUI, {"veltra-tui"}, daemon_.Env(),
                                                   pty_.Terminal(), null, daemon_.Work());
    ::close(null);
    return pid;
  }

  Shown showSessions() {
    const size_t before = pty_.Output().size();
    const pid_t pid = startTUI();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (pty_.Output().find("new session", before) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(pty_.Output().find("new session", before), std::string::npos) << "no sessions screen";
    pty_.Send("\x1b");  // a lone escape: quits from the sessions screen
    Shown shown;
    shown.code = testsupport::WaitChild(pid);
    EXPECT_TRUE(pty_.WaitForCollected());
    // The session has no title: its row reads "Untitled session".
    shown.listed = pty_.Output().find("Untitled session", before) != std::string::npos;
    return shown;
  }

  // The query of every session list request so far.
  std::vector<std::string> listQueries() const {
    const std::string body = daemon_.Request("GET", "/testdaemon/session_lists").body;
    std::vector<std::string> out;
    static const std::regex item(R"re("([^"]*)")re");
    const size_t start = body.find('[');
    if (start == std::string::npos) {
      ADD_FAILURE() << body;
      return out;
    }
    const std::string list = body.substr(start);
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item);
         it != std::sregex_iterator(); ++it) {
      // The writer escapes "&" as the daemon's JSON does.
      out.push_back(std::regex_replace((*it)[1].str(), std::regex(R"(\\u0026)"), "&"));
    }
    return out;
  }

  testsupport::TempDir dir_;
  testsupport::TUIDaemon daemon_{dir_};
  testsupport::PseudoTerminal pty_;
  std::string session_;
};

TEST_F(VeltraTUISessionsTest, StartUpListsUnderTheSavedFilter) {
  const std::string filtered = "scope=roots&worktree=false&empty=false&limit=200";
  const std::string pinned = "scope=roots&pinned=true&limit=200";
  struct Case {
    std::string name;
    std::optional<std::string> prefs;  // tui.json; none: no file
    bool filters;
  };
  const Case cases[] = {
      {"no tui.json", std::nullopt, true},
      {"an empty saved filter", R"({"sessionFilter":""})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = daemon_.Home() + "/tui.json";
    ::unlink(path.c_str());
    if (c.prefs) testsupport::WriteFile(path, *c.prefs);
    const size_t before = listQueries().size();
    const Shown shown = showSessions();
    EXPECT_EQ(shown.code, 0);
    // The session has no transcript yet: only the empty filter shows it.
    EXPECT_EQ(shown.listed, !c.filters);
    const std::vector<std::string> all = listQueries();
    const std::vector<std::string> made(all.begin() + static_cast<std::ptrdiff_t>(before),
                                        all.end());
    if (c.filters) {
      const auto at = std::find(made.begin(), made.end(), filtered);
      ASSERT_NE(at, made.end()) << testing::PrintToString(made);
      ASSERT_NE(at + 1, made.end()) << testing::PrintToString(made);
      EXPECT_EQ(*(at + 1), pinned);
    } else {
      for (const std::string& q : made) {
        for (const char* condition : {"worktree=", "empty=", "pinned="}) {
          EXPECT_EQ(q.find(condition), std::string::npos) << q;
        }
      }
    }
  }
}

// The sessions page at 160 by 40: its action rows and count with nothing
// listed, the session's row once the saved filter lets it through, and
// enter opening it.
TEST_F(VeltraTUISessionsTest, ThePageListsItsRowsAndOpensOne) {
  winsize size{};
  size.ws_col = 160;
  size.ws_row = 40;
  ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
  struct Case {
    std::string name;
    std::optional<std::string> prefs;
    std::string count;
    bool listed;
  };
  const Case cases[] = {
      {"the default filter hides the empty session", std::nullopt, "0 sessions", false},
      {"an empty saved filter", R"({"sessionFilter":""})", "1 session", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = daemon_.Home() + "/tui.json";
    ::unlink(path.c_str());
    if (c.prefs) testsupport::WriteFile(path, *c.prefs);
    testsupport::ScreenOracle screen(160, 40);
    size_t fed = pty_.Output().size();
    auto until = [&](const std::string& needle) {
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < end) {
        const std::string all = pty_.Output();
        screen.Feed(std::string_view(all).substr(fed));
        fed = all.size();
        if (screen.Text().find(needle) != std::string::npos) return screen.Text();
        std::this_thread::sleep_for(5ms);
      }
      ADD_FAILURE() << "never shown: " << needle << "\n" << screen.Text();
      return screen.Text();
    };
    const pid_t pid = startTUI();
    std::string text = until(c.count);
    for (const char* row : {"new session  in work", "accounts  sign-ins", "archive  0 sessions",
                            "settings  connections and preferences"}) {
      EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
    }
    EXPECT_EQ(text.find("Untitled session") != std::string::npos, c.listed) << text;
    if (c.listed) {
      EXPECT_NE(text.find("earlier 1"), std::string::npos) << text;
      // The highlighted session's preview is read from its history.
      text = until("no messages yet");
      pty_.Send("\r");             // the highlighted session opens in the chat
      text = until("← sessions");  // the chat's footer
      pty_.Send("\x03");
    } else {
      std::this_thread::sleep_for(200ms);
      pty_.Send("\x1b");  // a lone escape quits from the sessions page
    }
    EXPECT_EQ(testsupport::WaitChild(pid), 0) << text;
    EXPECT_TRUE(pty_.WaitForCollected());
  }
}

// Esc on the sessions page, two root sessions listed and none open, quits
// cleanly however it falls against the highlighted row's preview read:
// before it starts, while it is on its way, or after it came back. The
// moment of the esc moves across that span from run to run.
TEST_F(VeltraTUISessionsTest, EscQuitsCleanlyWhileAPreviewIsRead) {
  ASSERT_EQ(runPlain({"new"}).code, 0);
  testsupport::WriteFile(daemon_.Home() + "/tui.json", R"({"sessionFilter":""})");
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  ASSERT_EQ(::ioctl(pty_.Terminal(), TIOCSWINSZ, &size), 0);
  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const size_t before = pty_.Output().size();
    const pid_t pid = startTUI();
    EXPECT_TRUE(pty_.WaitForOutput("2 sessions", 20s, before)) << "no sessions page";
    // 0 to 240 ms: the read starts once the highlight rested 120 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(run * 61 % 241));
    pty_.Send("\x1b");
    const int code = testsupport::WaitChild(pid);
    EXPECT_EQ(code, 0) << (code > 128 ? "ended by signal " + std::to_string(code - 128) : "");
    EXPECT_TRUE(pty_.WaitForCollected());
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace veltra
