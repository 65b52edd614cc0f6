// The sessions group: the session table, the transcript of sessions read,
// and the checks that fail before the daemon is asked anything.
#include "cli/sessions.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/service.hpp"
#include "cli/executor.hpp"
#include "cli/output.hpp"
#include "support/env_guard.hpp"

namespace veltra::cli {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// The same number of seconds is written out again in session() below, and the two must stay equal,
// or every expected age shifts.
const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000));

daemon::Session session(std::string id, std::string title = "t", std::string workspace = "/w",
                        std::optional<int64_t> ageSeconds = std::nullopt, bool archived = false) {
  daemon::Session s;
  s.ID = std::move(id);
  s.Title = std::move(title);
  s.Workspace = std::move(workspace);
  // An age of 7200 becomes 1799992800, which the table shows as "2h ago" against kNow. Without an
  // age the field stays unset and the cell reads "time unknown".
  if (ageSeconds) s.LastAssistantAt = 1'800'000'000 - *ageSeconds;
  s.Archived = archived;
  return s;
}

TEST(SessionListingTest, NoSessionsOrOnlyArchivedOnesHaveNoTable) {
  // The returned text has no line feed at its end, here and for the full table below.
  EXPECT_EQ(sessionListing({}, kNow), "no sessions");
  EXPECT_EQ(
      sessionListing({session("a", "x", "/w", 5, true), session("b", "y", "/w", 5, true)}, kNow),
      "no sessions");
}

// One table that shows every cell rule at once, in the daemon's order.
TEST(SessionListingTest, CellsAreShortenedCleanedAndAligned) {
  // The first and last rows cover whitespace and direction marks: the line feed in a title, U+202E
  // and U+2066 each become one space, and the blanks around /srv/x are dropped.
  std::vector<daemon::Session> sessions = {
      session("abc", "two\nlines", "  /srv/x  ", 7200),
      session("0190a1b2c3d4e5f6", "Fix the tests", "/home/u/proj", 30),
      // BEL, ESC and the C1 control NEL: nothing of the title is left.
      session("0190a1b2c3e00000", "\x07\x1b\u0085", "", std::nullopt),
      // Hidden, but it still makes its neighbour's prefix longer.
      session("ffffffff01", "hidden", "/w", 1, true),
      session("ffffffff02zz", "left\u202Eright", "/w\u2066x", 3 * 86400),
  };
  // 0190a1b2c3d4e5f6 and 0190a1b2c3e00000 share ten characters and are cut to eleven. The hidden
  // ffffffff01 shares nine with ffffffff02zz, which therefore gets ten. An empty workspace shows a
  // dash that takes three bytes in UTF-8 but is padded as one column.
  EXPECT_EQ(sessionListing(sessions, kNow),
            "ID           TITLE                     WORKSPACE     LAST ASSISTANT\n"
            "abc          two lines                 /srv/x        2h ago\n"
            "0190a1b2c3d  Fix the tests             /home/u/proj  just now\n"
            "0190a1b2c3e  session name unavailable  \u2014             time unknown\n"
            "ffffffff02   left right                /w x          3d ago");
}

TEST(SessionListingTest, ShortenedIdentifiersStayUniqueAmongAllSessions) {
  // A cell starts at eight characters and grows until no different identifier begins with it, or
  // until the identifier ends. With 01234567 and 0123456789, the first is already whole at eight
  // and the second needs a ninth. Equal identifiers are left out of the comparison, since no
  // length could tell them apart.
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> cells;
  } cases[] = {
      {"eight bytes are enough", {"0190a1b2xxxx", "0190a1c3yyyy"}, {"0190a1b2", "0190a1c3"}},
      {"ten shared bytes give eleven",
       {"0190a1b2c3d4", "0190a1b2c3e5"},
       {"0190a1b2c3d", "0190a1b2c3e"}},
      {"an identical identifier is not compared",
       {"0123456789ab", "0123456789ab"},
       {"01234567", "01234567"}},
      {"a shorter identifier stops the growth",
       {"01234567", "0123456789"},
       {"01234567", "012345678"}},
      {"a prefix of another is shown whole",
       {"abcdefghij", "abcdefghijk"},
       {"abcdefghij", "abcdefghijk"}},
      {"short identifiers whole", {"a", "ab"}, {"a", "ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<daemon::Session> sessions;
    for (const auto& id : c.ids) sessions.push_back(session(id));
    // The identifiers are read back from the printed table, so the test covers what a user would
    // copy from it.
    std::istringstream lines(sessionListing(sessions, kNow));
    std::string line;
    std::getline(lines, line);  // the header
    // Cutting at the first blank removes the padding and the other columns; this works as long as
    // no identifier in the cases contains a blank.
    std::vector<std::string> cells;
    while (std::getline(lines, line)) cells.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(cells, c.cells);
  }
}

// The tool name comes last, so an event with a tool but no text needs an empty string in between,
// as for the tool progress below.
daemon::StreamEvent event(std::string_view type, std::string text = "", std::string tool = "") {
  daemon::StreamEvent e;
  e.Type = std::string(type);
  e.Text = std::move(text);
  e.ToolName = std::move(tool);
  return e;
}

TEST(RenderTurnsTest, ShowsFinishedWorkOnlyWithTextsAsTheyAre) {
  std::vector<daemon::StreamEvent> events = {
      event(daemon::EventUser, "run the tests"),
      event(daemon::EventThinking, "hmm"),
      event(daemon::EventText, "partial"),
      event(daemon::EventToolProgress, "", "bash"),
      event(daemon::EventTool, "ignored text", "bash"),
      event(daemon::EventStatus),
      event(daemon::EventUsage),
      event(daemon::EventMessage, "two\nlines\x1b[31m"),
      event(daemon::EventNote, "compacting"),
      event(daemon::EventError, "quota exceeded"),
      event(daemon::EventInterrupted, "not shown"),
      event(daemon::EventTurnCompleted),
  };
  // The tool line takes the tool's name and drops the event's text, and the interruption prints a
  // bare marker. The partial text leaves no trace beside the finished message. Line feeds and
  // escape sequences pass through untouched, so the second line of a message carries no label.
  EXPECT_EQ(renderTurns("s1", events, false),
            "[user] run the tests\n"
            "[tool] bash\n"
            "[assistant] two\nlines\x1b[31m\n"
            "[note] compacting\n"
            "[error] quota exceeded\n"
            "[interrupted]\n");
  // An empty text still gets its line, with the blank after the label. The running line comes last
  // and depends on the flag, not on the events.
  EXPECT_EQ(renderTurns("s1", {event(daemon::EventUser, "")}, true),
            "[user] \n[running] this session is still working; read again for more\n");
}

TEST(RenderTurnsTest, NothingFinishedPrintsNothingOrOnlyTheRunningLine) {
  // Without events and without the running flag the result is empty, with no stray line feed.
  EXPECT_EQ(renderTurns("s1", {}, false), "");
  EXPECT_EQ(renderTurns("s1", {event(daemon::EventStatus)}, true),
            "[running] this session is still working; read again for more\n");
}

TEST(RenderTurnsTest, LiveOnlyEventsAreLeftToTheJsonForm) {
  app::SessionTurns turns;
  turns.Session = "s1";
  // The order here has to match the list of type names searched for further down.
  for (auto type : {daemon::EventText, daemon::EventThinking, daemon::EventStatus,
                    daemon::EventUsage, daemon::EventToolProgress}) {
    turns.Events.push_back(event(type, "x"));
  }
  // The same events give no text at all here and then appear in full in the JSON form.
  EXPECT_EQ(renderTurns(turns.Session, turns.Events, false), "");
  sys::StringWriter out;
  ASSERT_FALSE(writeJSON(out, turns, true));
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with("{\n  \"session\": \"s1\",\n  \"events\": [\n")) << text;
  EXPECT_TRUE(text.ends_with("\n  ],\n  \"running\": false\n}\n")) << text;
  size_t at = 0;
  for (std::string_view type : {"text", "thinking", "status", "usage", "tool_progress"}) {
    // The blank after the colon comes from the indented form. Starting at the previous match makes
    // the loop check the order of the events too.
    size_t next = text.find("\"Type\": \"" + std::string(type) + "\"", at);
    // This has to be fatal: a miss would put the end-of-string marker into the position, and every
    // later search would fail for that reason alone.
    ASSERT_NE(next, std::string::npos) << type;
    at = next;
  }
}

// The sessions group under a root, run as the program would run it, with a
// service that fails the test if it tries to reach a daemon.
struct Program {
  app::Service service;
  sys::StringReader in{""};
  sys::StringWriter out, err;

  Program() {
    auto unreachable = [](const Context&) -> Result<std::shared_ptr<daemon::Connection>> {
      // ADD_FAILURE records the failure without returning, which a lambda with a return value
      // needs. The error returned next then ends the command in the ordinary way.
      ADD_FAILURE() << "the daemon was contacted";
      return New("no daemon in this test");
    };
    service.Connect = unreachable;
    service.Existing = unreachable;
  }

  // Hands back the error itself, and the output stays in the members for the caller to look at.
  // The streams are not reset, so each case makes its own Program.
  Error run(std::vector<std::string> args) {
    Dependencies deps;
    deps.Application = &service;
    // The root is a bare stand-alone command with the sessions group below it, enough for messages
    // to show full paths such as "veltra sessions read".
    RootConstructor ctor = [](localdaemon::DaemonLifecycle* l, app::Service* a,
                              storage::Service* st, terminal::Service* t, std::string ws,
                              std::string root) {
      auto veltra = std::make_unique<cmdline::Command>();
      veltra->Use = "veltra";
      veltra->Args = cmdline::NoArgs;
      veltra->AddCommand(newSessions(Dependencies{l, a, st, t, std::move(ws), std::move(root)}));
      return veltra;
    };
    return ExecuteComponent(Context::Background(), ctor, std::move(args), deps, {&in, &out, &err});
  }
};

TEST(SessionsCommandTest, BadTurnCountsFailBeforeTheDaemonIsAsked) {
  testsupport::EnvGuard env;
  // Cleared so that the expected messages, which spell out "veltra", do not depend on the
  // environment the tests are started from.
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  struct Case {
    std::string count;
    // The message quotes the word with escapes, so the line feed in the last case shows as \n and
    // the message stays on one line. The long run of nines is a plain number but too large for 64
    // bits, and it gets the same answer as a word that is no number.
    std::string message;
  } cases[] = {
      {"0", "turns must be a positive number, got \"0\""},
      // After "--", as a leading "-" would otherwise be read as a flag.
      {"-2", "turns must be a positive number, got \"-2\""},
      {"x", "turns must be a positive number, got \"x\""},
      {"+0", "turns must be a positive number, got \"+0\""},
      {"+-2", "turns must be a positive number, got \"+-2\""},
      {"", "turns must be a positive number, got \"\""},
      {" 1", "turns must be a positive number, got \" 1\""},
      {"1.5", "turns must be a positive number, got \"1.5\""},
      {"99999999999999999999", "turns must be a positive number, got \"99999999999999999999\""},
      {"2\n", "turns must be a positive number, got \"2\\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Program p;
    // No session abc exists, yet the complaint is about the count: it is checked before any
    // lookup. The "--" is passed in every case, not just for -2.
    EXPECT_EQ(p.run({"sessions", "read", "abc", "--", c.count}).Message(), c.message);
    EXPECT_EQ(p.out.str(), "");
  }
}

TEST(SessionsCommandTest, WrongArgumentsAreUsageErrorsOfTheirCommand) {
  testsupport::EnvGuard env;
  env.Unset("VELTRA_CLI_DISPLAY_NAME");
  struct Case {
    std::vector<std::string> args;
    // The first line names the cause and the second points to the help of the command that
    // refused, by its full path. The turn count errors above carry no such hint.
    std::string message;
  } cases[] = {
      {{"sessions", "abc"},
       "unknown command \"abc\" for \"veltra sessions\"\nRun veltra sessions --help for usage"},
      {{"sessions", "read"},
       "accepts between 1 and 2 arg(s), received 0\nRun veltra sessions read --help for usage"},
      {{"sessions", "read", "a", "1", "2"},
       "accepts between 1 and 2 arg(s), received 3\nRun veltra sessions read --help for usage"},
      {{"sessions", "read", "--bogus", "a"},
       "unknown flag: --bogus\nRun veltra sessions read --help for usage"},
      {{"sessions", "send", "x"},
       "veltra sessions send needs a session ID or unique prefix and a prompt\nRun veltra "
       "sessions send --help for usage"},
      {{"sessions", "read", "a", "-2"},
       "unknown shorthand flag: '2' in -2\nRun veltra sessions read --help for usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Program p;
    // The last case is the -2 from the turn count test without the "--": the parser takes it for a
    // flag, and the count check never sees it.
    EXPECT_EQ(p.run(c.args).Message(), c.message);
  }
}

TEST(SessionsCommandTest, ReadAndSendHangUnderSessionsInThatOrder) {
  // A service with no connection functions is enough, because the tree is only built and inspected
  // here, never run.
  app::Service service;
  Dependencies deps;
  deps.Application = &service;
  auto sessions = newSessions(deps);
  // Fatal, as the next two lines index into the list and would read past its end if a command were
  // absent.
  ASSERT_EQ(sessions->Commands().size(), 2u);
  EXPECT_EQ(sessions->Commands()[0]->Use, "read <session> [turns]");
  EXPECT_EQ(sessions->Commands()[1]->Use, "send <session> <prompt>");
}

}  // namespace
}  // namespace veltra::cli
