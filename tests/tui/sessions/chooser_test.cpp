/*
 * Checks the session chooser without drawing a page: moving the choice by key, keeping it valid
 * while a query changes, rendering its rows, and naming a session by label. The choice is held as
 * a session id and not as an index, so each operation has to cope with an id that the list or the
 * query no longer contains. Rendered rows are stripped of styling before they are compared.
 */
#include "tui/sessions/chooser.hpp"

#include <gtest/gtest.h>

#include "terminalui/text.hpp"

namespace veltra::sessions {
namespace {

daemon::Session named(std::string id, std::string title, std::string workspace = "/srv/app") {
  daemon::Session s;
  s.ID = std::move(id);
  s.Title = std::move(title);
  s.Workspace = std::move(workspace);
  return s;
}

sessionChoice choiceOf(int n) {
  sessionChoice c;
  for (int i = 0; i < n; ++i) c.Sessions.push_back(named("id" + std::to_string(i), "task"));
  return c;
}

std::string plain(const std::string& s) { return terminalui::Strip(s); }

TEST(SessionChoice, StepWrapsAtBothEnds) {
  sessionChoice c = choiceOf(3);
  c.Chosen = "id2";
  EXPECT_TRUE(c.step("", "down"));
  EXPECT_EQ(c.Chosen, "id0");
  EXPECT_TRUE(c.step("", "up"));
  EXPECT_EQ(c.Chosen, "id2");
  EXPECT_FALSE(c.step("", "enter"));
  // An id that is not in the list has no neighbours, so even "up" starts at the first session
  // instead of wrapping to the last.
  c.Chosen = "gone";
  EXPECT_TRUE(c.step("", "up"));
  EXPECT_EQ(c.Chosen, "id0");
}

TEST(SessionChoice, FollowKeepsAMatchingChoice) {
  sessionChoice c;
  c.Sessions = {named("a1", "Deploy"), named("b2", "Build"), named("c3", "Build docs")};
  c.Chosen = "c3";
  // Outer blanks and letter case are ignored, so "Build" and "Build docs" both match and the
  // second stays chosen. "deploy" then excludes it, and the choice moves to the first match; with
  // no match it becomes empty.
  c.follow("  BUILD ");
  EXPECT_EQ(c.Chosen, "c3");
  c.follow("deploy");
  EXPECT_EQ(c.Chosen, "a1");
  c.follow("nothing like it");
  EXPECT_EQ(c.Chosen, "");
  auto rows = c.rows("nothing like it", "  ", 60);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(plain(rows[0]), "  No sessions match. Try another search.");
}

TEST(SessionChoice, RowsWindowAroundTheChoice) {
  sessionChoice c = choiceOf(12);
  c.Chosen = "id9";
  auto rows = c.rows("", "", 60);
  // Five sessions and a status line. id9 sits in the middle of id7 to id11, which leaves id0 to
  // id6, seven sessions, above.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_NE(plain(rows[0]).find("task"), std::string::npos);
  EXPECT_NE(plain(rows[2]).find("▌"), std::string::npos);  // id9, third of id7..id11
  EXPECT_EQ(plain(rows[5]), "  7 above · type to filter");
  EXPECT_EQ(choiceOf(3).rows("", "", 60).size(), 3u);
}

TEST(SessionLabel, Parts) {
  std::vector<daemon::Session> list = {named("abc", std::string(40, 'x'), "/srv/app")};
  // Titles are cut to 32 columns: 31 characters and the ellipsis.
  EXPECT_EQ(sessionLabel(list, "abc", ""), std::string(31, 'x') + "… · /srv/app");
  EXPECT_EQ(sessionLabel(list, "abc", "abc"),
            "this session · " + std::string(31, 'x') + "… · /srv/app");
  // An id that is not in the list is shown by its first eight characters, or whole when it is
  // shorter.
  EXPECT_EQ(sessionLabel(list, "0123456789abcdef", ""), "session 01234567");
  EXPECT_EQ(sessionLabel(list, "short", "short"), "this session · session short");
}

}  // namespace
}  // namespace veltra::sessions
