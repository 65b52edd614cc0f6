// What the client tells the herdr pane manager, the window title, and the
// printable text the title is made of.
#include "tui/workspace/pane_reports.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/files.hpp"
#include "support/wrapped_model.hpp"

namespace veltra::workspace {
namespace {

using testing::innerModel;
using testing::workspaceWith;

// Values are matched as whole words after trimming and without regard to case: " Yes " gives 1 and
// "ID" gives 2, while "yess" gives 0. The number "2" is not a way to ask for mode 2, so it also
// gives 0.
TEST(WindowTitle, ModeFromTheEnvironment) {
  const std::vector<std::pair<const char*, int>> cases = {
      {" Yes ", 1}, {"1", 1}, {"on", 1},  {"NAME", 1}, {"true", 1}, {"ID", 2},
      {"id", 2},    {"2", 0}, {"off", 0}, {"", 0},     {"yess", 0},
  };
  for (const auto& [value, mode] : cases) {
    SCOPED_TRACE(value);
    ::setenv("VELTRA_WINDOW_TITLE", value, 1);
    EXPECT_EQ(windowTitleMode(), mode);
  }
  ::unsetenv("VELTRA_WINDOW_TITLE");
  // Here the variable is absent, unlike the "" case above where it is set but empty; both must
  // give 0.
  EXPECT_EQ(windowTitleMode(), 0);
}

TEST(WindowTitle, TitlesByModeAndSession) {
  daemon::Session s;
  s.ID = "s1";
  s.Title = "Fix \x1b[31mthe\x1b[0m build\x07";
  EXPECT_EQ(windowTitle(0, &s), "");
  EXPECT_EQ(windowTitle(1, nullptr), "veltra");
  EXPECT_EQ(windowTitle(2, nullptr), "veltra");
  EXPECT_EQ(windowTitle(1, &s), "Fix the build \u2014 veltra");
  EXPECT_EQ(windowTitle(2, &s), "Fix the build \u2014 veltra [s1]");

  // The limit applies to the session title alone: 200 characters are cut to 120 and the suffix is
  // added afterwards, so it is never cut off.
  s.Title = std::string(200, 'x');
  EXPECT_EQ(windowTitle(1, &s), std::string(120, 'x') + " \u2014 veltra");

  // The escape sequence takes its text with it and the spaces are trimmed, so nothing is left. The
  // result then has no dash, but mode 2 still adds the session ID.
  s.Title = " \x1b]0;evil\x07 ";
  EXPECT_EQ(windowTitle(1, &s), "veltra");
  EXPECT_EQ(windowTitle(2, &s), "veltra [s1]");
}

TEST(WindowTitle, PrintableText) {
  struct Case {
    std::string in;
    size_t limit;
    std::string out;
  };
  // A limit of 0 means no limit. Escape sequences don't count towards it: with limit 3, the styled
  // "ab" and "cd" give "abc". The "bad\xff" literal is split because b is a hex digit and would
  // otherwise be read as part of the escape.
  const std::vector<Case> cases = {
      {"  plain  ", 0, "plain"},
      {"tab\there\nline", 0, "tabhereline"},
      {"caf\u00e9 \u65e5\u672c", 0, "caf\u00e9 \u65e5\u672c"},
      {"abcdef", 3, "abc"},
      {"\x1b[1mab\x1b[0mcd", 3, "abc"},
      {"bad\xff"
       "byte",
       0, "badbyte"},
      {"\u200bzero\u200b", 0, "zero"},  // a format character is not printable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(titleText(c.in, c.limit), c.out);
  }
}

// A fake herdr on PATH that logs each command line, one per line, and fails
// the long form when told to.
struct fakeHerdr {
  std::string dir;
  std::string log;
  std::string oldPath;
  explicit fakeHerdr(bool failLongForm) {
    dir = *sys::MakeTempDir("herdr-");
    log = dir + "/log";
    std::ofstream script(dir + "/herdr");
    script << "#!/bin/sh\necho \"$*\" >> '" << log << "'\n";
    // The script logs before this check, so a call that fails with status 3 still leaves its line
    // in the log.
    if (failLongForm) script << "case \"$*\" in *--agent-session-id*) exit 3;; esac\n";
    script << "exit 0\n";
    // The script must be flushed and closed before it is run; Linux refuses to execute a file
    // still open for writing.
    script.close();
    ::chmod((dir + "/herdr").c_str(), 0755);
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    ::setenv("HERDR_PANE_ID", "pane-7", 1);
  }
  // Restoring here also covers a test that returns early on a failed ASSERT.
  ~fakeHerdr() {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("HERDR_PANE_ID");
  }
  std::vector<std::string> lines() const {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

constexpr const char* kReport = "pane report-agent pane-7 --source custom:veltra --agent veltra";
constexpr const char* kRelease = "pane release-agent pane-7 --source custom:veltra --agent veltra";

TEST(HerdrReports, StateWithSessionThenReleaseOnClose) {
  fakeHerdr herdr(false);
  innerModel inner;
  auto w = workspaceWith(std::string("s1"));
  auto pane = herdrPane(Context::Background(), inner, *w);
  ASSERT_NE(pane, nullptr);
  // The log is read only after close, when both the report and the release are expected in it.
  pane->close();
  const std::vector<std::string> lines = herdr.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kReport) + " --state " + w->PaneActivity().State +
                          " --agent-session-id s1 -- veltra resume s1");
  EXPECT_EQ(lines[1], kRelease);
}

TEST(HerdrReports, LongFormFailingFallsBackOnceAndUnchangedStatesAreNotSent) {
  fakeHerdr herdr(true);
  innerModel inner;
  auto w = workspaceWith(std::string("s1"));
  auto pane = herdrPane(Context::Background(), inner, *w);
  ASSERT_NE(pane, nullptr);
  // Nothing changed: nothing more is queued.
  (void)pane->Update(terminalui::Msg(terminalui::QuitMsg{}));
  pane->close();
  pane->close();
  const std::vector<std::string> lines = herdr.lines();
  // The three lines are the failed long form, the short form without the session, and one release
  // despite the second close.
  ASSERT_EQ(lines.size(), 3u);
  const std::string state = std::string(kReport) + " --state " + w->PaneActivity().State;
  EXPECT_EQ(lines[0], state + " --agent-session-id s1 -- veltra resume s1");
  EXPECT_EQ(lines[1], state);
  EXPECT_EQ(lines[2], kRelease);
}

TEST(HerdrReports, NoReporterOutsideAPaneOrWithoutHerdr) {
  innerModel inner;
  auto w = workspaceWith(std::nullopt);
  ::unsetenv("HERDR_PANE_ID");
  EXPECT_EQ(herdrPane(Context::Background(), inner, *w), nullptr);
  ::setenv("HERDR_PANE_ID", "pane-7", 1);
  const char* path = std::getenv("PATH");
  const std::string old = path ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  // Now the pane ID is set but no herdr can be found on PATH, which alone must be enough for a
  // null result.
  EXPECT_EQ(herdrPane(Context::Background(), inner, *w), nullptr);
  ::setenv("PATH", old.c_str(), 1);
  ::unsetenv("HERDR_PANE_ID");
}

}  // namespace
}  // namespace veltra::workspace
