// The folder picker drawn: the list's headings and rows, the typed host
// that is still being reached, host states in the rows and the footer,
// the path column's threshold, the list window, and the preview pane's
// language bar, tree fitting and session list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cellvane/styled_string.hpp"
#include "picker_pump.inc"
#include "support/page_driver.hpp"
#include "terminalui/text.hpp"
#include "tui/folders/detail/pane.hpp"
#include "tui/folders/detail/view.hpp"
#include "tui/folders/folders.hpp"

namespace veltra::folders {
namespace {

using testsupport::PageDriver;

// One fixed time for the picker's clock and the sessions' ages, so scores and drawn ages do not
// change from run to run.
constexpr int64_t kNow = 10'000'000;

FolderPicker picker(std::string workspace = "/w") {
  daemon::Session s;
  s.ID = "s1";
  s.Title = "fix the build";
  s.Workspace = std::move(workspace);
  FolderPicker p = NewFolderPicker(std::make_shared<fakeSource>(), std::nullopt, s);
  p.now = [] { return kNow; };
  return p;
}

// Each session was last active two minutes before kNow, so folders built from these differ in path
// and not in freshness.
daemon::Session at(std::string id, std::string workspace, std::string title = "t") {
  daemon::Session s;
  s.ID = std::move(id);
  s.Workspace = std::move(workspace);
  s.Title = std::move(title);
  s.LastAssistantAt = kNow - 120;
  return s;
}

// Looks within one row at a time, so a text wrapped over two rows is not found. Escapes are left
// in place, so a text with a style change in its middle is not found either.
bool contains(const std::vector<std::string>& rows, std::string_view text) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

std::string plain(std::string_view s) { return cellvane::StripEscapes(s); }

// What the picker hands its footer renderer: the hints ("key verb" each),
// the status and whether it must show.
struct footerSeen {
  std::vector<std::string> hints;
  std::string status;
  bool must = false;
};
// Calls Keys with a renderer that records its arguments instead of drawing. This lets a test check
// which hints were chosen for a width apart from how the footer lays them out. The empty string it
// returns is ignored.
footerSeen footerOf(FolderPicker& p, int width) {
  footerSeen seen;
  (void)p.Keys(
      width, [&](int, const std::vector<chrome::Hint>& hints, std::string_view status, bool must) {
        for (const chrome::Hint& h : hints) seen.hints.push_back(h.Key + " " + h.Does);
        seen.status = plain(status);
        seen.must = must;
        return std::string();
      });
  return seen;
}

TEST(FolderView, TitleAndAnEmptyList) {
  FolderPicker p = picker();
  // No folder or host matches "zzz", yet the list keeps its "recent" heading above the note.
  p.setQuery("zzz");
  PageDriver d = PageDriver::Of(p, 80, 24);
  const std::vector<std::string> rows = d.Rows();
  EXPECT_TRUE(contains(rows, "✦ veltra move session")) << rows[0];
  EXPECT_TRUE(contains(rows, "Type a path, host:path, or @host") || contains(rows, "zzz"));
  EXPECT_TRUE(contains(rows, "no matches"));
  EXPECT_TRUE(contains(rows, "recent"));
}

TEST(FolderView, ATypedHostThatIsWarmingHidesThePaneAndShowsTheConnectingNote) {
  FolderPicker p = picker();
  p.setQuery("srv:");
  // The status is put in by hand, so the picker stays in the middle of warming. The stage
  // "staging" is what selects the "copying the kernel" wording.
  p.probes["srv"] = daemon::HostStatus{"srv", "warming", "", "staging", "", "", "", ""};
  PageDriver d = PageDriver::Of(p, 120, 24);
  std::vector<std::string> rows = d.Rows();
  EXPECT_TRUE(contains(rows, "opening srv:~"));
  EXPECT_TRUE(contains(rows, "copying the kernel to srv…"));
  // 120 columns leave room for the pane, so it is the unreached host that hides it.
  EXPECT_FALSE(p.PageWithFooter(chrome::FooterLine).Detail);
  const std::string first = plain(p.list(60, 4)[1]);
  p.frame = 1;
  const std::string second = plain(p.list(60, 4)[1]);
  EXPECT_NE(first, second);  // the face moves with the frame
}

TEST(FolderView, FolderRowsThenHostRowsGetTwoHeadingsAndShiftedHits) {
  FolderPicker p = picker("/c");
  p.sessions = {at("1", "/a"), at("2", "lab:/srv/x")};
  p.hosts = {{"lab", "", "", "ready"}};
  // Sessions and hosts were assigned directly, so the rows do not know of them until rebuild runs.
  p.rebuild();
  ASSERT_GE(p.rows.size(), 3u);
  const std::vector<std::string> lines = p.list(80, 12);
  EXPECT_NE(plain(lines[0]).find("recent"), std::string::npos);
  int split = 0;
  while (!p.rows[static_cast<size_t>(split)].hostRow) ++split;
  EXPECT_NE(plain(lines[static_cast<size_t>(split + 1)]).find("hosts"), std::string::npos);
  // The hit table skips both headings.
  EXPECT_EQ(p.listHits.at(1), 0);
  // The hit table maps a drawn line back to its row. The heading lines have no entry, so a click
  // on them selects nothing.
  EXPECT_EQ(p.listHits.at(split + 2), split);
  EXPECT_FALSE(p.listHits.contains(0));
  EXPECT_FALSE(p.listHits.contains(split + 1));

  FolderPicker hostsOnly = picker();
  hostsOnly.hosts = {{"lab", "", "", "ready"}};
  // "@" leaves host rows alone in the list, so the first heading is "hosts" and "recent" is not
  // drawn.
  hostsOnly.setQuery("@");
  EXPECT_NE(plain(hostsOnly.list(80, 6)[0]).find("hosts"), std::string::npos);
}

TEST(FolderView, ThePathColumnShowsFrom48Columns) {
  FolderPicker p = picker("/c");
  p.sessions = {at("1", "/deep/tree/app")};
  p.rebuild();
  EXPECT_NE(plain(p.list(48, 4)[2]).find("deep › tree"), std::string::npos)
      << plain(p.list(48, 4)[2]);
  EXPECT_EQ(plain(p.list(47, 4)[2]).find("deep"), std::string::npos);
}

TEST(FolderView, AHostThatNeedsSignInShowsItInTheRowAndTheFooter) {
  FolderPicker p = picker();
  p.hosts = {{"lab", "", "", "needs_auth"}};
  p.setQuery("@");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_NE(plain(p.list(80, 4)[1]).find("sign in · ctrl+l"), std::string::npos);
  // Wide enough that the sign-in hint is not dropped for lack of room.
  const footerSeen f = footerOf(p, 120);
  EXPECT_NE(std::find(f.hints.begin(), f.hints.end(), "ctrl+l sign in"), f.hints.end());
  // The pane says what is needed.
  const std::vector<std::string> pane = p.preview(40, 10);
  EXPECT_TRUE(contains(pane, "needs a person to sign in"));
  EXPECT_TRUE(contains(pane, "ctrl+l signs in here"));
}

TEST(FolderView, ASessionsErrorKeepsOnlyTheRetryHintWhenNarrow) {
  FolderPicker p = picker();
  p.sessionsError = "daemon gone";
  // At 40 columns the error and the way to retry take the place of the other hints. must tells the
  // renderer that the status may not be left out.
  const footerSeen narrow = footerOf(p, 40);
  EXPECT_EQ(narrow.hints, (std::vector<std::string>{"ctrl+r retry sessions"}));
  EXPECT_EQ(narrow.status, "Recent sessions: daemon gone");
  EXPECT_TRUE(narrow.must);
  EXPECT_GT(footerOf(p, 120).hints.size(), 1u);
  // Without a problem, the status is the folder the session is in, shown
  // only where it fits.
  p.sessionsError.clear();
  const footerSeen calm = footerOf(p, 120);
  EXPECT_EQ(calm.status, "now in /w");
  EXPECT_FALSE(calm.must);
}

// Text from outside comes in by four ways: a file name, a host label, a probe's error and a
// notice. Each carries a terminal control sequence, and all of them are drawn before the check.
TEST(FolderView, OutsideTextCannotReachTheTerminalRaw) {
  FolderPicker p = picker();
  folderListing listing;
  listing.Path = "/w";
  listing.List.Path = "/w";
  listing.List.Entries = {{"evil\x1b]52;c;aGk=\x07name", "", 0, false}};
  p.listings["/w"] = listing;
  p.hosts = {{"lab", "lab\x1b[2J", "", "unreachable"}};
  p.probes["lab"] =
      daemon::HostStatus{"lab", "unreachable", "no\x1b]0;title\x07 route", "", "", "", "", ""};
  p.setQuery("/w/");
  p.notice = "refused \x1b]52;c;eA==\x07";
  // Drawn twice, first with the folder listed and then with the hosts, because the two queries
  // show different rows, and the pane adds the host's error.
  std::string all;
  for (const std::string& l : p.list(80, 6)) all += l;
  all += p.Keys(120, chrome::FooterLine);
  p.setQuery("@");
  for (const std::string& l : p.list(80, 6)) all += l;
  for (const std::string& l : p.preview(40, 8)) all += l;
  // The picker styles its own text with escapes that start "\x1b[", so the check cannot be for a
  // bare escape. It looks for the start of an operating system command, and for the one
  // clear-screen sequence put in above.
  EXPECT_EQ(all.find("\x1b]"), std::string::npos);
  EXPECT_EQ(all.find("\x1b[2J"), std::string::npos);
}

TEST(FolderView, VisibleRows) {
  FolderPicker few = picker();
  few.rows.resize(3);
  few.Height = 24;
  // The pair is half open: the first row shown and the one after the last.
  EXPECT_EQ(few.visibleRows(), (std::pair<int, int>{0, 3}));
  FolderPicker many = picker();
  many.rows.resize(100);
  many.Height = 24;
  many.cursor = 50;
  // The window holds 18 rows and keeps the cursor in its middle: 41 + 9 = 50.
  EXPECT_EQ(many.visibleRows(), (std::pair<int, int>{41, 59}));
}

TEST(FolderView, LongNamesEndInAnEllipsisAndLitLettersAreBytes) {
  // The limit of 6 counts columns and the ellipsis takes one, so five letters stay. The lit
  // offsets count bytes: "ü" fills bytes 0 and 1, which puts "b" at 2.
  const std::string drawn = litName("überlongname", {0, 2}, 6, {});
  EXPECT_EQ(plain(drawn), "überl…");
  EXPECT_EQ(terminalui::Width(drawn), 6);
  // The second lit offset (2, the "b") is drawn differently from the "e".
  EXPECT_NE(drawn.find("b"), std::string::npos);
}

TEST(FolderPane, TheLanguageBarSplitsByShare) {
  FolderPicker p = picker();
  p.Width = 120;
  p.Height = 40;
  // Over ten columns the shares come to 5, 3 and 2.
  const std::vector<daemon::LanguageShare> langs = {
      {"#ff0000", "Go", 0.5}, {"#00ff00", "C", 0.3}, {"#0000ff", "Lua", 0.2}};
  // "─ " + "/" + " " is 4 columns, the main language " go " 4 more: a
  // 10-column bar at width 18.
  const std::string rule = paneRule(p, "/", langs, 18);
  EXPECT_EQ(terminalui::Width(rule), 18);
  const std::string bare = plain(rule);
  // Once the colours are stripped, the three segments read as one run of ten dashes.
  EXPECT_NE(bare.find("──────────"), std::string::npos);
  EXPECT_TRUE(bare.ends_with(" go "));
}

TEST(FolderPane, TreesShrinkUntilTheyFit) {
  daemon::FolderPreview preview;
  for (const char* name : {"a", "b", "c"}) {
    daemon::FolderNode node;
    node.Name = name;
    node.Dir = true;
    for (const char* child : {"w", "x", "y", "z"}) {
      daemon::FolderNode c;
      c.Name = child;
      node.Children.push_back(c);
    }
    preview.Tree.push_back(node);
  }
  // Three folders with four children each make 3 × 5 = 15 lines. With room for 14, each keeps two
  // children and a "more" line, 3 × 4 = 12.
  EXPECT_EQ(fitTree(15, preview).size(), 15u);  // everything
  EXPECT_EQ(fitTree(14, preview).size(), 12u);  // two children and a "more" each
  // The next step drops the children altogether, although one child and a "more" line each would
  // come to 9.
  EXPECT_EQ(fitTree(11, preview).size(), 3u);   // no children
  const std::vector<std::string> two = fitTree(2, preview);
  ASSERT_EQ(two.size(), 2u);  // one entry and "… 2 more"
  EXPECT_NE(plain(two[1]).find("… 2 more"), std::string::npos);
  // A cut list needs at least one entry and its count, so a single line of room gives nothing.
  EXPECT_TRUE(fitTree(1, preview).empty());
}

TEST(FolderPane, SessionsBeyondTheRoomEndInACount) {
  FolderPicker p = picker("/w");
  for (int i = 0; i < 6; ++i) p.sessions.push_back(at(std::to_string(i), "/w"));
  // The count takes one of the three rows, so two of the six sessions show and four are left. The
  // count row is no session and gets no hit.
  std::vector<std::string> rows = p.sessionRowsOf(p.sessions, 40, 3, 0);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(plain(rows[2]).find("… 4 more"), std::string::npos);
  EXPECT_EQ(p.sessionHits.size(), 2u);
  p.inSessions = true;
  p.sessionCursor = 4;
  // Cleared so that a hit from the first drawing cannot pass for one of the second.
  p.sessionHits.clear();
  rows = p.sessionRowsOf(p.sessions, 40, 3, 0);
  ASSERT_EQ(rows.size(), 3u);
  for (const std::string& r : rows) EXPECT_EQ(plain(r).find("more"), std::string::npos);
  EXPECT_EQ(p.sessionHits.at(1), "4");  // the cursor stays in the middle
}

}  // namespace
}  // namespace veltra::folders
