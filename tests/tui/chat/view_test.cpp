// The chat screen as drawn: the sidebar rule, the heading's place and its
// fitting, the status text, notice rows, the empty chat, the footer's
// hints per state, background jobs, glances and the context statistic, and
// the completion menu under the composer on the rows the mouse reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/stream/stream_event.hpp"
#include "support/chat_screen.hpp"
#include "support/page_driver.hpp"
#include "terminalui/text.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chat/detail/view.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chat {
namespace {

// Milliseconds since the epoch, 2023-11-14T22:13:20Z. Job start times and the compaction's
// StartedAt are chosen relative to it.
constexpr int64_t kNow = 1700000000000;

// The transcript's clock is frozen at kNow, so ages and elapsed times come out exact. The
// session's model is "m1", which the usage and window in the context statistic have to name as
// well.
chatRecord chatOf(std::string_view workspace = "/w", int width = 120, int height = 30) {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = std::string(workspace);
  s.Model = "m1";
  chatRecord c = probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
  c.transcript.clock = [] { return kNow; };
  c.SetSize(width, height);
  return c;
}

// With rows at 0 the glance has a title but no content, which is how the tests make an inactive
// one.
daemon::PageGlance glance(std::string title, int rows) {
  daemon::PageGlance g;
  g.Title = std::move(title);
  for (int i = 0; i < rows; ++i) {
    daemon::PageRow r;
    r.Text = "row " + std::to_string(i);
    r.Tone = "active";
    g.Rows.push_back(std::move(r));
  }
  return g;
}

protocol::KernelJob job(std::string id, int64_t startedAt, std::optional<std::string> parent = {}) {
  protocol::KernelJob j;
  j.ID = std::move(id);
  // Reads j.ID because id has been moved from by now.
  j.Command = "cmd " + j.ID;
  j.StartedAt = startedAt;
  j.ParentID = std::move(parent);
  return j;
}

std::string plain(std::string_view s) { return terminalui::Strip(s); }

TEST(ChatView, TheSidebarNeeds102ColumnsAndAnActiveGlance) {
  struct testCase {
    int width;
    bool glances;
    int sidebar;
  };
  // From 102 columns on the sidebar takes what is left beyond 74: 102 - 28 and 106 - 32 are both
  // 74. It stops growing at 32, so a terminal of 200 gives the rest to the chat.
  for (const testCase& tc : std::vector<testCase>{
           {101, true, 0}, {102, true, 28}, {106, true, 32}, {200, true, 32}, {200, false, 0}}) {
    SCOPED_TRACE(tc.width);
    chatRecord c = chatOf("/w", tc.width);
    if (tc.glances) c.Glances = {glance("issues", 2)};
    // Added in every case, so the last one has a glance, but one without rows, and still gets no
    // sidebar.
    c.Glances.push_back(glance("empty", 0));
    EXPECT_EQ(c.sidebarWidth(), tc.sidebar);
  }
}

TEST(ChatView, TheHeadingShowsThePlaceLocalOrOnTheHost) {
  struct testCase {
    std::string workspace, hostHome, shows;
  };
  // A path below the host's home is shown relative to it, the home itself as "~", and a path
  // outside it in full. An empty workspace shows "chat".
  const std::vector<testCase> cases = {
      {"", "", "chat"},
      {"h:/home/u/proj", "/home/u", "● h:proj"},
      {"h:/home/u", "/home/u", "● h:~"},
      {"h:/srv/data", "/home/u", "● h:/srv/data"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.workspace);
    chatRecord c = chatOf(tc.workspace);
    c.hostHome = tc.hostHome;
    const std::string heading = plain(c.header(120));
    EXPECT_NE(heading.find(tc.shows), std::string::npos) << heading;
    EXPECT_NE(heading.find("✦ veltra on "), std::string::npos) << heading;
  }
}

TEST(ChatView, ANarrowingHeadingFoldsThePathThenDropsTheBrandThenShowsTheModel) {
  // The brand, "on" and this path take 39 columns. The path is already folded at 44, as the
  // heading needs room for more than these.
  chatRecord c = chatOf("/srv/alpha/beta/gamma/delta");
  const std::string wide = plain(c.header(120));
  EXPECT_NE(wide.find("✦ veltra on /srv/alpha/beta/gamma/delta"), std::string::npos) << wide;
  EXPECT_NE(plain(c.header(46)).find("on /srv/alpha/beta/gamma/delta"), std::string::npos);
  const std::string folded = plain(c.header(44));
  EXPECT_NE(folded.find("✦ veltra on /…/"), std::string::npos) << folded;
  EXPECT_NE(plain(c.header(30)).find("✦ veltra on /…/delta"), std::string::npos);
  const std::string unbranded = plain(c.header(22));
  EXPECT_EQ(unbranded.find("✦"), std::string::npos) << unbranded;
  EXPECT_NE(unbranded.find("delta"), std::string::npos) << unbranded;
  // At 4 columns just the model is left.
  EXPECT_EQ(plain(c.header(4)), "m1");
  c.Model = "a-rather-long-model";
  // Seven characters and the ellipsis fill the 8 columns exactly.
  EXPECT_EQ(plain(c.header(8)), "a-rathe…");
}

TEST(ChatView, TheStatusTextByState) {
  // One chat runs through the states without being rebuilt, so what an earlier step set still
  // holds unless a later one takes it back.
  chatRecord c = chatOf();
  c.Status.Idle = true;
  c.Status.Phase = "idle";
  c.Flags.Tools = true;
  EXPECT_EQ(plain(c.statusText(120)), "ready");
  // The rows below are the limit less the offset, 20 - 8 = 12, and they are told only while Follow
  // is off.
  c.scrollLimit = 20;
  c.scrollOffset = 8;
  c.Follow = false;
  EXPECT_EQ(plain(c.statusText(120)), "history · 12 rows below · pgdn");
  // An offset beyond the limit counts as 0 rows below, not as -5.
  c.scrollOffset = 25;
  EXPECT_EQ(plain(c.statusText(120)), "history · 0 rows below · pgdn");
  // The copy message wins over the history text, whose conditions still hold here.
  c.CopyStatus = "copied 3 lines";
  EXPECT_EQ(plain(c.statusText(120)), "copied 3 lines");
  c.CopyStatus.clear();
  c.Follow = true;
  // The chat is still idle, yet the error replaces "ready".
  c.AddError("it broke");
  EXPECT_EQ(plain(c.statusText(120)), "reply failed");
  // Compared with its styling, since the stripped text above says nothing about the colour.
  EXPECT_EQ(c.statusText(120), chrome::FailureStyle().Render("reply failed"));
}

TEST(ChatView, NoticeRowsOnlyWhenThereIsSomethingToSay) {
  chatRecord c = chatOf();
  // Without anything to tell there is not even the blank closing row, so the transcript loses no
  // height.
  EXPECT_TRUE(c.noticeRows(80).empty());
  // The line break becomes a blank, which keeps the reason on one row.
  c.Status.BlockingReason = "the workspace\nis gone";
  c.AddError("boom");
  const std::vector<std::string> rows = c.noticeRows(80);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(plain(rows[0]), "can't start a turn · the workspace is gone");
  EXPECT_EQ(plain(rows[1]), "error: boom");
  // Compared unstripped: the row that closes the notices is an empty string, without styling.
  EXPECT_EQ(rows[2], "");
}

TEST(ChatView, AnEmptyChatInvitesAPromptBehindTheRail) {
  chatRecord c = chatOf();
  // Body shows what this call prepared, so the refresh has to come first.
  c.refreshViewportContent();
  const std::vector<std::string> body = c.body();
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(plain(body[0]).rfind("   What would you like to work on?", 0), 0u) << plain(body[0]);
  // The short invitation is filled up to the viewport's height, so the parts below it keep their
  // rows.
  EXPECT_EQ(static_cast<int>(body.size()), c.Viewport.Height());
}

TEST(ChatView, CompactionTextCountsAndLabels) {
  struct testCase {
    std::string stage;
    int64_t completed;
    std::optional<int64_t> total;
    int width;
    std::string text;
  };
  // A count above its total is told without the total, as in "2 completed" for 2 of 1. At 80
  // columns or fewer the word "chunks" goes, and at 81 it is back. An unknown stage gets the
  // general text, and no count when nothing is completed and no total is known.
  const std::vector<testCase> cases = {
      {"summarizing", 1, 1, 120, "compacting · lcm · summarizing chunks 1/1"},
      {"notes", 2, 1, 120, "compacting · lcm · rewriting notes 2 completed"},
      {"summarizing", 3, 8, 80, "compacting · lcm · summarizing 3/8"},
      {"summarizing", 3, 8, 81, "compacting · lcm · summarizing chunks 3/8"},
      {"odd", 0, std::nullopt, 120, "compacting · lcm · compacting history"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.text);
    chatRecord c = chatOf("/w", tc.width);
    protocol::CompactionProgress p;
    p.Stage = tc.stage;
    p.Completed = tc.completed;
    p.Total = tc.total;
    p.Strategy = "lcm";
    c.Status.Compaction = p;
    EXPECT_EQ(c.compactionStatusLine(), tc.text);
  }
  chatRecord c = chatOf();
  protocol::CompactionProgress p;
  p.Stage = "summarizing";
  p.Completed = 3;
  p.Total = 8;
  // A number of active parts adds its own piece between the count and the elapsed time.
  p.Active = 2;
  p.Strategy = "lcm";
  p.StartedAt = "2023-11-14T22:12:15Z";  // 65 s before kNow
  c.Status.Compaction = p;
  EXPECT_EQ(c.compactionStatusLine(),
            "compacting · lcm · summarizing chunks 3/8 · 2 active · 1m 5s");
  c.Status.Compaction->StartedAt = "2030-01-01T00:00:00Z";  // in the future: no elapsed part
  EXPECT_EQ(c.compactionStatusLine(), "compacting · lcm · summarizing chunks 3/8 · 2 active");
}

TEST(ChatView, TokenAndCountTexts) {
  // The unit is chosen before rounding: 999999 is below a million, so it stays in thousands and
  // rounds to "1000.0k".
  for (const auto& [n, text] : std::vector<std::pair<int64_t, std::string>>{
           {999, "999"}, {1000, "1.0k"}, {999999, "1000.0k"}, {1000000, "1.0m"}}) {
    EXPECT_EQ(formatTokens(n), text);
  }
  // Here rounding can change the unit: 999499 gives "999k" but 999500 gives "1m". One decimal is
  // kept below ten thousand and dropped when it is zero, so 2000 is "2k" and 9999 becomes "10k".
  // From there on thousands are whole and a half rounds up, as 10500 does.
  for (const auto& [n, text] : std::vector<std::pair<int64_t, std::string>>{{999, "999"},
                                                                            {1500, "1.5k"},
                                                                            {2000, "2k"},
                                                                            {9999, "10k"},
                                                                            {10500, "11k"},
                                                                            {999499, "999k"},
                                                                            {999500, "1m"},
                                                                            {1500000, "1.5m"}}) {
    EXPECT_EQ(shortCount(n), text) << n;
  }
}

TEST(ChatFooter, TheHintsFollowTheChatsState) {
  auto keys = [](const std::vector<chrome::Hint>& hints) {
    std::vector<std::string> out;
    for (const chrome::Hint& h : hints) out.push_back(h.Key + " " + h.Does);
    return out;
  };
  chatRecord c = chatOf();
  std::vector<std::string> standing = keys(c.keyHints());
  ASSERT_GE(standing.size(), 13u);
  EXPECT_EQ(standing[0], "enter send");
  EXPECT_EQ(standing[1], "/ commands");
  EXPECT_EQ(standing[2], "left sessions");
  EXPECT_EQ(standing.back(), "ctrl+c quit");

  // With text in the composer ctrl+c clears it instead of quitting.
  c.TextArea.SetValue("draft");
  EXPECT_EQ(keys(c.keyHints()).back(), "ctrl+c clear");
  // Draft and running turn are each taken back before the next step, because these checks look at
  // the last hint only.
  c.TextArea.SetValue("");

  c.Status.Running = true;
  EXPECT_EQ(keys(c.keyHints()).back(), "esc stop");
  c.Status.Running = false;

  // A shell command in the settled history is enough to add the two shell hints at the end.
  c.appendSettledEntry([] {
    transcript::HistoryEntry e;
    e.Kind = "shell_command";
    e.ID = "sh1";
    return e;
  }());
  std::vector<std::string> shells = keys(c.keyHints());
  EXPECT_EQ(shells[shells.size() - 2], "ctrl+shift+o shell output");
  EXPECT_EQ(shells.back(), "ctrl+shift+x stop shell");

  // The effort choice replaces the whole list, so the hints are compared in full. It stays set
  // from here on, and each later state is laid over it.
  c.effortOptions = {"low", "high"};
  EXPECT_EQ(keys(c.keyHints()), (std::vector<std::string>{"enter apply", "up down select",
                                                          "ctrl+x inherit", "esc cancel"}));
  // The side question's panel takes precedence over the effort choice, whose last hint would be
  // "esc cancel".
  c.btw.open = true;
  EXPECT_EQ(keys(c.keyHints()).back(), "esc close");
  // The terms box comes before both the panel and the effort choice, which are still open. Just
  // the keys are checked, not what they are said to do.
  c.terms = tuishared::chatTermsBox({});
  const std::vector<std::string> terms = keys(c.keyHints());
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_TRUE(terms[0].starts_with("enter "));
  EXPECT_TRUE(terms[1].starts_with("esc "));
}

TEST(ChatFooter, TheStandardFooterShowsTheChatsFirstHints) {
  chatRecord c = chatOf();
  // The function that draws the line is passed in; this is the standard one, and the context
  // statistic's test passes its own to see the status alone.
  const std::string footer = plain(c.footerLine(chrome::FooterLine));
  for (const char* part : {"enter send", "/ commands", "sessions", "F1 help"}) {
    EXPECT_NE(footer.find(part), std::string::npos) << footer;
  }
}

TEST(ChatFooter, JobsAgeForThreeSecondsAndCountByTheirTopLevel) {
  chatRecord c = chatOf();
  // A job counts once it is three seconds old, the limit included: 2900 ms is too young and 3000
  // ms is enough.
  c.Status.SetKernel().RunningJobs = {job("young", kNow - 2900)};
  EXPECT_EQ(c.backgroundJobCount(), 0);
  EXPECT_TRUE(c.jobRows().empty());
  c.Status.SetKernel().RunningJobs = {job("ripe", kNow - 3000)};
  EXPECT_EQ(c.backgroundJobCount(), 1);

  c.Status.SetKernel().RunningJobs = {job("a", kNow - 5000), job("b", kNow - 100)};
  // The kernel reports five jobs but lists two. The three unlisted ones have no start time to
  // judge by and are counted, plus the one listed job that is old enough: 3 + 1 = 4.
  c.Status.SetKernel().Jobs = 5;
  EXPECT_EQ(c.backgroundJobCount(), 4);  // one aged of two listed, three more reported
  // Without the reported number the count rests on the listed jobs alone.
  c.Status.SetKernel().Jobs.reset();

  // All four are old enough, so parentage alone decides. A child is indented under its parent, a
  // grandchild gets no row, and a job whose parent is not listed counts as a top-level one.
  c.Status.SetKernel().RunningJobs = {job("p", kNow - 9000), job("child", kNow - 8000, "p"),
                                      job("grandchild", kNow - 7000, "child"),
                                      job("orphan", kNow - 6000, "gone")};
  std::vector<std::string> rows;
  for (const daemon::PageRow& r : c.jobRows()) rows.push_back(r.Text);
  EXPECT_EQ(rows, (std::vector<std::string>{"cmd p", "  └ cmd child", "cmd orphan"}));
  // Children are left out of both the number and the names.
  EXPECT_EQ(c.backgroundJobsStatusLine(), "2 background jobs running: cmd p, cmd orphan");
}

TEST(ChatFooter, GlancesThatDoNotFitMoveIntoTheHeading) {
  chatRecord c = chatOf("/w", 120, 30);
  c.Glances = {glance("first", 20), glance("second", 20)};
  c.SetSize(120, 30);
  // A viewport of 13 rows leaves the sidebar 12: the title, ten of the twenty rows and "+10 more".
  // Nothing is left for the second glance, so it is omitted whole.
  c.Viewport.SetHeight(13);
  const sidebarBlock side = c.buildSidebar();
  ASSERT_EQ(side.rows.size(), 12u);
  EXPECT_EQ(plain(side.rows[0]), "first · 20");
  EXPECT_EQ(plain(side.rows[11]), "+10 more");
  ASSERT_EQ(side.omitted.size(), 1u);
  EXPECT_EQ(side.omitted[0].Title, "second");
  // What buildSidebar omits comes back here as title and row count for the heading; "first" is
  // missing because it is drawn, though cut.
  EXPECT_EQ(c.glanceCounts(), (std::vector<std::string>{"second 20"}));

  // An ID equal to the text is not repeated, while a different one is put before it as "#42". The
  // sign in front follows the tone: "!" for a warning and "○" when none is set.
  daemon::PageRow same;
  same.ID = "row";
  same.Text = "row";
  daemon::PageRow other;
  other.ID = "42";
  other.Text = "fix it";
  other.Tone = "warning";
  const std::vector<std::string> g = c.glanceRows("t", {same, other}, "", 12);
  EXPECT_EQ(plain(g[1]), "○ row");
  EXPECT_EQ(plain(g[2]), "! #42 fix it");
}

TEST(ChatFooter, TheContextStatistic) {
  chatRecord c = chatOf();
  // Without usage both forms show dashes, not zeros.
  EXPECT_EQ(plain(c.contextStat().first), "—/— cached");
  auto u = std::make_shared<daemon::Usage>();
  u->Model = "m1";
  u->PromptTokens = 1500;
  u->CachedPromptTokens = 1000;
  u->TotalTokens = 179;
  daemon::CacheStep fade;
  // The fade step's 200 is shown in place of the 1000 cached tokens reported above.
  fade.Cached = 200;
  fade.At = kNow;
  u->CacheFade = {fade};
  c.Usage = u;
  EXPECT_EQ(plain(c.contextStat().first), "200/1.5k cached");
  EXPECT_EQ(plain(c.contextStat().second), "200/1.5k");

  struct testCase {
    int64_t total, window;
    std::string share;
    bool warning;
  };
  // The share is rounded to whole per cent: 179 of 200 is 89.5, shown as 90 and as a warning,
  // while 1789 of 2000 is 89.45, shown as 89 and faint. A window of 0 gives no share, which also
  // avoids a division by zero.
  for (const testCase& tc : std::vector<testCase>{
           {179, 200, " (90%)", true}, {1789, 2000, " (89%)", false}, {100, 0, "", false}}) {
    SCOPED_TRACE(tc.window);
    // The chat holds the same usage object through the shared pointer, so the change reaches it
    // without being assigned again.
    u->TotalTokens = tc.total;
    c.window = tc.window;
    c.windowModel = "m1";
    const std::string wide = c.contextStat().first;
    EXPECT_EQ(plain(wide), "200/1.5k cached" + tc.share);
    if (!tc.share.empty()) {
      const auto& style = tc.warning ? chrome::WarningStyle() : chrome::FaintStyle();
      // The blank before the bracket is outside the styled part, so it is cut off before the
      // comparison.
      EXPECT_NE(wide.find(style.Render(tc.share.substr(1))), std::string::npos);
    }
  }
  // Usage of a model other than the chat's is not shown, even with all its numbers present.
  u->Model = "other";
  EXPECT_EQ(plain(c.contextStat().second), "—/—");

  // The short form is used up to 89 columns and the long one from 90.
  chatRecord narrow = chatOf("/w", 89);
  chatRecord wide = chatOf("/w", 90);
  // Returns just the status it is handed, so the comparison does not depend on the hints or their
  // layout.
  auto echo = [](int, const std::vector<chrome::Hint>&, std::string_view status, bool) {
    return std::string(status);
  };
  EXPECT_EQ(plain(narrow.footerLine(echo)), "—/—");
  EXPECT_EQ(plain(wide.footerLine(echo)), "—/— cached");
}

TEST(ChatView, TheFrameHasHeadingTranscriptComposerAndFooter) {
  chatRecord c = chatOf("/w", 120, 30);
  c.Glances = {glance("issues", 2)};
  // Sized again now that there is a glance, so the layout can make room for the sidebar.
  c.SetSize(120, 30);
  c.refreshViewportContent();
  const std::string view = c.View();
  // Searched in the raw view, because stripping could remove such a sequence and hide it.
  EXPECT_EQ(view.find("\x1b_veltra:"), std::string::npos);  // no private mark reaches the screen
  const std::string text = plain(view);
  EXPECT_NE(text.find("✦ veltra on /w"), std::string::npos) << text;
  EXPECT_NE(text.find("What would you like to work on?"), std::string::npos);
  EXPECT_NE(text.find("issues · 2"), std::string::npos);
  EXPECT_NE(text.find("enter send"), std::string::npos);
  // Counted on the whole view: one row more or less than the terminal has would shift the screen.
  EXPECT_EQ(static_cast<int>(terminalui::SplitLines(view).size()), 30);
}

TEST(ChatView, TheProgressRowShowsLiveThinkingOrTheToolInFlight) {
  chatRecord c = chatOf();
  // With tool and thinking display both off, the progress row is what remains to tell of them.
  c.Flags.Tools = false;
  c.Flags.Thinking = false;
  daemon::StreamEvent p;
  p.Type = "tool_progress";
  p.Progress = daemon::ToolProgress{};
  p.Progress->CallID = "c1";
  p.Progress->Name = "shell";
  p.Progress->Phase = "running";
  c.handleStreamEvent(p);
  c.refreshViewportContent();
  ASSERT_FALSE(c.frameLines.empty());
  // The row is the last line of the frame, behind the rail, and made of phase and tool name.
  EXPECT_EQ(plain(c.frameLines.back()), "│  running shell");

  // Ends the tool's progress, so that the row is free to show the thinking.
  c.clearAction();
  daemon::StreamEvent t;
  t.Type = "thinking";
  t.MessageID = "k1";
  // The row takes the last line, not "first", drops the heading and bold marks and adds an
  // ellipsis.
  t.Text = "first\n## **Plan** the work";
  c.handleStreamEvent(t);
  c.refreshViewportContent();
  EXPECT_EQ(plain(c.frameLines.back()), "│  Plan the work…");
}

TEST(ChatView, ThePreviewShowsUntilTheHistoryArrives) {
  chatRecord c = chatOf();
  transcript::HistoryEntry e;
  e.Kind = "user";
  e.Speaker = "You";
  e.Text = "an earlier prompt";
  e.Timestamp = kNow;
  // Set directly on the model and not as settled history, so the reset below can drop it as a
  // whole.
  c.openingPreview = {e};
  c.refreshViewportContent();
  std::string shown;
  for (const std::string& r : c.body()) shown += plain(r) + "\n";
  EXPECT_NE(shown.find("an earlier prompt"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("What would you like"), std::string::npos) << shown;

  // The initial reset stands for the arrival of the real history. That history is empty here, so
  // the invitation takes the preview's place.
  daemon::StreamEvent reset;
  reset.Type = "reset";
  reset.Reset = "initial";
  c.handleStreamEvent(reset);
  c.refreshViewportContent();
  EXPECT_TRUE(c.openingPreview.empty());
  shown.clear();
  for (const std::string& r : c.body()) shown += plain(r) + "\n";
  EXPECT_NE(shown.find("What would you like to work on?"), std::string::npos) << shown;
}

TEST(ChatView, NoticeRowsWrapAtTheWidthAndBreakLongWords) {
  chatRecord c = chatOf();
  c.AddNotice("short words here and a verylongwordthatdoesnotfit");
  const std::vector<std::string> rows = c.noticeRows(12);
  // "short words" takes 11 of the 12 columns, so "here" starts a new row. The last word has 26
  // letters and needs three rows by itself, and a blank row closes the notices.
  ASSERT_GE(rows.size(), 4u);
  for (const std::string& r : rows) EXPECT_LE(terminalui::Width(r), 12) << plain(r);
  EXPECT_EQ(plain(rows[0]), "short words");
  EXPECT_EQ(rows.back(), "");
}

// The menu's rows start at the layout's menu top, under the composer, and
// a click on a drawn row selects the entry that row shows, also once the
// window has moved down the list.
TEST(ChatView, TheMenuIsDrawnUnderTheComposerOnTheRowsTheMouseReads) {
  chatRecord c = chatOf("/w", 80, 24);
  // The driver works on c itself, so the state read from c below is the result of the keys and
  // clicks sent through d.
  testsupport::PageDriver d(screenOf(c), 80, 24);
  d.With(testsupport::Commands::Capture);
  d.Type("/");
  const std::vector<ChatCommand> entries = c.CommandMenu.Matches("/", 1);
  // The menu shows four rows at a time; six entries are needed so that the window can move by two
  // further down.
  ASSERT_GE(entries.size(), 6u);
  const chatLayout l = c.layout();
  EXPECT_EQ(l.menuTop, l.composerTop + l.composerHeight);
  std::vector<std::string> rows = d.Rows();
  ASSERT_EQ(static_cast<int>(rows.size()), 24);
  EXPECT_NE(rows[static_cast<size_t>(l.composerTop)].find("› /"), std::string::npos);
  for (int i = 0; i < 4; ++i) {
    const std::string& row = rows[static_cast<size_t>(l.menuTop + i)];
    SCOPED_TRACE(row);
    // The two blanks end the name, so a longer command that starts with the same letters does not
    // match.
    EXPECT_NE(row.find(entries[static_cast<size_t>(i)].Name + "  "), std::string::npos);
    EXPECT_EQ(row.starts_with("▌"), i == 0);
  }
  // The rule follows the menu's last row, then the footer.
  EXPECT_TRUE(rows[static_cast<size_t>(l.menuTop + 4)].starts_with("──"));

  // Y counts screen rows from 0, just like the index into rows, so one number serves for the click
  // and for the check.
  const auto click = [&](int y) {
    cellvane::MouseClickEvent e;
    e.Button = cellvane::MouseLeft;
    e.X = 4;
    e.Y = y;
    d.Send(e);
  };
  click(l.menuTop + 2);
  EXPECT_EQ(c.CommandMenu.Selected, 2);
  // The rows are a copy of the screen and have to be fetched again after every event.
  rows = d.Rows();
  EXPECT_TRUE(rows[static_cast<size_t>(l.menuTop + 2)].starts_with("▌"));
  EXPECT_NE(rows[static_cast<size_t>(l.menuTop + 2)].find(entries[2].Name), std::string::npos);

  // With the sixth entry selected the window shows the third to the sixth;
  // a click on its first row selects the third, which stays highlighted as
  // the window follows the selection back to the top of the list.
  d.Key("down").Key("down").Key("down");
  // The click left entry 2 selected, and three steps down lead to entry 5.
  ASSERT_EQ(c.CommandMenu.Selected, 5);
  rows = d.Rows();
  for (int i = 0; i < 4; ++i) {
    const std::string& row = rows[static_cast<size_t>(l.menuTop + i)];
    SCOPED_TRACE(row);
    // The window starts at entry 5 - 3 = 2, so the selected entry is on the last of the four rows.
    EXPECT_NE(row.find(entries[static_cast<size_t>(2 + i)].Name + "  "), std::string::npos);
    EXPECT_EQ(row.starts_with("▌"), i == 3);
  }
  click(l.menuTop);
  // The clicked row is the menu's first, but the window's start is added to it: 0 + 2.
  EXPECT_EQ(c.CommandMenu.Selected, 2);
  rows = d.Rows();
  EXPECT_TRUE(rows[static_cast<size_t>(l.menuTop + 2)].starts_with("▌"));
  EXPECT_NE(rows[static_cast<size_t>(l.menuTop + 2)].find(entries[2].Name), std::string::npos);

  // Esc closes the menu: its rows go and the composer keeps its text.
  d.Key("esc");
  EXPECT_EQ(c.matches(), 0);
  rows = d.Rows();
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find(entries[1].Name + "  "), std::string::npos) << row;
  }
  // The layout is asked for again because l was taken with the menu open, and its rows need not
  // fit the screen without it.
  EXPECT_NE(rows[static_cast<size_t>(c.layout().composerTop)].find("› /"), std::string::npos);
  c.Close();
}

}  // namespace
}  // namespace veltra::chat
