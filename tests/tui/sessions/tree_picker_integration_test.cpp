// The checkpoint picker against the test daemon: pages of checkpoints,
// rewinds with and without a summary, forks, and what follows a failure.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_driver.hpp"
#include "support/testdaemon_fixture.hpp"
#include "terminalui/text.hpp"
#include "testdaemon/sessions.hpp"
#include "testdaemon/tree.hpp"
#include "tui/sessions/tree_picker.hpp"

namespace veltra::sessions {
namespace {

using testsupport::Commands;
using testsupport::PageDriver;

class TreePickerTest : public testsupport::AttachedDaemonTest {
 protected:
  TreePickerTest() : AttachedDaemonTest(testsupport::WithCapabilities({{"history_rewind", 1}})) {}

  void SetUp() override {
    // A fatal failure in the base SetUp does not stop this one by itself; the macro returns here,
    // before daemon() is used.
    ASSERT_NO_FATAL_FAILURE(AttachedDaemonTest::SetUp());
    ASSERT_FALSE(daemon().sessions().Seed("s1", R"({"kind":"new","workspace":"/w"})"));
  }

  // n checkpoints at positions 2, 4, 6 …, previews "message 1" ….
  void checkpoints(int n) {
    // Positions run at twice the index, so a cursor wrongly taken from a row count would show: c50
    // sits at 100.
    std::vector<testdaemon::CheckpointFixture> all;
    for (int i = 1; i <= n; ++i)
      all.push_back({fmt::format("c{}", i), 2 * i, i % 2 ? "user" : "assistant",
                     fmt::format("message {}", i)});
    daemon().trees().SetCheckpoints("s1", all);
  }

  // Adds one rule that changes the daemon's answer for a method and path. A body makes it a 200
  // with that body, kProblem a 409 whose detail the footer shows, and kDropAfter loses the reply.
  // Tests add the rule after the picker has opened, right before the key that sends the request.
  void fault(testdaemon::FaultKind kind, std::string method, std::string path,
             std::string body = "") {
    testdaemon::FaultRule rule;
    rule.kind = kind;
    rule.method = std::move(method);
    rule.path = std::move(path);
    // A lost reply is lost on every retry too, so its outcome stays unknown.
    rule.count = kind == testdaemon::FaultKind::kDropAfter ? 0 : 1;
    if (!body.empty()) {
      rule.status = 200;
      rule.body = std::move(body);
    }
    if (kind == testdaemon::FaultKind::kProblem) {
      rule.status = 409;
      rule.code = "busy";
      rule.detail = "the session is busy";
    }
    daemon().AddFault(std::move(rule));
  }

  // A picker on screen with its first page loaded; commands are delivered.
  std::unique_ptr<PageDriver> open(TreePickerModel& picker) {
    auto d = std::make_unique<PageDriver>(terminalclient::BindPage(picker), 120, 30);
    d->With(Commands::Deliver);
    // Init gives the load command; the second call runs it at once and its result is sent in.
    d->Send(picker.Init()());
    (void)d->TakeMessages();
    return d;
  }

  // Gives the first message of type T, or null when none was sent. The pointer leads into msgs, so
  // callers hold the vector in a local for as long as they use it.
  template <typename T>
  static const T* find(const std::vector<terminalui::Msg>& msgs) {
    for (const auto& m : msgs)
      if (const T* t = m.As<T>()) return t;
    return nullptr;
  }

  // Strips the styling so that tests can search plain text; 200 columns leave room for the long
  // failure messages.
  std::string footerOf(TreePickerModel& picker) {
    return terminalui::Strip(picker.footer(chrome::FooterLine, 200));
  }
};

// A page holds 50 checkpoints, so 60 split into c1 to c50 and c51 to c60. The last row of the
// first page has position 2 * 50 = 100, which is the cursor of the second.
TEST_F(TreePickerTest, PagesForwardAfterTheLastPositionAndBack) {
  checkpoints(60);
  TreePickerModel picker = NewTreePickerModel(conn, "s1");
  auto d = open(picker);
  ASSERT_EQ(picker.Checkpoints.size(), 50u);
  EXPECT_TRUE(picker.HasMore);
  EXPECT_EQ(picker.Checkpoints.front().ID, "c1");

  d->Key("pgdown");  // not on the last row: moves only
  EXPECT_EQ(picker.PageIndex, 0);
  // More steps than the 49 needed: the highlight stops on the last row, and from there pgdown
  // turns the page.
  for (int i = 0; i < 60; ++i) d->Key("down");
  d->Key("pgdown");
  EXPECT_EQ(picker.PageIndex, 1);
  ASSERT_EQ(picker.Checkpoints.size(), 10u);
  EXPECT_EQ(picker.Checkpoints.front().ID, "c51");
  EXPECT_FALSE(picker.HasMore);
  // One start position per page visited, with 0 for the first; paging back uses it and so sends no
  // after parameter.
  EXPECT_EQ(picker.Cursors, (std::vector<int64_t>{0, 100}));

  d->Key("pgup");
  EXPECT_EQ(picker.PageIndex, 0);
  EXPECT_EQ(picker.Checkpoints.front().ID, "c1");
  std::vector<std::string> queries = daemon().trees().HistoryQueries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_NE(queries[1].find("after=100"), std::string::npos) << queries[1];
  EXPECT_EQ(queries[2].find("after="), std::string::npos) << queries[2];
}

TEST_F(TreePickerTest, RewindWithSummaryHandsTheOutcomeOver) {
  checkpoints(3);
  TreePickerModel picker = NewTreePickerModel(conn, "s1");
  auto d = open(picker);
  d->Key("ctrl+s");
  EXPECT_EQ(picker.confirm.Prompt, "Rewind to before \"message 1\" and summarize what you leave?");
  // The daemon's reply is fixed here, so the test can check that archive id and summary arrive
  // unchanged in the success message.
  fault(
      testdaemon::FaultKind::kBody, "POST", "/sessions/s1/rewind",
      R"({"archive_session_id":"s1-archive-1","input":"message 1","summary":"3 entries set aside."})");
  d->Key("enter");
  std::vector<terminalui::Msg> sent = d->TakeMessages();
  const auto* done = find<TreeRewindSuccessMsg>(sent);
  ASSERT_NE(done, nullptr) << picker.ForkError;
  EXPECT_EQ(done->Outcome.ArchiveSessionID, "s1-archive-1");
  EXPECT_EQ(done->Outcome.Summary, "3 entries set aside.");
  EXPECT_EQ(done->Generation, picker.Generation);
}

// A rewind lands before the highlighted checkpoint, a branch after it, so the same row gives two
// different prompts. esc closes the first so that ctrl+g starts from the list again.
TEST_F(TreePickerTest, PlainRewindAndBranchPrompts) {
  checkpoints(2);
  TreePickerModel picker = NewTreePickerModel(conn, "s1");
  auto d = open(picker);
  d->Key("enter");
  EXPECT_EQ(picker.confirm.Prompt,
            "Rewind to before \"message 1\"? Everything after it moves to an archived session.");
  d->Key("esc");
  EXPECT_FALSE(picker.Confirming());
  d->Key("ctrl+g");
  EXPECT_EQ(picker.confirm.Prompt, "Branch after user · message 1?");
  EXPECT_EQ(picker.confirm.What, "branch");
}

TEST_F(TreePickerTest, ForkOpensTheNewBranch) {
  checkpoints(2);
  TreePickerModel picker = NewTreePickerModel(conn, "s1");
  picker.ForkOnly = true;
  auto d = open(picker);
  // In this mode both keys do nothing, whereas in the tests above they open a rewind or branch
  // confirmation.
  d->Key("ctrl+s").Key("ctrl+g");
  EXPECT_FALSE(picker.Confirming()) << "branch-only mode asks only on enter";
  d->Key("down").Key("enter");
  EXPECT_EQ(picker.confirm.Prompt, "Branch after assistant · message 2?");
  d->Key("enter");
  std::vector<terminalui::Msg> sent = d->TakeMessages();
  const auto* done = find<TreeForkSuccessMsg>(sent);
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->Session.ID.empty());
  EXPECT_NE(done->Session.ID, "s1");
}

// A failure the daemon reports keeps the confirmation with "retry"; a
// failure of unknown outcome closes it and reloads, because sending the
// rewind again could rewind twice.
TEST_F(TreePickerTest, FailuresOfRewindAndFork) {
  struct Case {
    const char* name;
    const char* key;
    const char* method;
    // The fork is matched by a pattern because the id of the new session is not known to the test.
    const char* path;
    testdaemon::FaultKind kind;
    bool keepsConfirmation;
    const char* text;
  };
  std::vector<Case> cases = {
      {"definite rewind", "enter", "POST", "/sessions/s1/rewind", testdaemon::FaultKind::kProblem,
       true, "the session is busy"},
      {"uncertain rewind", "enter", "POST", "/sessions/s1/rewind",
       testdaemon::FaultKind::kDropAfter, false,
       "Rewind may have happened; check the session before rewinding again."},
      {"definite fork", "ctrl+g", "PUT", "/sessions/*", testdaemon::FaultKind::kProblem, true,
       "the session is busy"},
  };
  for (const Case& c : cases) {
    // The kDropAfter rule has no limit on its count and would otherwise carry over into the next
    // case.
    daemon().ClearFaults();
    checkpoints(2);
    TreePickerModel picker = NewTreePickerModel(conn, "s1");
    auto d = open(picker);
    // Counted after the first page is in, so any increase is a reload caused by the failure.
    size_t loads = daemon().trees().HistoryQueries().size();
    d->Key(c.key);
    ASSERT_TRUE(picker.Confirming()) << c.name;
    fault(c.kind, c.method, c.path);
    d->Key("enter");
    std::vector<terminalui::Msg> sent = d->TakeMessages();
    EXPECT_EQ(find<TreeRewindSuccessMsg>(sent), nullptr) << c.name;
    EXPECT_EQ(find<TreeForkSuccessMsg>(sent), nullptr) << c.name;
    EXPECT_FALSE(picker.Rewinding || picker.Forking) << c.name;
    EXPECT_EQ(picker.Confirming(), c.keepsConfirmation) << c.name;
    std::string footer = footerOf(picker);
    EXPECT_NE(footer.find(c.text), std::string::npos) << c.name << ": " << footer;
    if (c.keepsConfirmation) {
      EXPECT_NE(footer.find("retry"), std::string::npos) << c.name;
      EXPECT_EQ(daemon().trees().HistoryQueries().size(), loads) << c.name;
    } else {
      EXPECT_EQ(footer.find("retry"), std::string::npos) << c.name;
      EXPECT_EQ(daemon().trees().HistoryQueries().size(), loads + 1) << c.name << ": reloaded";
    }
  }
}

// A null connection is turned into an ordinary load error, shown on the page and with a retry key
// in the footer.
TEST_F(TreePickerTest, WithoutAConnectionEveryLoadFails) {
  TreePickerModel picker = NewTreePickerModel(nullptr, "s1");
  auto d = open(picker);
  EXPECT_EQ(picker.Error, "daemon connection unavailable");
  EXPECT_NE(footerOf(picker).find("ctrl+r retry"), std::string::npos) << footerOf(picker);
  std::string screen;
  for (const auto& r : d->Rows()) screen += r + "\n";
  EXPECT_NE(screen.find("could not load history"), std::string::npos) << screen;
}

TEST(TreePickerText, PreviewTextAndQuoting) {
  EXPECT_EQ(previewText(" \n\t\x01 "), "(empty)");
  // A run of blanks shrinks to one space, and the zero-width space counts as a blank.
  EXPECT_EQ(previewText("a \n\n b\u200bc"), "a b c");
  struct Case {
    size_t length;
    std::string want;
  };
  // Previews are cut to 96 characters including the ellipsis: 96 stay whole, 97 become 95 and the
  // mark.
  for (const Case& c :
       std::vector<Case>{{96, std::string(96, 'x')}, {97, std::string(95, 'x') + "…"}}) {
    TreePickerModel picker = NewTreePickerModel(nullptr, "s1");
    // There is no connection to load from, so the loaded state is set by hand.
    picker.Loading = false;
    daemon::TreeCheckpoint cp;
    cp.Type = "user";
    cp.Preview = std::string(c.length, 'x');
    cp.ID = "c1";
    picker.setCheckpoints({cp});
    PageDriver d = PageDriver::Of(picker, 120, 30);
    d.Key("enter");
    EXPECT_EQ(picker.confirm.Prompt, "Rewind to before \"" + c.want +
                                         "\"? Everything after it moves to an archived session.")
        << c.length;
  }
}

}  // namespace
}  // namespace veltra::sessions
