// Notices, the notice text, page status, guides and the page chrome.
#include "tui/chrome/notices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/styled_cells.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/detail/theme.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/chrome/page_status.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {
namespace {

using terminalui::Strip;
using terminalui::Width;
using terminalui::testing::Drawn;
using terminalui::testing::SamePen;

// The pen a style gives its text, read back from drawn cells.
cellvane::Style penOf(const terminalui::Style& style) { return Drawn(style.Render("x")).pen(0, 0); }

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it. The message is streamed only on failure, and it evaluates got a second time, so pass
// expressions without side effects.
#define EXPECT_PEN(got, want) EXPECT_TRUE(SamePen(got, want)) << cellvane::Style(got).String()

// Every test starts and ends on the palette styles.
class Pieces : public ::testing::Test {
 protected:
  void SetUp() override { plain(); }
  void TearDown() override { plain(); }
  // Ink and theme styles outlive a single test, so both are reset here. Running it from TearDown
  // as well matters for a test that ends with its own ink still in force.
  static void plain() {
    UseInk(Ink{});
    detail::resetThemeStyles();
  }
};

// A notice counts as a duplicate only when kind, cleaned text and error flag all match. The
// comparison is case-sensitive, so "saved." is listed beside "Saved.".
TEST(Notices, AddKeepsOneOfEachKindTextAndFlag) {
  struct Step {
    NoticeKind kind;
    const char* message;
    bool error;
    bool added;
  };
  const std::vector<Step> steps{
      {0, "Saved.", false, true},
      {0, "Saved.", false, false},  // the same again
      {0, "Saved.", true, true},    // the same text as an error
      {0, "Saved.", true, false},
      {3, "Saved.", false, true},  // the same text of another kind
      {0, "", false, false},       // never an empty line
      {0, "", true, false},
      {0, "\x1b[31m\x1b]0;title\x07", false, false},  // nothing left once made safe
      {0, "\x1b[31mSaved.\x1b[0m", false, false},     // the same text once made safe
      {0, "saved.", false, true},
  };
  // One list serves all the steps, so each row's expected result depends on the rows before it;
  // reordering the table changes the answers.
  Notices notes;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(notes.add(s.kind, s.message, s.error), s.added) << i;
  }
  EXPECT_EQ(
      notes.Items,
      (std::vector<Notice>{
          {0, "Saved.", false}, {0, "Saved.", true}, {3, "Saved.", false}, {0, "saved.", false}}));
}

TEST(Notices, TheShorthandsAddOrdinaryNoticesAndErrors) {
  Notices notes;
  EXPECT_TRUE(notes.AddNotice("Loaded 3 sessions"));
  EXPECT_FALSE(notes.AddNotice("Loaded 3 sessions"));
  EXPECT_TRUE(notes.AddError("Loaded 3 sessions"));
  // Add files under kind 0 just as the shorthands do, which is why AddError with the same text is
  // then refused.
  EXPECT_TRUE(notes.Add("connection lost", true));
  EXPECT_FALSE(notes.AddError("connection lost"));
  EXPECT_FALSE(notes.Add("", false));
  EXPECT_EQ(notes.Items, (std::vector<Notice>{{0, "Loaded 3 sessions", false},
                                              {0, "Loaded 3 sessions", true},
                                              {0, "connection lost", true}}));
  notes.Clear();
  EXPECT_TRUE(notes.Items.empty());
  EXPECT_TRUE(notes.AddNotice("Loaded 3 sessions"));  // listed anew after Clear
}

TEST(Notices, MessagesFromOutsideAreStrippedOfControls) {
  Notices notes;
  // The sequences go together with their payload: the two CSI codes, the OSC string up to its BEL,
  // and the one-character CSI U+009B (bytes c2 9b) with the "31m" after it. The literal is split
  // after \x9b because a hex escape would otherwise swallow the digits 31.
  ASSERT_TRUE(
      notes.AddError("\x1b[2J\x1b[Hrename failed:\x1b]52;c;cGF5bG9hZA==\x07 \xc2\x9b"
                     "31mbusy\r"));
  ASSERT_EQ(notes.Items.size(), 1u);
  EXPECT_EQ(notes.Items[0].Message, "rename failed: busy");
  EXPECT_EQ(notes.Items[0].Message.find('\x1b'), std::string::npos);
  // Line feeds and tabs stay: the page lays them out.
  ASSERT_TRUE(notes.AddNotice("one\ttwo\nthree"));
  EXPECT_EQ(notes.Items[1].Message, "one\ttwo\nthree");
}

TEST(Notices, HasErrorLooksAtEveryKind) {
  Notices notes;
  EXPECT_FALSE(notes.HasError());
  notes.AddNotice("Saved.");
  notes.add(4, "moved to another workspace", false);
  EXPECT_FALSE(notes.HasError());
  // Same kind as the plain notice above, so only the error flag can turn the answer.
  notes.add(4, "could not follow the move", true);
  EXPECT_TRUE(notes.HasError());
  notes.Clear();
  EXPECT_FALSE(notes.HasError());
  notes.AddError("x");
  EXPECT_TRUE(notes.HasError());
}

TEST_F(Pieces, NoticeTextIsWarningOrSuccessAndSafe) {
  EXPECT_PEN(Drawn(notice("Saved.", false)).pen(0, 0), penOf(SuccessStyle()));
  EXPECT_PEN(Drawn(notice("Check the key", true)).pen(0, 0), penOf(WarningStyle()));
  // If the two styles drew alike, the checks above would pass even with success and warning
  // swapped.
  EXPECT_FALSE(SamePen(penOf(SuccessStyle()), penOf(WarningStyle())));
  // Strip removes escapes itself, so the stripped text alone proves nothing about safety; the raw
  // string is searched for the two sequences as well.
  const std::string unsafe = notice("\x1b[2Jdone\x1b]8;;http://x\x07", true);
  EXPECT_EQ(Strip(unsafe), "done");
  EXPECT_EQ(unsafe.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(unsafe.find("\x1b]8"), std::string::npos);
  EXPECT_EQ(notice("", false), "");
}

TEST(PageStatus, SettleAcceptsOnlyTheCurrentGeneration) {
  const Error failed = Errorf("load sessions: connection refused");
  struct Case {
    const char* name;
    int64_t reply;
    Error err;
    const char* errorBefore;
    bool ok;
    bool loadingAfter;
    const char* errorAfter;
  };
  // False has two meanings: the reply was for another generation, or it was current and failed.
  // The flag tells them apart: reply 6 against generation 7 leaves Loading true and the error
  // untouched, while reply 7 with an error clears Loading and stores the text. Success does not
  // clear an earlier error.
  for (const Case& c : std::vector<Case>{
           {"current, success", 7, Error(), "", true, false, ""},
           {"current, success keeps the old error", 7, Error(), "earlier", true, false, "earlier"},
           {"current, failure", 7, failed, "", false, false, "load sessions: connection refused"},
           {"current, failure replaces the old error", 7, failed, "earlier", false, false,
            "load sessions: connection refused"},
           {"stale, success", 6, Error(), "earlier", false, true, "earlier"},
           {"stale, failure", 6, failed, "earlier", false, true, "earlier"},
           {"newer, failure", 8, failed, "", false, true, ""},
       }) {
    PageStatus s;
    s.Generation = 7;
    s.Loading = true;
    s.Saving = true;
    s.Error = c.errorBefore;
    // The flag is handed over by reference and cleared through it, so Loading has to be read after
    // this call.
    EXPECT_EQ(s.settle(c.reply, c.err, s.Loading), c.ok) << c.name;
    EXPECT_EQ(s.Loading, c.loadingAfter) << c.name;
    EXPECT_TRUE(s.Saving) << c.name;  // only the flag named is cleared
    EXPECT_EQ(s.Error, c.errorAfter) << c.name;
    EXPECT_EQ(s.Generation, 7) << c.name;
  }
}

TEST(PageStatus, SettleClearsTheFlagItIsGivenAndStoresASafeErrorText) {
  PageStatus s;
  s.Generation = 3;
  s.Loading = true;
  s.Saving = true;
  EXPECT_FALSE(s.settle(3, Errorf("save: \x1b[31mquota\x1b[0m exceeded\x1b]0;x\x07"), s.Saving));
  EXPECT_FALSE(s.Saving);
  EXPECT_TRUE(s.Loading);
  EXPECT_EQ(s.Error, "save: quota exceeded");
  // A page's own flag.
  bool refreshing = true;
  // The flag need not belong to the status: a local bool is cleared the same way, provided the
  // generation matches.
  EXPECT_TRUE(s.settle(3, Error(), refreshing));
  EXPECT_FALSE(refreshing);
}

TEST(PageStatus, SizeAndGenerations) {
  PageStatus s;
  s.SetSize(120, 40);
  EXPECT_EQ(s.Width, 120);
  EXPECT_EQ(s.Height, 40);

  // Declared one after the other because b must draw the later generation.
  const PageStatus a = newPageStatus();
  const PageStatus b = newPageStatus();
  EXPECT_TRUE(a.Loading);
  EXPECT_FALSE(a.Saving);
  EXPECT_GT(a.Generation, 0);
  EXPECT_GT(b.Generation, a.Generation);

  // Generations never repeat, whichever thread takes them.
  constexpr int kThreads = 4, kEach = 2000;
  // Sized before the threads start and not resized afterwards, so each thread appends to its own
  // inner vector and no lock is needed.
  std::vector<std::vector<int64_t>> taken(kThreads);
  {
    // The jthreads join when this block closes, so taken is read below only once the writers have
    // finished. The index t is captured by value because the loop goes on changing it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&taken, t] {
        for (int i = 0; i < kEach; ++i) taken[t].push_back(nextPageGeneration());
      });
    }
  }
  // The set drops repeats, so a full count of 4 * 2000 = 8000 shows that no two threads got the
  // same number. The sortedness check alone would let equal neighbours through.
  std::set<int64_t> all;
  for (const auto& list : taken) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // Holds because newPageStatus and nextPageGeneration draw from one rising sequence.
  EXPECT_GT(*all.begin(), b.Generation);
}

std::vector<std::string> stripped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(Strip(l));
  return out;
}

// Long enough to show each outcome below: one line at width 200, three at 80, and at 20 a cut
// after the fourth line with an ellipsis.
const char* const kGuide =
    "Sessions you start in this folder appear here. Press n to start one, or / to search "
    "the sessions of every folder on this machine and the machines it reaches.";

TEST_F(Pieces, GuideTextWrapsIndentedInAtMostFourLines) {
  struct Case {
    int width;
    std::string text;
    std::vector<std::string> want;
  };
  // Wrapping counts columns, not characters. Width 20 leaves 20 - 4 = 16 columns, 14 of them after
  // the indent, which is seven double-width characters. Empty text still gives one line holding
  // just the indent.
  for (const Case& c : std::vector<Case>{
           {200,
            kGuide,
            {"  Sessions you start in this folder appear here. Press n to start one, or / to "
             "search the sessions of every folder on this machine and the machines it "
             "reaches."}},
           {80,
            kGuide,
            {"  Sessions you start in this folder appear here. Press n to start one, or /",
             "  to search the sessions of every folder on this machine and the machines it",
             "  reaches."}},
           {20,
            kGuide,
            {"  Sessions you", "  start in this", "  folder appear", "  here. Press n…"}},
           {20,
            "日本語の説明文はここに表示されます",
            {"  日本語の説明文", "  はここに表示さ", "  れます"}},
           {6, "ab cd", {"  a", "  b", "  c", "  d"}},  // never below one column
           {20, "", {"  "}},
       }) {
    const std::vector<std::string> lines = guideText(c.width, c.text, FaintStyle());
    EXPECT_EQ(stripped(lines), c.want) << c.width << " " << c.text;
    for (const std::string& l : lines) {
      // The floor of 3 is the two-column indent plus the single text column kept at tiny widths;
      // at width 6 the plain formula would give 2.
      EXPECT_LE(Width(l), std::max(c.width - 4, 3)) << c.width << " " << l;
    }
  }
  // The lines are drawn in the style given, the indent plain.
  const auto drawn = Drawn(guideText(40, "Press n", WarningStyle()).front());
  EXPECT_PEN(drawn.pen(0, 0), cellvane::Style{});
  EXPECT_PEN(drawn.pen(2, 0), penOf(WarningStyle()));
}

TEST_F(Pieces, GuideStepNumbersTitleAndFaintTextThenAnEmptyLine) {
  struct Case {
    int width;
    int number;
    std::string title;
    std::string text;
    std::vector<std::string> want;
  };
  // The body is indented five columns and cut after three lines, as the width 30 row shows. A
  // two-digit number pushes the title one column right but leaves the body where it is. The title
  // is not wrapped, even at width 0.
  for (const Case& c : std::vector<Case>{
           {80,
            1,
            "Add a key",
            "Press a and paste the key your provider gave you.",
            {"  1  Add a key", "     Press a and paste the key your provider gave you.", ""}},
           {200,
            2,
            "Start",
            kGuide,
            {"  2  Start",
             "     Sessions you start in this folder appear here. Press n to start one, or / "
             "to search the sessions of every folder on this machine and the machines it "
             "reaches.",
             ""}},
           {30,
            12,
            "Search",
            kGuide,
            {"  12  Search", "     Sessions you start in", "     this folder appear",
             "     here. Press n to …", ""}},
           {20, 3, "Empty", "", {"  3  Empty", "     ", ""}},
           {0, 4, "Narrow", "ab", {"  4  Narrow", "     a", "     b", ""}},
       }) {
    const std::vector<std::string> lines = guideStep(c.width, c.number, c.title, c.text);
    EXPECT_EQ(stripped(lines), c.want) << c.width << " " << c.title;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "") << c.width;
  }
  const std::vector<std::string> step = guideStep(40, 7, "Title", "body");
  const auto head = Drawn(step[0]);
  // With a one-digit number, column 2 holds the number and column 5 the first letter of the title,
  // so the accent must end before the title.
  EXPECT_PEN(head.pen(2, 0), penOf(AccentStyle()));
  EXPECT_PEN(head.pen(5, 0), cellvane::Style{});
  EXPECT_PEN(Drawn(step[1]).pen(5, 0), penOf(FaintStyle()));
}

TEST(Guides, HalfPaneTakesTheRightHalfAfterTheDivider) {
  // An odd column goes to the detail pane: for 81 the list keeps 81 / 2 = 40, the divider takes 3
  // and 38 remain.
  for (const auto& [width, want] :
       std::vector<std::pair<int, int>>{{20, 7}, {80, 37}, {81, 38}, {96, 45}, {200, 97}}) {
    EXPECT_EQ(halfPane(width), want) << width;
    EXPECT_EQ(width - halfPane(width) - 3, width / 2) << width;  // the list keeps the left half
  }
}

TEST_F(Pieces, PageThemeIsTheTitleRuleAndRuleColouredDivider) {
  const Chrome chrome = pageTheme();
  // Asserted because the next line calls Title, and calling an empty function would abort the test
  // with an exception.
  ASSERT_TRUE(chrome.Title);
  EXPECT_EQ(chrome.Title(60, "Sessions", "3 open"), TitleRule(60, "Sessions", "3 open"));
  EXPECT_EQ(Strip(chrome.Divider), " │ ");
  EXPECT_PEN(Drawn(chrome.Divider).pen(1, 0), penOf(RuleStyle()));
  EXPECT_PEN(penOf(chrome.Rule), penOf(RuleStyle()));

  // Made afresh, it follows the ink in force.
  Ink ink;
  ink.Decor = "#405060";
  ink.Secondary = "#808080";
  ink.BrandFrom = "#ff0000";
  ink.BrandTo = "#0000ff";
  ink.bg = "#000000";
  // Must come before the second pageTheme call, which picks up the ink at the moment it runs. The
  // expected values below are computed under the same ink.
  UseInk(ink);
  const Chrome inked = pageTheme();
  EXPECT_PEN(Drawn(inked.Divider).pen(1, 0), penOf(RuleStyle()));
  EXPECT_EQ(inked.Title(60, "Sessions", ""), TitleRule(60, "Sessions", ""));
}

// A page laid out with the theme and a half-width detail pane: the divider
// stands right after the left half.
TEST_F(Pieces, APageDrawnWithTheThemeSplitsAtHalfPane) {
  Page page;
  page.Title = "Sessions";
  // Each pane fills exactly the size it is given, so any error in the split shows up as a shifted
  // divider or a wrong row width.
  page.List = [](int w, int h) { return std::vector<std::string>(h, std::string(w, 'l')); };
  page.Detail = [](int w, int h) { return std::vector<std::string>(h, std::string(w, 'd')); };
  page.DetailWidth = halfPane;
  page.Footer = "enter open";
  for (int width : {120, 150, 200}) {
    const std::string screen = page.Render(width, 30, pageTheme());
    // The rows are views into screen, so screen has to stay a named local that outlives them.
    const std::vector<std::string_view> rows = terminalui::SplitLines(screen);
    ASSERT_GT(rows.size(), 3u);
    const std::string body = Strip(rows[3]);
    const size_t bar = body.find("│");
    ASSERT_NE(bar, std::string::npos) << width << ": " << body;
    // find gives a byte offset, so the text before the bar is measured in columns. The extra 1 is
    // the blank that opens the divider: at width 120 the list takes 60 and the bar stands after 61
    // columns.
    EXPECT_EQ(Width(body.substr(0, bar)), width / 2 + 1) << width << ": " << body;
    EXPECT_EQ(Width(body), width) << width;
  }
}

}  // namespace
}  // namespace veltra::chrome
