// The context inspector at model level: the request facts and their texts,
// the section list with its tags, details and footer count, the list area's
// room rules, and the section reader's pages, scrolling and stale results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellvane/key.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/contextpage/context_page.hpp"

namespace veltra::contextpage {
namespace {

// Drives the context inspector's model without a daemon: messages go into Update, and the result
// is read from its fields or from rendered rows with the styling stripped. Key presses return
// commands that the tests mostly check for presence and don't run, so a test has to deliver each
// snapshot or page itself. Every such result carries a generation number, and the model takes it
// only while that number is current. The tests therefore read page.Generation at the moment that
// matters: now for a live answer, or saved beforehand for a stale one.
std::string plain(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += terminalui::Strip(r) + "\n";
  return out;
}

// Special keys go by code, while ctrl+r is a plain 'r' with the modifier set. A name not in the
// table makes at() throw, so a misspelt key can't pass as a press that did nothing.
cellvane::KeyPressEvent key(std::string_view name) {
  cellvane::KeyPressEvent k;
  static const std::map<std::string_view, int32_t> codes = {
      {"enter", cellvane::KeyEnter},   {"esc", cellvane::KeyEscape}, {"left", cellvane::KeyLeft},
      {"right", cellvane::KeyRight},   {"up", cellvane::KeyUp},      {"down", cellvane::KeyDown},
      {"pgdown", cellvane::KeyPgDown}, {"pgup", cellvane::KeyPgUp}};
  if (name == "ctrl+r") {
    k.Code = 'r';
    k.Mod = cellvane::ModCtrl;
  } else {
    k.Code = codes.at(name);
  }
  return k;
}

// Only the id and the page count vary. The fixed source and byte count come back in the reader's
// header as "history" and "12,345 bytes", so changing them here breaks that test.
daemon::ContextSection section(std::string id, int64_t pages) {
  daemon::ContextSection s;
  s.ID = id;
  s.Label = "Section " + id;
  s.Kind = "messages";
  s.Source = "history";
  s.ItemCount = 12;
  s.ByteCount = 12345;
  s.Pages = pages;
  return s;
}

// The two token figures differ on purpose: 200000 must appear as the configured window and 150000
// as the point where compaction starts, so a mix-up of the two would show.
daemon::ContextSnapshot ready(std::vector<daemon::ContextSection> sections) {
  daemon::ContextSnapshot s;
  s.SnapshotID = "snap-1";
  s.State = "ready";
  s.Provider = "prov";
  s.Model = "m1";
  s.Protocol = "chat";
  s.ContextWindowTokens = 200000;
  s.Compaction.Status = "not_needed";
  s.Compaction.TriggerTokens = 150000;
  s.Sections = std::move(sections);
  return s;
}

// The null connection is enough because load() hands the model its snapshot directly; only a read
// command that is actually run notices that the connection is missing.
struct Inspector : ::testing::Test {
  ContextInspectorModel page = NewContextInspectorModel(nullptr, "s1");
  void SetUp() override { page.SetSize(120, 40); }
  // Stamps the snapshot with the current generation, without which the model would drop it as an
  // old answer.
  void load(daemon::ContextSnapshot snap) {
    (void)page.Update(terminalui::Msg(contextSnapshotLoadedMsg{snap, {}, page.Generation}));
  }
  std::string screen() {
    return terminalui::Strip(page.Page().Render(120, 40, chrome::pageTheme()));
  }
  // Returns the command without running it. An empty one means the key started no work, which is
  // what the EXPECT_FALSE(press(...)) checks rely on.
  terminalui::Cmd press(std::string_view name) { return page.Update(terminalui::Msg(key(name))); }
};

TEST_F(Inspector, APendingSnapshotSaysSoAndListsNothing) {
  daemon::ContextSnapshot s;
  s.State = "pending";
  s.Reason = "the session is running";
  load(s);
  const std::string facts = plain(page.requestFacts(80));
  EXPECT_NE(facts.find("not prepared for this running session yet. the session is running"),
            std::string::npos)
      << facts;
  // The other facts stay out until the snapshot is ready, so not even an empty model row may
  // appear.
  EXPECT_EQ(facts.find("model"), std::string::npos);
  const std::string shown = screen();
  EXPECT_NE(shown.find("sections appear once a request is prepared"), std::string::npos) << shown;
  EXPECT_NE(shown.find("0 sections"), std::string::npos) << shown;
}

TEST_F(Inspector, TheRequestFactsOfAReadySnapshot) {
  daemon::ContextSnapshot s = ready({});
  s.Compaction.ProviderInputTokens = 98765;
  // One cached token, to get the singular "1 cached token" next to the plural input count.
  s.Compaction.ProviderCachedInputTokens = 1;
  daemon::Size size;
  size.Tokens = 1234567;
  // The flag picks the wording: true reads "counted by the provider", false "from the provider's
  // reported usage".
  size.Measured = daemon::MeasuredSize{1200000, true};
  // The factor is in thousandths, so 1234 shows as ×1.23. The false flag makes the correction
  // provisional, and then the number of reports is named too.
  size.Estimated = daemon::EstimatedSize{1300000, daemon::SizeCorrection{1234, false, 3}};
  s.Compaction.Size = size;
  load(s);
  const std::string facts = plain(page.requestFacts(100));
  for (std::string_view want : {
           "prov · m1 · chat",
           "200,000 tokens (configured)",
           "none · not needed",
           "compacts at 150,000 tokens",
           "1,234,567 tokens",
           "1,200,000 tokens counted by the provider",
           "1,300,000 tokens estimated · provisional correction ×1.23 after 3 reports",
           "98,765 tokens from provider · 1 cached token",
       }) {
    EXPECT_NE(facts.find(want), std::string::npos) << want << "\n" << facts;
  }
}

TEST(ContextTexts, SizesCorrectionsAndCounts) {
  EXPECT_EQ(correctionText({1000, true, 0}), "corrected ×1.00 from reported usage");
  // The factor is cut to two places, not rounded: 987 gives ×0.98, where rounding would give
  // ×0.99.
  EXPECT_EQ(correctionText({987, false, 1}), "provisional correction ×0.98 after 1 report");
  EXPECT_EQ(countedIn(1, "page"), "1 page");
  EXPECT_EQ(countedIn(0, "page"), "0 pages");
  // The plural "s" goes on the end of the whole phrase, so a unit of two words works as well.
  EXPECT_EQ(countedIn(1234567, "measured byte"), "1,234,567 measured bytes");
  EXPECT_EQ(countedIn(-4500, "token"), "-4,500 tokens");

  daemon::Size measured;
  measured.Tokens = 1200;
  measured.Measured = daemon::MeasuredSize{1200, false};
  using Facts = std::vector<std::pair<std::string, std::string>>;
  // The measured count equals the total here, and one row carries both the number and where it
  // came from.
  EXPECT_EQ(sizeFacts(measured),
            (Facts{{"size", "1,200 tokens from the provider's reported usage"}}));
  daemon::Size neither;
  neither.Tokens = 7;
  EXPECT_EQ(sizeFacts(neither), (Facts{{"size", "7 tokens"}}));
  daemon::Size estimated;
  estimated.Estimated = daemon::EstimatedSize{40, std::nullopt};
  // With only an estimate set, the estimate itself becomes the size row, and no correction text
  // follows it.
  EXPECT_EQ(sizeFacts(estimated), (Facts{{"size", "40 tokens estimated"}}));
}

TEST_F(Inspector, ASectionWithoutPagesCannotBeRead) {
  load(ready({section("empty", 0)}));
  const std::string shown = screen();
  EXPECT_NE(shown.find("no content"), std::string::npos) << shown;
  EXPECT_NE(shown.find("content unavailable"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 section"), std::string::npos) << shown;
  // Enter must neither start a read nor open the reader, since there is no page 0 to ask for.
  EXPECT_FALSE(press("enter"));
  EXPECT_FALSE(page.Detail);
}

TEST_F(Inspector, FactsShowOnlyWhereThereIsRoom) {
  load(ready({section("a", 2)}));
  // The heights below are built from the measured number of fact rows, so adding a fact doesn't
  // break the test. With n = 6 the facts would need 10 rows and the note 14; at 9 the list stands
  // alone, and at 13 the note is still left out.
  const int n = static_cast<int>(page.requestFacts(78).size());
  ASSERT_GT(n, 0);
  struct Case {
    int height;
    bool facts, note;
  } cases[] = {
      {n + 3, false, false}, {n + 4, true, false}, {n + 7, true, false}, {n + 8, true, true}};
  (void)page.Page();  // frames the page, with a fresh row picker
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const std::vector<std::string> rows = page.listArea(80, c.height);
    // Clicks land on the section row: the picker counts the rows above it.
    int first = 0;
    // The bound ends the scan if the row is missing; the last check of the loop then fails and
    // prints the text.
    while (first < c.height &&
           rows[static_cast<size_t>(first)].find("Section a") == std::string::npos) {
      ++first;
    }
    ASSERT_TRUE(page.pick);
    // The offset changes with the facts and the note above the list. If it lagged behind, a click
    // would pick the wrong row.
    EXPECT_EQ(page.pick->Offset, first);
    // The area fills its height exactly in each case, whether or not the optional parts are shown.
    EXPECT_EQ(static_cast<int>(rows.size()), c.height);
    const std::string text = plain(rows);
    EXPECT_EQ(text.find("200,000 tokens") != std::string::npos, c.facts) << text;
    EXPECT_EQ(text.find("read-only") != std::string::npos, c.note) << text;
    EXPECT_NE(text.find("Section a"), std::string::npos) << text;
  }
}

TEST_F(Inspector, AFailedReadShowsItsErrorAndAnEmptyList) {
  contextSnapshotLoadedMsg msg;
  msg.Err = New("the daemon lacks the context capability");
  // An error is subject to the generation check too, so it needs the current number to be shown.
  msg.Gen = page.Generation;
  (void)page.Update(terminalui::Msg(msg));
  const std::string shown = screen();
  EXPECT_NE(shown.find("the daemon lacks the context capability"), std::string::npos) << shown;
  EXPECT_NE(shown.find("no prepared request to inspect"), std::string::npos) << shown;
  // Without a connection both reads fail so.
  const terminalui::Msg loaded = page.loadSnapshotCmd()();
  // As gives a null pointer for another message type, so this has to hold before the next line
  // dereferences it.
  ASSERT_TRUE(loaded.As<contextSnapshotLoadedMsg>());
  EXPECT_EQ(loaded.As<contextSnapshotLoadedMsg>()->Err.Message(), "daemon connection unavailable");
}

TEST_F(Inspector, TheReaderPagesThroughASection) {
  load(ready({section("a", 3)}));
  ASSERT_TRUE(press("enter"));
  ASSERT_TRUE(page.Detail);
  // Read after enter, so that the page below arrives under the generation the open reader is
  // waiting for.
  const int64_t opened = page.Generation;
  // The first page arrives; its "omitted" text stands above the content.
  daemon::ContextPage first;
  first.Section = "a";
  first.Page = 0;
  first.Pages = 3;
  first.Omitted = "2 tool results";
  for (int i = 0; i < 60; ++i) first.Content += "row " + std::to_string(i) + "\n";
  // Drops the last newline to leave exactly 60 lines; the scroll limits below are counted from
  // that.
  first.Content.pop_back();
  (void)page.Update(terminalui::Msg(contextPageLoadedMsg{{}, first, "a", 0, opened}));
  // Drawing comes before scrolling because pgdown moves by the visible line count, which depends
  // on the height drawn.
  std::vector<std::string> rows = page.readerRows(80, 20);
  ASSERT_GE(rows.size(), 3u);
  // Pages count from 0 in the data and from 1 on screen.
  EXPECT_EQ(terminalui::Strip(rows[0]), "history · page 1/3 · 12,345 bytes");
  EXPECT_EQ(terminalui::Strip(rows[1]), "omitted: 2 tool results");
  EXPECT_EQ(terminalui::Strip(rows[3]), "  row 0");
  // 20 rows less the header, the omitted line and the row before the content leave 17.
  EXPECT_EQ(page.Detail->visible, 17);

  // pgdown moves by the lines that fit and stops with the last line at the
  // bottom.
  (void)press("pgdown");
  EXPECT_EQ(page.Detail->Scroll, 17);
  for (int i = 0; i < 5; ++i) (void)press("pgdown");
  // The steps go 17, 34, then 51, which is held at 43 so that the last line sits on the bottom
  // row.
  EXPECT_EQ(page.Detail->Scroll, 60 - 17);
  rows = page.readerRows(80, 20);
  EXPECT_EQ(terminalui::Strip(rows.back()), "  row 59");
  (void)press("up");
  EXPECT_EQ(page.Detail->Scroll, 60 - 18);

  // "left" on the first page starts nothing; "right" turns the page.
  EXPECT_FALSE(press("left"));
  EXPECT_TRUE(press("right"));
  EXPECT_EQ(page.Detail->Page, 1);
  EXPECT_EQ(page.Detail->Scroll, 0);
  // Page 1 hasn't arrived yet, but the reader can already turn on; the number of pages doesn't
  // depend on a loaded page.
  EXPECT_TRUE(press("right"));
  EXPECT_EQ(page.Detail->Page, 2);
  EXPECT_FALSE(press("right")) << "turned past the last page";
  // A result for page 1, overtaken by the turn to page 2, is ignored.
  daemon::ContextPage second = first;
  second.Page = 1;
  (void)page.Update(terminalui::Msg(contextPageLoadedMsg{{}, second, "a", 1, page.Generation}));
  // The generation and section both match, so it is the page number that gives this result away as
  // overtaken.
  EXPECT_FALSE(page.Detail->Value);
  // A failure of the page asked for shows in place of the content.
  (void)page.Update(terminalui::Msg(
      contextPageLoadedMsg{New("page gone"), std::nullopt, "a", 2, page.Generation}));
  rows = page.readerRows(80, 20);
  // The error takes row 1, directly under the header, because a failed page has no omitted line.
  EXPECT_EQ(terminalui::Strip(rows[1]), "page gone");

  // esc closes the reader; a page still on its way is ignored.
  const int64_t reading = page.Generation;
  EXPECT_FALSE(press("esc"));
  EXPECT_FALSE(page.Detail);
  (void)page.Update(terminalui::Msg(contextPageLoadedMsg{{}, first, "a", 2, reading}));
  EXPECT_FALSE(page.Detail);
  // esc on the list leaves the page.
  const terminalui::Cmd leave = press("esc");
  ASSERT_TRUE(leave);
  EXPECT_TRUE(leave().Is<ContextDoneMsg>());
}

TEST_F(Inspector, RefreshDropsTheSnapshotAndIgnoresTheOldAnswer) {
  load(ready({section("a", 1)}));
  // load() would stamp the new generation, so the old one is kept here and the late message is
  // built by hand.
  const int64_t before = page.Generation;
  EXPECT_TRUE(press("ctrl+r"));
  EXPECT_TRUE(page.Loading);
  EXPECT_FALSE(page.Snapshot);
  EXPECT_NE(screen().find("loading prepared request snapshot…"), std::string::npos);
  (void)page.Update(terminalui::Msg(contextSnapshotLoadedMsg{ready({}), {}, before}));
  EXPECT_FALSE(page.Snapshot);
  // Still loading: the old answer must not end the wait for the new one.
  EXPECT_TRUE(page.Loading);
}

TEST(ContextContent, WrapsAtBlanksAndHyphensAndDropsEscapes) {
  // Both rows are exactly 11 wide. The hyphen stays at the end of its row, while a blank at a
  // break is dropped.
  EXPECT_EQ(wrapContextContent("alpha beta-gamma delta", 11),
            (std::vector<std::string>{"alpha beta-", "gamma delta"}));
  // A word with no place to break is cut at the width, and the rest goes on in the next row.
  EXPECT_EQ(wrapContextContent("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(wrapContextContent("one\ntwo", 20), (std::vector<std::string>{"one", "two"}));
  // A clipboard sequence ended by BEL and a clear-screen sequence both vanish whole, payload
  // included, so content can't act on the terminal that shows it.
  EXPECT_EQ(wrapContextContent("x\x1b]52;c;aGk=\x07y\x1b[2J", 20),
            (std::vector<std::string>{"xy"}));
}

}  // namespace
}  // namespace veltra::contextpage
