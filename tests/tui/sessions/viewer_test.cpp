/*
 * Tests how the session viewer turns a list of sessions into rows, cell texts and a scrolled
 * window. SetSessions takes the list, ensure builds the filtered rows with their groups and
 * section counts, and measuring or drawing lays part of them out as visible rows; the tests look
 * at these fields directly. A field set by hand needs a matching call before its effect shows,
 * such as measuring again after the cursor moves. Times come from a replaceable clock, and the
 * calendar tests also fix the time zone, so results do not depend on the machine.
 */
#include "tui/sessions/viewer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/env_guard.hpp"
#include "terminalui/text.hpp"

namespace veltra::sessions {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A zone with daylight-saving time (it began on 8 March 2026), so that the
// day boundaries are tested across a change.
class ViewerZone : public ::testing::Test {
 protected:
  // The rule puts standard time five hours behind UTC and starts summer time on the second Sunday
  // of March (M3.2.0), which is the 8th in 2026. The C library has to be told of a changed TZ
  // through tzset before local times are worked out.
  void SetUp() override {
    env.Set("TZ", "EST5EDT,M3.2.0,M11.1.0");
    tzset();
  }

  static TimePoint local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime work out whether summer time applies; a fixed value would shift dates on one
    // side of the change by an hour.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }
  static int64_t secs(TimePoint t) {
    return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
  }

  // Declared before env, so the zone is read again after env restored TZ.
  struct ZoneReset {
    ~ZoneReset() { tzset(); }
  } reset;
  testsupport::EnvGuard env;
};

daemon::Session listed(std::string id, std::optional<int64_t> at = std::nullopt) {
  daemon::Session s;
  s.ID = std::move(id);
  s.Title = "title " + s.ID;
  s.LastAssistantAt = at;
  return s;
}

std::vector<std::string> rowIDs(const SessionViewer& v) {
  std::vector<std::string> ids;
  for (const auto& item : v.Filtered) ids.push_back(item.ID);
  return ids;
}

// With now on 10 March, the week section starts at midnight on the 4th, six calendar days before
// today's midnight, and both boundaries belong to the later section.
TEST_F(ViewerZone, DateSectionsFollowLocalCalendarDays) {
  TimePoint now = local(2026, 3, 10, 12, 0, 0);
  struct Case {
    const char* name;
    std::optional<TimePoint> at;
    int want;
  } cases[] = {
      {"midnight today", local(2026, 3, 10, 0, 0, 0), TodaySection},
      {"just before midnight", local(2026, 3, 9, 23, 59, 59), ThisWeekSection},
      {"midnight six days before", local(2026, 3, 4, 0, 0, 0), ThisWeekSection},
      {"a second before that", local(2026, 3, 3, 23, 59, 59), EarlierSection},
      // Six times 24 hours before midnight lands at 23:00 on the 3rd, an
      // hour early, because the clocks went forward in between.
      {"across the change", local(2026, 3, 3, 23, 30, 0), EarlierSection},
      {"no activity", std::nullopt, EarlierSection},
  };
  const dateBounds bounds = dateBoundsAt(now);
  for (const auto& c : cases) {
    daemon::Session s = listed("s", c.at ? std::optional(secs(*c.at)) : std::nullopt);
    EXPECT_EQ(dateSection(s, bounds), c.want) << c.name;
  }
}

// The footer's today count is kept between frames and counted again once
// local midnight has passed, without a new list.
TEST_F(ViewerZone, TodayCountTurnsOverAtLocalMidnight) {
  TimePoint now = local(2026, 3, 10, 23, 30, 0);
  SessionViewer v = NewSessionViewer("/w");
  v.now = [&now] { return now; };
  v.SetSessions(std::vector<daemon::Session>{listed("a", secs(local(2026, 3, 10, 23, 0, 0))),
                                             listed("b", secs(local(2026, 3, 9, 12, 0, 0)))},
                nullptr);
  v.ensure();
  auto count = [&v, &now] { return terminalui::Strip(v.counts(now)); };
  EXPECT_EQ(count(), "2 sessions · 1 today");
  now = local(2026, 3, 10, 23, 59, 59);
  EXPECT_EQ(count(), "2 sessions · 1 today");
  // Session a, at 23:00 on the 10th, is now yesterday's, and a count of zero drops the whole part
  // after the dot.
  now = local(2026, 3, 11, 0, 0, 1);
  EXPECT_EQ(count(), "2 sessions");
}

// Units round down: 13 days 23 hours give 13d, 59 days give 59 / 7 = 8w and 60 days give 2mo. A
// time in the future, ago -30, reads as now.
TEST(ViewerCompactAge, Steps) {
  TimePoint now = std::chrono::system_clock::from_time_t(2'000'000'000);
  int64_t t = 2'000'000'000;
  struct Case {
    std::optional<int64_t> ago;  // seconds before now
    const char* want;
  } cases[] = {
      {std::nullopt, "—"}, {-30, "now"},       {59, "now"},
      {60, "1m"},          {3599, "59m"},      {3600, "1h"},
      {86399, "23h"},      {2 * 86400, "2d"},  {13 * 86400 + 23 * 3600, "13d"},
      {14 * 86400, "2w"},  {28 * 86400, "4w"}, {59 * 86400, "8w"},
      {60 * 86400, "2mo"},
  };
  for (const auto& c : cases) {
    std::optional<int64_t> at = c.ago ? std::optional(t - *c.ago) : std::nullopt;
    EXPECT_EQ(svCompactAge(at, now), c.want) << (c.ago ? *c.ago : -1);
  }
}

TEST(ViewerWarmth, WithinTheHourAndWithAStreamPosition) {
  TimePoint now = std::chrono::system_clock::from_time_t(2'000'000'000);
  auto at = [&](minutes ago) {
    daemon::Session s = listed("w", 2'000'000'000 - std::chrono::seconds(ago).count());
    s.Cursor = protocol::Cursor{"g", 1};
    return s;
  };
  EXPECT_TRUE(warm(at(minutes(59)), now));
  EXPECT_FALSE(warm(at(minutes(60)), now));
  daemon::Session cold = at(minutes(1));
  cold.Cursor.reset();
  EXPECT_FALSE(warm(cold, now));
}

TEST(ViewerTexts, SessionTextBlanksControlsAndBidiMarks) {
  // An escape sequence vanishes with no gap, while the lone control characters and direction marks
  // below each leave one space.
  EXPECT_EQ(sessionText("a\x1b[31mred\x1b[0m"), "ared");
  EXPECT_EQ(sessionText("tab\there\nline"), "tab here line");
  EXPECT_EQ(sessionText("x\u202ey\u2066z\u2069"), "x y z ");
  EXPECT_EQ(sessionText("c1\xc2\x85."), "c1 .");
  EXPECT_EQ(sessionText("naïve ✦"), "naïve ✦");
}

// The text is cleaned and trimmed before it is compared, so control characters alone count as
// empty. The comparison keeps case: New Session is a title of its own.
TEST(ViewerTexts, SessionTitlePlaceholders) {
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {
      {"  new session ", "Untitled session"}, {"", "Untitled session"},
      {" \t ", "Untitled session"},           {"\x01\x02", "Untitled session"},
      {"New Session", "New Session"},         {"  fix the build  ", "fix the build"},
  };
  for (const auto& c : cases) {
    daemon::Session s;
    s.Title = c.title;
    EXPECT_EQ(sessionTitle(s), c.want) << c.title;
  }
}

TEST(ViewerRows, EmptyListHasTheFourActionRows) {
  SessionViewer v = NewSessionViewer("/work/project");
  v.SetSessions(std::vector<daemon::Session>{}, nullptr);
  v.ensure();
  EXPECT_EQ(rowIDs(v), (std::vector<std::string>{"new", "login", "archive", "settings"}));
  // A group is its section, the index of its first row and its number of rows; section 0 holds the
  // action rows.
  EXPECT_EQ(v.groups, (std::vector<sessionGroup>{{0, 0, 4}}));
  EXPECT_EQ(v.Cursor, 0);
  EXPECT_FALSE(v.Loading);
  EXPECT_EQ(v.Filtered[0].Detail, "/work/project");
}

class ViewerSections : public ViewerZone {
 protected:
  void SetUp() override {
    ViewerZone::SetUp();
    now = local(2026, 3, 10, 12, 0, 0);
    viewer = NewSessionViewer("/w");
    viewer.now = [this] { return now; };
  }
  int64_t ago(hours h) { return secs(now - h); }
  std::map<std::string, int> sections() {
    std::map<std::string, int> out;
    for (const auto& item : viewer.Filtered)
      if (viewer.sectionOf(item.ID) != 0) out[item.ID] = viewer.sectionOf(item.ID);
    return out;
  }
  TimePoint now;
  SessionViewer viewer;
};

TEST_F(ViewerSections, PinnedMostUsedDatedAndArchived) {
  std::vector<daemon::Session> list;
  // The reference is valid until the next add, which may move the vector's elements, so each is
  // used up before add is called again.
  auto add = [&](std::string id, std::optional<int64_t> at) -> daemon::Session& {
    return list.emplace_back(listed(std::move(id), at));
  };
  add("pin", ago(hours(100))).Pinned = true;
  daemon::Session& pinArch = add("pinarch", ago(hours(1)));
  pinArch.Pinned = pinArch.Archived = true;
  // Six sessions opened three times: the first five are most used, and the
  // warm one of them leads.
  for (int i = 0; i < 6; ++i) add("u" + std::to_string(i), ago(hours(300))).Opens = 3;
  // Index 6 follows from pin and pinarch at 0 and 1 and u0 to u4 after them.
  daemon::Session& warmOne = list[6];  // u4
  warmOne.LastAssistantAt = secs(now - minutes(5));
  warmOne.Cursor = protocol::Cursor{"g", 1};
  add("once", ago(hours(2))).Opens = 1;
  add("today", ago(hours(3)));
  add("noTime", std::nullopt);
  add("week", ago(hours(48)));
  add("old", ago(hours(24 * 30)));
  add("arch", ago(hours(1))).Archived = true;
  viewer.SetSessions(list, nullptr);
  viewer.ensure();

  // u4 leads its section by being warm, and the other four keep list order. u5 is the sixth and
  // finds no room there, so it falls to its date, 300 hours back, in the earlier section.
  EXPECT_EQ(rowIDs(viewer), (std::vector<std::string>{"new", "login", "archive", "settings", "pin",
                                                      "u4", "u0", "u1", "u2", "u3", "once", "today",
                                                      "noTime", "week", "u5", "old"}));
  auto got = sections();
  EXPECT_EQ(got["pin"], PinnedSection);
  EXPECT_EQ(got["u4"], MostUsedSection);
  EXPECT_EQ(got["u5"], EarlierSection);
  EXPECT_EQ(got["once"], TodaySection);
  // Without activity time a session takes the section of the one after it.
  EXPECT_EQ(got["noTime"], ThisWeekSection);
  EXPECT_FALSE(got.contains("pinarch"));
  EXPECT_FALSE(got.contains("arch"));
  // Counts by section number: 4 actions, 1 pinned, 5 most used, then once and today, noTime and
  // week, u5 and old, and no archived rows, 16 in all.
  EXPECT_EQ(viewer.sectionCounts, (std::array<int, SectionCount>{4, 1, 5, 2, 2, 2, 0}));
  // From an action row a list moves the highlight to the first dated row.
  EXPECT_EQ(viewer.Highlighted()->ID, "once");

  // The archived chip lists archived sessions at the end.
  viewer.Filter = {{"is:archived", true}};
  // Writing Filter directly does not mark the rows as out of date, so the flag is set for ensure
  // to rebuild them.
  viewer.stale = true;
  viewer.ensure();
  auto ids = rowIDs(viewer);
  EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()),
            (std::vector<std::string>{"pinarch", "arch"}));
  EXPECT_EQ(viewer.groups.back(), (sessionGroup{ArchivedSection, 16, 2}));
}

// c has no session after it to take a section from, unlike noTime above, so it ends up in the last
// dated one.
TEST_F(ViewerSections, TrailingSessionWithoutTimeIsEarlier) {
  viewer.SetSessions({listed("a", ago(hours(1))), listed("b", ago(hours(48))), listed("c")},
                     nullptr);
  viewer.ensure();
  EXPECT_EQ(sections(), (std::map<std::string, int>{
                            {"a", TodaySection}, {"b", ThisWeekSection}, {"c", EarlierSection}}));
}

// Its own date is 40 days back, yet the open session is added at the head of today because the
// list does not hold it.
TEST_F(ViewerSections, OpenSessionMissingFromTheListLeadsToday) {
  daemon::Session open = listed("open", ago(hours(24 * 40)));
  viewer.SetSessions({listed("a", ago(hours(1)))}, &open);
  viewer.ensure();
  EXPECT_EQ(rowIDs(viewer),
            (std::vector<std::string>{"new", "login", "archive", "settings", "open", "a"}));
  EXPECT_EQ(viewer.sectionOf("open"), TodaySection);
  // The first rebuild highlights the open session.
  EXPECT_EQ(viewer.Highlighted()->ID, "open");
  EXPECT_TRUE(viewer.session("open").second);
}

TEST_F(ViewerSections, HighlightSurvivesOrClampsOnANewList) {
  std::vector<daemon::Session> list;
  for (const char* id : {"a", "b", "c", "d"}) list.push_back(listed(id, ago(hours(1))));
  viewer.SetSessions(list, nullptr);
  viewer.ensure();
  // Four action rows come first, so a is row 4 and c row 6. After z is inserted c is row 7, and
  // the highlight follows the id, not the index.
  viewer.Cursor = 6;  // "c"
  list.insert(list.begin(), listed("z", ago(hours(1))));
  viewer.SetSessions(list, nullptr);
  EXPECT_EQ(viewer.Highlighted()->ID, "c");

  // "c" and "d" go: the cursor keeps its index, clamped to the list.
  list.resize(3);
  viewer.Cursor = 8;  // "d"
  viewer.SetSessions(list, nullptr);
  EXPECT_EQ(viewer.Cursor, 6);
  EXPECT_EQ(viewer.Highlighted()->ID, "b");
}

// This view has no action rows, and y stays ahead of z although z is more recent.
TEST_F(ViewerSections, ArchiveViewListsOnlyArchivedInListOrder) {
  std::vector<daemon::Session> list = {listed("x", ago(hours(1))), listed("y", ago(hours(300))),
                                       listed("z", ago(hours(2)))};
  list[1].Archived = list[2].Archived = true;
  viewer.ArchiveView = true;
  viewer.SetSessions(list, nullptr);
  viewer.ensure();
  EXPECT_EQ(rowIDs(viewer), (std::vector<std::string>{"y", "z"}));
  auto lines = viewer.column(80, 6, now);
  EXPECT_EQ(viewer.visibleRows[0].section, ArchivedSection);  // the heading
  EXPECT_EQ(viewer.visibleRows[1].id, "y");

  viewer.SetSessions(std::vector<daemon::Session>{}, nullptr);
  lines = viewer.column(40, 3, now);
  EXPECT_NE(lines[0].find("   No archived sessions yet"), std::string::npos);
}

// Cells disappear as the width shrinks: four at 120, three at 80, two at 47, one at 20. At 48 the
// second cell is back and takes its room from the first, which goes from 36 down to 23. The first
// still gets 1 at width 3.
TEST(ViewerLayout, CellWidths) {
  EXPECT_EQ(svLayout(80), (svWidths{51, 16, 0, 4}));
  EXPECT_EQ(svLayout(120), (svWidths{70, 20, 15, 4}));
  EXPECT_EQ(svLayout(47), (svWidths{36, 0, 0, 4}));
  EXPECT_EQ(svLayout(48), (svWidths{23, 12, 0, 4}));
  EXPECT_EQ(svLayout(20), (svWidths{15, 0, 0, 0}));
  EXPECT_EQ(svLayout(3), (svWidths{1, 0, 0, 0}));
}

TEST(ViewerLayout, MovePendingModelCellFallsBack) {
  daemon::Session s;
  s.MovePending = daemon::SessionMovePending{"t", "buildhost"};
  // The full text with the host needs 21 columns, more than the 12 given, so the host is left out.
  std::string cell = rowModelCell(false, 12, s);
  EXPECT_NE(cell.find("↗ pending"), std::string::npos);
  EXPECT_NE(rowModelCell(false, 40, s).find("↗ buildhost · pending"), std::string::npos);
}

// A list of 30 sessions today, for the window.
SessionViewer longList(int n) {
  SessionViewer v = NewSessionViewer("/w");
  TimePoint now = std::chrono::system_clock::from_time_t(2'000'000'000);
  v.now = [now] { return now; };
  std::vector<daemon::Session> list;
  for (int i = 0; i < n; ++i) list.push_back(listed("s" + std::to_string(i), 2'000'000'000 - 60));
  v.SetSessions(list, nullptr);
  v.ensure();
  return v;
}

TEST(ViewerWindow, HeadingBlankLineAndOverflowMarkers) {
  SessionViewer v = longList(30);
  // Height 9: no blank line before a heading; with the cursor on "new" the
  // window starts at the top, with a marker at the bottom.
  v.Cursor = 0;
  v.measureListRows(9);
  EXPECT_FALSE(v.visibleRows[0].overflow);
  EXPECT_EQ(v.visibleRows[4].section, TodaySection);
  EXPECT_TRUE(v.visibleRows[4].id.empty());
  EXPECT_TRUE(v.visibleRows[8].overflow);
  v.measureListRows(10);
  EXPECT_TRUE(v.visibleRows[4].id.empty() && v.visibleRows[4].section == 0);  // blank
  EXPECT_EQ(v.visibleRows[5].section, TodaySection);
  // Height 2 never shows markers.
  v.Cursor = 20;
  v.measureListRows(2);
  EXPECT_FALSE(v.visibleRows[0].overflow || v.visibleRows[1].overflow);
  EXPECT_FALSE(v.visibleRows[0].id.empty());
}

// clickedID marks that the cursor was placed by a click: while it names the row, the window stays
// put and the row does not jump away. Once it is cleared, the next measure scrolls again.
TEST(ViewerWindow, ClickDoesNotScrollKeyboardRecentres) {
  SessionViewer v = longList(30);
  v.Cursor = 20;
  v.measureListRows(10);
  int start = v.windowStart;
  // The last fully visible row sits just above the bottom marker.
  const sessionListRow& last = v.visibleRows[8];
  ASSERT_FALSE(last.id.empty());
  v.Cursor = last.index;
  v.clickedID = last.id;
  v.measureListRows(10);
  EXPECT_EQ(v.windowStart, start);
  v.clickedID.clear();
  v.measureListRows(10);
  EXPECT_NE(v.windowStart, start);
}

}  // namespace
}  // namespace veltra::sessions
