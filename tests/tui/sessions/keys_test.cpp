/*
 * Drives the session viewer with keys and mouse clicks through the page driver, then checks the
 * messages it sends and the state it is left in. Each test builds a viewer on a fixed clock with
 * its list already set, sends input, and takes the queued messages, from which one type is picked
 * out. Nothing answers those messages here, so a test that needs a change to be finished resets
 * the viewer's flag itself. The last tests read the footer from the drawn page.
 */
#include <gtest/gtest.h>

#include "support/page_driver.hpp"
#include "tui/sessions/viewer.hpp"

namespace veltra::sessions {
namespace {

using testsupport::PageDriver;

// This moment lies 12,800 seconds into a UTC day, so the default age of 60 seconds still falls on
// the same day. The "today" count relies on that.
constexpr int64_t nowSecs = 2'000'000'000;

// The title, ETag and revision are all built from the id, so a message that carries the wrong
// session's data shows up in a comparison. The id is copied, not moved, because it is used four
// times.
daemon::Session listed(std::string id, int64_t ago = 60) {
  daemon::Session s;
  s.ID = id;
  s.Title = "title " + id;
  s.LastAssistantAt = nowSecs - ago;
  s.ETag = "etag-" + id;
  s.FamilyRevision = "rev-" + id;
  return s;
}

// A viewer on a fixed clock whose list is already shown.
SessionViewer shown(std::vector<daemon::Session> list, bool archive = false) {
  SessionViewer v = NewSessionViewer("/w");
  // The clock and the view have to be in place before the list is set and built, since the rows
  // are arranged from both.
  v.now = [] { return std::chrono::system_clock::from_time_t(nowSecs); };
  v.ArchiveView = archive;
  v.SetSessions(std::move(list), nullptr);
  v.ensure();
  return v;
}

// Picks the messages of one type, in the order they were sent. Callers pass it the result of
// TakeMessages, which empties the queue, so messages of other types from the same keys are gone
// afterwards.
template <typename T>
std::vector<T> only(const std::vector<terminalui::Msg>& msgs) {
  std::vector<T> out;
  for (const auto& m : msgs)
    if (const T* t = m.As<T>()) out.push_back(*t);
  return out;
}

TEST(ViewerKeys, PinSendsOneChangeWithTheSessionsETag) {
  std::vector<daemon::Session> list = {listed("a"), listed("b")};
  list[1].Pinned = true;
  SessionViewer v = shown(list);
  PageDriver d = PageDriver::Of(v, 100, 30);
  v.focus("a");
  d.Key("ctrl+s");
  // A second press before the workspace answers does nothing.
  d.Key("ctrl+s");
  auto sent = only<SessionPreferenceMsg>(d.TakeMessages());
  ASSERT_EQ(sent.size(), 1u);
  // The change carries the session id, the property, the ETag the list was read with, and the new
  // value.
  EXPECT_EQ(sent[0], (SessionPreferenceMsg{"a", "pinned", "etag-a", true}));

  // Stands in for the workspace's answer. While Saving is set, a further press is ignored, and the
  // next check would find nothing sent.
  v.Saving = false;
  v.focus("b");
  d.Key("ctrl+s");
  sent = only<SessionPreferenceMsg>(d.TakeMessages());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].Value);  // unpin

  // Refused on an action row.
  v.Saving = false;
  // "new" is an action and not a session, so there is nothing to pin or archive. Saving was
  // cleared first so that the refusal can come from the row alone.
  v.focus("new");
  d.Key("ctrl+s").Key("ctrl+a");
  EXPECT_TRUE(only<SessionPreferenceMsg>(d.TakeMessages()).empty());
}

TEST(ViewerKeys, ArchiveViewRestoresButDoesNotPin) {
  std::vector<daemon::Session> list = {listed("x")};
  list[0].Archived = true;
  SessionViewer v = shown(list, true);
  PageDriver d = PageDriver::Of(v, 100, 30);
  // An archived session cannot be pinned from this view, so nothing is sent. ctrl+a works in the
  // opposite direction here and sends archived as false.
  d.Key("ctrl+s");
  EXPECT_TRUE(only<SessionPreferenceMsg>(d.TakeMessages()).empty());
  d.Key("ctrl+a");
  auto sent = only<SessionPreferenceMsg>(d.TakeMessages());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (SessionPreferenceMsg{"x", "archived", "etag-x", false}));
}

// Two archived sessions, with "x" listed above "y". The delete tests rely on that order: the
// highlight starts on "x", and one "down" reaches "y".
std::vector<daemon::Session> archivedList() {
  std::vector<daemon::Session> list = {listed("x"), listed("y")};
  for (auto& s : list) s.Archived = true;
  return list;
}

TEST(ViewerKeys, DeleteAsksThenSendsTheTargetsCondition) {
  SessionViewer v = shown(archivedList(), true);
  PageDriver d = PageDriver::Of(v, 100, 30);
  d.Key("down").Key("ctrl+d");
  ASSERT_TRUE(v.confirm.Asking());
  EXPECT_EQ(v.confirm.Prompt,
            "This permanently deletes the session, its child sessions, and their history. "
            "Delete?");
  // The delete must wait for the confirmation. Asking alone sends nothing.
  EXPECT_TRUE(only<SessionDeleteMsg>(d.TakeMessages()).empty());
  d.Key("enter");
  auto sent = only<SessionDeleteMsg>(d.TakeMessages());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ID, "y");
  // Both the ETag and the family revision go along as a condition, because the delete also covers
  // child sessions, and both must belong to "y", the highlighted session.
  EXPECT_EQ(sent[0].Condition.ETag, "etag-y");
  EXPECT_EQ(sent[0].Condition.FamilyRevision, "rev-y");
  EXPECT_FALSE(v.confirm.Asking());
}

TEST(ViewerKeys, DeleteIsDroppedWhenANewListMovedTheHighlight) {
  SessionViewer v = shown(archivedList(), true);
  PageDriver d = PageDriver::Of(v, 100, 30);
  d.Key("down").Key("ctrl+x");  // asks about "y"
  // The prompt remembers the id it asked about. Enter compares it with the current highlight, so a
  // list that changes in between cannot turn the answer into a delete of another session.
  ASSERT_EQ(v.confirm.Target, "y");
  // "y" leaves the list while the prompt is open: the highlight moves to
  // "x", which the prompt never asked about.
  std::vector<daemon::Session> rest = {archivedList()[0]};
  v.SetSessions(rest, nullptr);
  ASSERT_EQ(v.Highlighted()->ID, "x");
  d.Key("enter");
  // The prompt closes without sending anything. The user has to ask again for the session that is
  // highlighted now.
  EXPECT_TRUE(only<SessionDeleteMsg>(d.TakeMessages()).empty());
  EXPECT_FALSE(v.confirm.Asking());
}

// ctrl+d deletes in the archive view. Here it leaves the viewer and must not open the delete
// prompt.
TEST(ViewerKeys, CtrlDInTheMainViewCancels) {
  SessionViewer v = shown({listed("a")});
  PageDriver d = PageDriver::Of(v, 100, 30);
  d.Key("ctrl+d");
  EXPECT_EQ(only<terminalclient::PickerCancelMsg>(d.TakeMessages()).size(), 1u);
  EXPECT_FALSE(v.confirm.Asking());
}

TEST(ViewerKeys, TypedTokenBecomesAChipAndBackspaceRemovesIt) {
  SessionViewer v = shown({listed("a")});
  PageDriver d = PageDriver::Of(v, 100, 30);
  // The trailing blank completes the token. It then leaves the search text and becomes a filter,
  // shown between the two default chips.
  d.Type("is:pinned ");
  EXPECT_EQ(v.SearchText(), "");
  EXPECT_EQ(v.typed.Pinned, std::optional<bool>(true));
  EXPECT_EQ(v.typedOrder, std::vector<int>{1});
  // The default filter stays in force beside the typed chip.
  EXPECT_EQ(v.Filter, (std::vector<daemon::FilterChip>{
                          {"-is:worktree", false}, {"is:pinned", true}, {"-is:empty", false}}));
  EXPECT_EQ(d.Row(3), " [-is:worktree]  [is:pinned]  [-is:empty]");
  // With the search text empty, backspace takes back the last typed chip. The default chips are
  // not typed, so they remain.
  d.Key("backspace");
  EXPECT_FALSE(v.typed.Pinned.has_value());
  EXPECT_TRUE(v.typedOrder.empty());
  EXPECT_EQ(v.Filter,
            (std::vector<daemon::FilterChip>{{"-is:worktree", false}, {"-is:empty", false}}));
}

TEST(ViewerKeys, TypingNarrowsAndANewListIsSearchedWhole) {
  // A keystroke that lengthens the search looks only at the last matches;
  // a list that arrives between keystrokes is searched whole, with the
  // rows taking its titles, and a shorter search widens again.
  std::vector<daemon::Session> list = {listed("a"), listed("b"), listed("c")};
  list[0].Title = "deploy billing";
  list[1].Title = "review search";
  list[2].Title = "deploy search";
  SessionViewer v = shown(list);
  PageDriver d = PageDriver::Of(v, 100, 30);
  // Action rows are skipped, so the comparisons see just the sessions, each with the title its row
  // now shows.
  const auto rows = [&v] {
    std::vector<std::string> out;
    for (const auto& item : v.Filtered)
      if (v.sectionOf(item.ID) != ActionSection) out.push_back(item.ID + ": " + item.Label);
    return out;
  };
  d.Type("dep");
  EXPECT_EQ(rows(), (std::vector<std::string>{"a: deploy billing", "c: deploy search"}));
  list[1].Title = "deploy review";
  list[2].Title = "depot search";
  // No key follows this call, so the new list has to be searched as it arrives. "b" now matches
  // "dep" although it was not among the earlier matches, and "c" takes its new title.
  v.SetSessions(list, nullptr);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"a: deploy billing", "b: deploy review", "c: depot search"}));
  d.Type("l");
  EXPECT_EQ(rows(), (std::vector<std::string>{"a: deploy billing", "b: deploy review"}));
  // The search is now "depl r", two words that must both match, and "deploy billing" has no "r".
  // Three backspaces lead back to "dep", where all three sessions match again.
  d.Type(" r");
  EXPECT_EQ(rows(), (std::vector<std::string>{"b: deploy review"}));
  d.Key("backspace");
  d.Key("backspace");
  d.Key("backspace");
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"a: deploy billing", "b: deploy review", "c: depot search"}));
}

TEST(ViewerKeys, FolderShortcutsOnlyOnAnEmptySearchLine) {
  SessionViewer v = shown({listed("a")});
  PageDriver d = PageDriver::Of(v, 100, 30);
  // On an empty line "~" asks for folders and is not entered as text. After "x" the line is no
  // longer empty, so "/" is ordinary text.
  d.Type("~");
  auto sent = only<SessionFoldersMsg>(d.TakeMessages());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Query, "~");
  EXPECT_EQ(v.SearchText(), "");
  d.Type("x/");
  EXPECT_TRUE(only<SessionFoldersMsg>(d.TakeMessages()).empty());
  EXPECT_EQ(v.SearchText(), "x/");
}

TEST(ViewerKeys, TabSwitchesBetweenTopRowsAndDatedRows) {
  std::vector<daemon::Session> list = {listed("p"), listed("a")};
  list[0].Pinned = true;
  SessionViewer v = shown(list);
  PageDriver d = PageDriver::Of(v, 100, 30);
  v.focus("new");
  d.Key("tab");
  // The first tab goes from the top rows to the dated ones. The second returns to the pinned
  // session, not to the "new" row where the test started.
  EXPECT_EQ(v.Highlighted()->ID, "a");
  d.Key("tab");
  EXPECT_EQ(v.Highlighted()->ID, "p");
}

TEST(ViewerKeys, FilterMenuTogglesAToken) {
  SessionViewer v = shown({listed("a")});
  PageDriver d = PageDriver::Of(v, 100, 30);
  d.Key("ctrl+t");
  ASSERT_TRUE(v.filterMenu);
  // The menu opens on its first entry, so two downs reach the third.
  d.Key("down").Key("down").Key("enter");  // "is:pinned"
  EXPECT_FALSE(v.filterMenu);
  EXPECT_EQ(v.typed.Pinned, std::optional<bool>(true));
  // Wrapping upwards from the first entry lands on the last.
  d.Key("ctrl+t").Key("up");
  // The menu has ten entries and opens on the first again, so "up" wraps to index 9.
  EXPECT_EQ(v.suggestIdx, 9);
}

TEST(ViewerMouse, DoubleClickWithinHalfASecondOpens) {
  SessionViewer v = shown({listed("a"), listed("b")});
  TimePoint t = std::chrono::system_clock::from_time_t(nowSecs);
  // The lambda holds a reference to t, so adding to t moves the viewer's clock between clicks.
  v.now = [&t] { return t; };
  PageDriver d = PageDriver::Of(v, 100, 30);
  (void)d.Rows();  // draws, so the list's area and rows are known
  // The clicks need a screen position, so the line of "b" is looked up in the rows just drawn and
  // added to the top of the list's area.
  int line = -1;
  for (size_t i = 0; i < v.visibleRows.size(); ++i)
    if (v.visibleRows[i].id == "b") line = static_cast<int>(i);
  ASSERT_GE(line, 0);
  cellvane::MouseClickEvent click;
  click.Button = cellvane::MouseLeft;
  click.X = v.listBounds.Min.X + 2;
  click.Y = v.listBounds.Min.Y + line;
  auto opened = [&] { return only<terminalclient::PickerSelectMsg>(d.TakeMessages()); };

  d.Send(click);
  EXPECT_EQ(v.Highlighted()->ID, "b");
  // 501 ms is one too many, so the second click counts as a first one. The third follows it by
  // exactly 500 ms, which still opens the session.
  t += std::chrono::milliseconds(501);
  d.Send(click);  // too late: starts a new double click
  EXPECT_TRUE(opened().empty());
  t += std::chrono::milliseconds(500);
  d.Send(click);
  auto sel = opened();
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].ID, "b");

  // A key between the clicks cancels the double click.
  d.Send(click);
  d.Key("right");
  d.Send(click);
  EXPECT_TRUE(opened().empty());
}

// The singular is used for one session. The three recent ones are 60 seconds old and count as
// today's.
TEST(ViewerFooter, CountsWithToday) {
  struct Case {
    std::vector<daemon::Session> list;
    std::string want;
  } cases[] = {
      {{}, "0 sessions"},
      {{listed("a", 86400 * 30)}, "1 session"},
      {{listed("a"), listed("b"), listed("c")}, "3 sessions · 3 today"},
  };
  for (auto& c : cases) {
    SessionViewer v = shown(c.list);
    PageDriver d = PageDriver::Of(v, 160, 30);
    // Rows are numbered from 0, so 29 is the bottom row of a page 30 high.
    std::string footer = d.Row(29);
    EXPECT_NE(footer.find(c.want), std::string::npos) << footer;
  }
}

TEST(ViewerFooter, NoticeShowsInsteadOfCounts) {
  SessionViewer v = shown({listed("a")});
  v.notice = "Could not pin the session: boom";
  PageDriver d = PageDriver::Of(v, 160, 30);
  std::string all;
  // The whole page is searched, so the count must be absent everywhere and not just from the row
  // with the notice.
  for (const auto& r : d.Rows()) all += r + "\n";
  EXPECT_NE(all.find("Could not pin the session: boom"), std::string::npos);
  EXPECT_EQ(all.find("1 session"), std::string::npos);
}

}  // namespace
}  // namespace veltra::sessions
