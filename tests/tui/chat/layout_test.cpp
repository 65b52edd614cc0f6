/*
 * Checks how the chat divides the terminal between header, transcript, composer and the rows
 * around it, and how the text helpers behind the composer read cursors, skill mentions and code
 * fences. The layout tests build a record with chatOf, change its size or contents, then compare
 * layout() with hand-counted rows or with the rows the drawing methods return. The viewport has to
 * agree with that split too, either after SetSize or after an explicit syncLayout. The remaining
 * tests call small functions directly with tables of text, cursor positions or key times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "cellvane/events.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"

namespace veltra::chat {
namespace {

daemon::Session session(std::string_view id = "s1", std::string_view workspace = "/w") {
  daemon::Session s;
  s.ID = std::string(id);
  s.Workspace = std::string(workspace);
  s.Model = "m1";
  s.Provider = "p1";
  return s;
}

// The client is built on a null first argument, so tests using this record stay with state held in
// memory and run none of the commands it may return. The record starts with no size; a test that
// needs one calls SetSize or sets Height itself.
chatRecord chatOf(const daemon::Session& s = session()) {
  return probe::Record(
      NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, s.ID, "cli-test")));
}

TEST(ChatLayout, ComposerLimitFollowsTheHeight) {
  // The wanted values fit (height - 8) / 2 held between 1 and 6: 12 gives 2, 18 gives 5, and 24
  // gives 8, cut to 6. A height of zero or below counts as not yet known and gets the full 6
  // rather than the minimum.
  const struct {
    int height, want;
  } cases[] = {{0, 6},  {-3, 6}, {1, 1},  {8, 1},  {9, 1},
               {11, 1}, {12, 2}, {18, 5}, {24, 6}, {400, 6}};
  for (const auto& c : cases) {
    // Height is assigned directly, so the limit is tested on its own, including for negative
    // values, without SetSize laying anything out.
    chatRecord m = chatOf();
    m.Height = c.height;
    EXPECT_EQ(m.maxPromptHeight(), c.want) << c.height;
  }
}

TEST(ChatLayout, SplitsTheScreenAtTheSmallestAndLargestSizes) {
  // For 80x24 with no notices, 2 header rows, 1 composer row and 4 fixed rows leave 24 - 7 = 17
  // for the transcript, and the composer starts at 2 + 17 + 2 = 21. One notice takes two rows from
  // the transcript and leaves the composer where it was. At 1x1 the sum is negative, so the
  // transcript is held at 1 and the positions run past the screen's bottom.
  const struct {
    int width, height, notices;
    chatLayout want;
  } cases[] = {
      // Too short for everything: the transcript keeps one row.
      {1,
       1,
       0,
       {.header = 2,
        .transcript = 1,
        .composerTop = 5,
        .composerHeight = 1,
        .menuTop = 6,
        .dock = 1}},
      {20,
       3,
       2,
       {.header = 5,
        .transcript = 1,
        .composerTop = 8,
        .composerHeight = 1,
        .menuTop = 9,
        .dock = 1}},
      {80,
       24,
       0,
       {.header = 2,
        .transcript = 17,
        .composerTop = 21,
        .composerHeight = 1,
        .menuTop = 22,
        .dock = 1}},
      {80,
       24,
       1,
       {.header = 4,
        .transcript = 15,
        .composerTop = 21,
        .composerHeight = 1,
        .menuTop = 22,
        .dock = 1}},
      {1000,
       500,
       0,
       {.header = 2,
        .transcript = 493,
        .composerTop = 497,
        .composerHeight = 1,
        .menuTop = 498,
        .dock = 1}},
  };
  for (const auto& c : cases) {
    chatRecord m = chatOf();
    // Notices go in before the size is set, so the layout done by SetSize already counts them and
    // the viewport check below holds without a syncLayout.
    for (int i = 0; i < c.notices; ++i) m.AddNotice("note " + std::to_string(i));
    m.SetSize(c.width, c.height);
    const chatLayout l = m.layout();
    EXPECT_EQ(l.header, c.want.header) << c.width << "x" << c.height;
    EXPECT_EQ(l.transcript, c.want.transcript) << c.width << "x" << c.height;
    EXPECT_EQ(l.composerTop, c.want.composerTop) << c.width << "x" << c.height;
    EXPECT_EQ(l.composerHeight, c.want.composerHeight) << c.width << "x" << c.height;
    EXPECT_EQ(l.menuTop, c.want.menuTop) << c.width << "x" << c.height;
    EXPECT_EQ(l.dock, c.want.dock) << c.width << "x" << c.height;
    // The pane the viewport composes into is the layout's.
    EXPECT_EQ(m.Viewport.Height(), l.transcript);
  }
}

TEST(ChatLayout, ComposerGrowsWithItsTextUpToItsLimit) {
  chatRecord m = chatOf();
  m.SetSize(80, 24);
  EXPECT_EQ(m.promptLines(), 1);  // an empty composer still takes a row
  m.TextArea.SetValue("one\ntwo\nthree");
  EXPECT_EQ(m.promptLines(), 3);
  EXPECT_EQ(m.promptHeight(), 3);
  m.TextArea.SetValue("1\n2\n3\n4\n5\n6\n7\n8\n9");
  // Nine lines of text are cut to the limit for a 24-row screen, which is 6.
  EXPECT_EQ(m.promptHeight(), 6);
  // The text was set straight on the TextArea. layout() works the split out from current state,
  // while the viewport holds a height of its own that has to be brought in line before it is
  // compared: 24 - 2 - 6 - 4 = 12.
  m.syncLayout();
  EXPECT_EQ(m.layout().transcript, 24 - 2 - 6 - 4);
  EXPECT_EQ(m.Viewport.Height(), 24 - 2 - 6 - 4);
  // The effort selector takes the composer's place.
  m.effortOptions = {"low", "medium", "high"};
  // The nine lines are still in the TextArea, yet the composer counts no rows while options are
  // offered; the three options make a dock of 7 rows instead.
  EXPECT_EQ(m.layout().composerHeight, 0);
  EXPECT_EQ(m.layout().dock, 3 + 4);
}

TEST(ChatLayout, BodyWidthIsThePaneAtMostOneHundred) {
  const struct { int width, want; } cases[] = {{200, 100}, {100, 100}, {60, 60}, {1, 1}};
  for (const auto& c : cases) {
    chatRecord m = chatOf();
    m.SetSize(c.width, 30);
    // Only the rendered text is capped: at width 200 the body wraps at 100 while the viewport
    // still spans all 200 columns.
    EXPECT_EQ(m.Renderer.BodyWidth, c.want) << c.width;
    EXPECT_EQ(m.Viewport.Width(), c.width);
  }
}

TEST(ChatLayout, SizeIsIgnoredWithoutAHistoryStore) {
  chatRecord m = chatOf();
  // Without the store SetSize has to leave both dimensions at their initial 0, not record a size
  // it did not lay out.
  m.History.reset();
  m.SetSize(100, 40);
  EXPECT_EQ(m.Width, 0);
  EXPECT_EQ(m.Height, 0);
}

TEST(HeldBackspace, TapsDeleteCharactersAndAHeldKeyWordsAtMostEvery80ms) {
  using std::chrono::milliseconds;
  // The record keeps the run of presses between calls, so the presses must be made in time order.
  // Times are passed in, which lets the test cover seconds of typing without sleeping.
  heldBackspace b;
  const Clock::time_point t0{};
  EXPECT_EQ(b.press(t0), 0);
  // A new tap after a pause starts a new run.
  EXPECT_EQ(b.press(t0 + milliseconds(500)), 0);
  // Held: repeats every 30 ms from t0 + 1000.
  const Clock::time_point h = t0 + milliseconds(1000);
  int words = 0, swallowed = 0, chars = 0;
  for (int i = 0; i <= 40; ++i) {  // 1.2 s of repeats
    // press answers 0 for deleting a character and 1 for deleting a word; other values mean the
    // key press is dropped.
    switch (b.press(h + milliseconds(30 * i))) {
      case 0:
        ++chars;
        break;
      case 1:
        ++words;
        break;
      default:
        ++swallowed;
    }
  }
  // 600 ms of ordinary backspace (repeats 0..19), then a word at 600, 690,
  // 780, ... (every third repeat), the others swallowed.
  EXPECT_EQ(chars, 20);
  // After the word at 600 ms, the repeats at 630 and 660 fall within 80 ms and are dropped, and
  // 690 is the first one late enough. That makes i = 20, 23, 26, 29, 32, 35 and 38, and of the 41
  // presses 41 - 20 - 7 = 14 are dropped.
  EXPECT_EQ(words, 7);
  EXPECT_EQ(swallowed, 14);
  // A gap over 110 ms ends the run.
  EXPECT_EQ(b.press(h + milliseconds(30 * 40 + 200)), 0);
}

TEST(ComposerCursor, CountsRunesAcrossLinesAndIsUnsetDuringASelection) {
  chatRecord m = chatOf();
  m.SetSize(80, 24);
  m.replaceComposer("abc\nde fg\nxyz", 12);
  EXPECT_EQ(m.TextArea.Line(), 2);
  EXPECT_EQ(m.TextArea.Column(), 2);
  // Each earlier line counts its line break: "abc" is 4 and "de fg" is 6, plus column 2, which
  // gives back the 12 that was set.
  EXPECT_EQ(m.composerCursor(), 4 + 6 + 2);
  // Runes, not bytes.
  m.replaceComposer("ééé\nü", 5);
  // Three runes, a break and one more rune make 5; counted in UTF-8 bytes the same place would be
  // 9.
  EXPECT_EQ(m.composerCursor(), 5);
  // Beyond the text: the end.
  m.replaceComposer("ab\ncd", 99);
  EXPECT_EQ(m.TextArea.Line(), 1);
  EXPECT_EQ(m.TextArea.Column(), 2);
  EXPECT_EQ(m.composerCursor(), 5);
  m.replaceComposer("ab", -4);
  // A negative position is clamped to the start, as one past the end is clamped to the end.
  EXPECT_EQ(m.composerCursor(), 0);
  // A selection whose ends differ has no single cursor.
  m.replaceComposer("hello", 0);
  m.TextArea.BeginSelection(2, 0);
  m.TextArea.ExtendSelection(5, 0);
  ASSERT_TRUE(m.TextArea.HasSelection());
  // The answer is -1 because 0 is a real position, the start of the text.
  EXPECT_EQ(m.composerCursor(), -1);
}

TEST(SkillMention, FoundOnlyInProse) {
  // Positions count runes: in "héllo $x" the dollar is at 6, though it is byte 7. The name stops
  // at the cursor but the end covers the whole word, so "try $review now" with the cursor at 7
  // gives "re" and the range 4 to 11. A cursor past the end is treated as being at the end.
  const struct {
    std::string what, text;
    int cursor;
    bool ok;
    std::string name;
    int start, end;
  } cases[] = {
      {"at the start", "$rev", 4, true, "rev", 0, 4},
      {"just the dollar", "use $", 5, true, "", 4, 5},
      {"cursor inside the name", "try $review now", 7, true, "re", 4, 11},
      {"after a space", "a $x", 4, true, "x", 2, 4},
      {"after a letter", "a$x", 3, false, "", 0, 0},
      {"after a digit", "9$x", 3, false, "", 0, 0},
      {"after a dollar", "$$x", 3, false, "", 0, 0},
      {"after a backslash", "\\$x", 3, false, "", 0, 0},
      {"after a dash", "-$x", 3, false, "", 0, 0},
      {"no dollar", "review", 3, false, "", 0, 0},
      {"in an open fence", "```\n$x", 6, false, "", 0, 0},
      {"after the fence closed", "```\ncode\n```\n$x", 15, true, "x", 13, 15},
      {"in an inline span", "see `$x", 7, false, "", 0, 0},
      {"after an inline span", "see `a` $x", 10, true, "x", 8, 10},
      {"indented code", "    $x", 6, false, "", 0, 0},
      {"tab-indented code", " \t$x", 4, false, "", 0, 0},
      {"runes before", "héllo $x", 8, true, "x", 6, 8},
      {"cursor past the end", "$ab", 99, true, "ab", 0, 3},
  };
  for (const auto& c : cases) {
    const skillMention m = skillMentionAt(c.text, c.cursor);
    EXPECT_EQ(m.ok, c.ok) << c.what;
    // Name and range are compared only for a mention that was both expected and found; a wrong
    // verdict has already been reported above.
    if (!c.ok || !m.ok) continue;
    EXPECT_EQ(m.name, c.name) << c.what;
    EXPECT_EQ(m.start, c.start) << c.what;
    EXPECT_EQ(m.end, c.end) << c.what;
  }
}

TEST(SkillMention, ProseTestTracksFencesAndSpans) {
  // The verdict is about the end of the text: would something typed there be prose? A fence closes
  // on the same character, in a run at least as long, with nothing after it, and an inline span
  // closes only on a run of equal length. In the last case the single backtick is still open, so
  // the three backticks neither close it nor start a fence.
  const struct {
    std::string what, text;
    bool prose;
  } cases[] = {
      {"plain", "hello there", true},
      {"open fence", "```go\nx := 1", false},
      {"fence closed", "```\nx\n```\n", true},
      // A closing marker that is the last line does not close the fence.
      {"closing marker on the last line", "```\nx\n```", false},
      {"shorter marker does not close", "````\nx\n```\n", false},
      {"other character does not close", "```\nx\n~~~\n", false},
      {"marker with info does not close", "```\nx\n``` go\n", false},
      {"tilde fence", "~~~\nx\n~~~\nok", true},
      {"open span", "a `b", false},
      {"span closed by the same run", "a ``b`` c", true},
      {"a run of another length leaves it open", "a ``b` c", false},
      {"escaped backtick", "a \\`b", true},
      {"indented last line", "text\n    code", false},
      {"indented line then prose", "    code\ntext", true},
      {"fence inside an open span is text", "`a\n```\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skillMentionProse(c.text), c.prose) << c.what;
}

TEST(FenceMarker, ReadsRunsOfThreeOrMore) {
  // The info text comes back without its trailing spaces. A pair of empty strings means the line
  // opens no fence, either because the run is under three or because it does not start the line.
  EXPECT_EQ(fenceMarker("```go  "), (std::pair<std::string, std::string>{"```", "go"}));
  EXPECT_EQ(fenceMarker("~~~~"), (std::pair<std::string, std::string>{"~~~~", ""}));
  EXPECT_EQ(fenceMarker("``"), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(fenceMarker("x```"), (std::pair<std::string, std::string>{}));
}

TEST(Pane, ViewHasExactlyItsHeight) {
  pane p;
  p.rows = {"a", "b", "c"};
  p.height = 2;
  // Extra rows are cut from the bottom, and missing ones are added as empty rows. Rows are joined
  // by line breaks with none after the last, so four rows hold three breaks.
  EXPECT_EQ(p.View(), "a\nb");
  p.height = 4;
  EXPECT_EQ(p.View(), "a\nb\nc\n");
}

// Returns a single line with no breaks, about 32 characters a clause, so the number of rows it
// takes depends on wrapping: eight clauses are 256 characters and need at least nine rows at width
// 30.
std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "another clause of the reason " + std::to_string(i) + "; ";
  return out;
}

// The layout counts the notices, banners, the stowed questions' row and the
// edit banner as drawing them gives, through a run of changes to each text
// they are drawn from and to the width: a count kept from before a change
// would show as a split off by its rows.
TEST(ChatLayout, CountsTheRowsAboveAndBelowAsDrawnThroughEveryChange) {
  chatRecord c = chatOf();
  c.SetSize(80, 40);
  // The steps build on each other and all change the same record, so their order matters: the long
  // texts arrive while the width is 30, and the later steps start from what is still shown.
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"nothing to say", [] {}},
      {"a notice", [&] { c.AddNotice("connected to the daemon"); }},
      {"a long error",
       [&] { c.AddError(std::string(150, 'x') + " and a word or two more after it"); }},
      {"narrower", [&] { c.SetSize(30, 40); }},
      {"a turn that cannot start", [&] { c.Status.BlockingReason = "the model is not set"; }},
      {"moved",
       [&] {
         c.moved = std::make_shared<daemon::SessionMoved>(
             daemon::SessionMoved{{}, "a-host-with-a-long-name", "/w/deep/folder", "t1"});
       }},
      {"its move failed",
       [&] {
         c.movedFailed = true;
         c.movedNote = "the host refused the transfer because its disk is full";
       }},
      {"a longer note", [&] { c.movedNote += ", and it says so at length: " + lines(8); }},
      {"only a move pending",
       [&] {
         c.moved.reset();
         c.movedFailed = false;
         c.movedNote.clear();
         c.movePending =
             std::make_shared<daemon::SessionMovePending>(daemon::SessionMovePending{"t2", "box"});
       }},
      {"the direnv question", [&] { c.direnvAsk = "/w/.envrc"; }},
      {"wider", [&] { c.SetSize(200, 40); }},
      {"editing a queued message", [&] { c.editing.emplace(); }},
      {"the notices cleared",
       [&] {
         // Items is edited directly here and in the steps below, so the layout gets no call that
         // could tell it the notices changed and must notice from the contents.
         c.Notices.Items.clear();
         c.Status.BlockingReason.clear();
       }},
      {"a notice's text changed in place", [&] { c.AddNotice("short"); }},
      {"changed", [&] { c.Notices.Items.back().Message = std::string(500, 'y'); }},
      {"everything gone",
       [&] {
         c.Notices.Items.clear();
         c.movePending.reset();
         c.direnvAsk.clear();
         c.editing.reset();
       }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    // The width is kept at 1 or more before it is passed to the row methods.
    const int w = std::max(c.Width, 1);
    const int header = static_cast<int>(c.noticeRows(w).size()) + 2;
    const int above = static_cast<int>(c.questions.stowedRows(w).size() + c.direnvRows(w).size() +
                                       c.movedRows(w).size() + c.editBanner(w).size());
    const chatLayout l = c.layout();
    // In the first step the header is 2 with nothing above the one-row composer, so the transcript
    // gets 40 - 2 - 1 - 4 = 33 and the composer starts at 2 + 33 + 2 = 37. Two of the four fixed
    // rows lie between transcript and composer, the other two below.
    EXPECT_EQ(l.header, header);
    EXPECT_EQ(l.composerTop, l.header + l.transcript + 2 + above);
    EXPECT_EQ(l.transcript,
              std::max(c.Height - header - (above + l.composerHeight + c.matches()) - 4, 1));
  }
}

}  // namespace
}  // namespace veltra::chat
