/*
 * Drives a Confirm dialog through its whole life: Ask opens a question, Key answers or dismisses
 * it, and Hints and the footer calls turn its state into text. The tests share one question built
 * by a helper and change the public Failed flag to reach the retry state. Layout is compared on
 * rows stripped of styling, while colours are checked separately on drawn cells. A recording
 * renderer stands in for the real hint line to show what the dialog passes on.
 */
#include "tui/chrome/confirm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/styled_cells.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::chrome {
namespace {

using terminalui::Strip;
using terminalui::Width;
using terminalui::testing::Drawn;
using terminalui::testing::SamePen;
using testsupport::Press;
using testsupport::Typed;

// A key press by keystroke name, or a typed character when the name is one
// character (" " and "x" arrive as typed text).
cellvane::KeyPressEvent key(const std::string& name) {
  // Both tests matter: "é" fills one column but takes two bytes, so it goes to Press, as do longer
  // names such as "esc".
  if (Width(name) == 1 && name.size() == 1) return Typed(name).front();
  return Press(name);
}

Confirm asking() {
  Confirm c;
  c.Ask("session", "s-1", "delete", "Delete session Notes?");
  return c;
}

TEST(Confirm, OnlyEscapeAndCtrlCDismissAndEnterConfirmsWithoutClearing) {
  const struct {
    std::string key;
    bool confirmed;
    bool stillAsking;
  } cases[] = {
      {"enter", true, true}, {"esc", false, false}, {"ctrl+c", false, false}, {"x", false, true},
      {" ", false, true},    {"down", false, true}, {"ctrl+s", false, true},
  };
  for (const auto& c : cases) {
    Confirm confirm = asking();
    // Set before the key so both outcomes show: a dismissal has to reset it, any other key has to
    // leave it true.
    confirm.Failed = true;
    EXPECT_EQ(confirm.Key(key(c.key)), c.confirmed) << c.key;
    EXPECT_EQ(confirm.Asking(), c.stillAsking) << c.key;
    if (c.stillAsking) {
      // Left exactly as it was: the page decides when to clear it.
      EXPECT_EQ(confirm.What, "session");
      EXPECT_EQ(confirm.Target, "s-1");
      EXPECT_TRUE(confirm.Failed);
    } else {
      // The joined string is empty only when all four fields are, so one comparison covers them.
      EXPECT_EQ(confirm.Prompt + confirm.verb + confirm.What + confirm.Target, "") << c.key;
      EXPECT_FALSE(confirm.Failed);
    }
  }
  // Asking again starts afresh.
  Confirm again = asking();
  again.Failed = true;
  again.Ask("folder", "/tmp", "remove", "Remove?");
  EXPECT_FALSE(again.Failed);
  // Would read "retry" if the earlier failure had survived the second Ask.
  EXPECT_EQ(again.Hints("")[0].Does, "remove");
}

TEST(Confirm, VerbTurnsIntoRetryAfterAFailureOrWithAnError) {
  const struct {
    bool failed;
    std::string error;
    std::string want;
  } cases[] = {{false, "", "delete"},
               {true, "", "retry"},
               {false, "boom", "retry"},
               {true, "boom", "retry"}};
  for (const auto& c : cases) {
    Confirm confirm = asking();
    // Has to follow Ask, which resets the flag.
    confirm.Failed = c.failed;
    EXPECT_EQ(confirm.Hints(c.error), (std::vector<Hint>{{.Key = "enter", .Does = c.want},
                                                         {.Key = "esc", .Does = "cancel"}}))
        << c.failed << " " << c.error;
  }
}

TEST(Confirm, FooterWrapsThePromptAndCutsTheErrorAboveTheHints) {
  const struct {
    int width;
    std::string prompt;
    std::string error;
    std::vector<std::string> want;
  } cases[] = {
      {80, "Delete session Notes?", "", {" Delete session Notes?", " enter delete · esc cancel"}},
      {20,
       "Delete session Notes and its history?",
       "",
       {" Delete session", " Notes and its", " history?", " enter delete"}},
      {20,
       "Delete?",
       "the daemon refused the deletion",
       {" Delete?", " the daemon refused…", " enter retry"}},
      {200, "Delete?", "no", {" Delete?", " no", " enter retry · esc cancel"}},
      // Outside text cannot bring its own escapes or break the row.
      {80,
       "Delete?",
       "bad\x1b[2J\x1b]0;title\x07 reply\nsecond line",
       {" Delete?", " bad reply second line", " enter retry · esc cancel"}},
      // Even at no width every row keeps its lead and one cell.
      {0, "ab", "", {" a", " b", ""}},
  };
  // At width 20 the lead space leaves 19 columns. "Delete session Notes" needs 20, so the prompt
  // breaks before "Notes"; the error keeps 18 columns plus "…"; both hints with their lead need
  // 25, so the esc hint is dropped.
  for (const auto& c : cases) {
    Confirm confirm;
    confirm.Ask("session", "s-1", "delete", c.prompt);
    const std::string footer = confirm.Footer(c.width, c.error);
    std::vector<std::string> rows;
    for (std::string_view row : terminalui::SplitLines(footer)) rows.push_back(Strip(row));
    EXPECT_EQ(rows, c.want) << c.width << " " << c.prompt;
    // Searches the raw footer, since Strip would remove the very sequences being looked for.
    EXPECT_EQ(footer.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(footer.find("title"), std::string::npos);
  }
}

TEST(Confirm, FooterStylesAndHandsTheHintsToTheRenderer) {
  Confirm confirm = asking();
  struct call {
    int width;
    std::vector<Hint> hints;
    std::string status;
    bool stacked;
  };
  std::vector<call> calls;
  const FooterRenderer recorder = [&](int width, const std::vector<Hint>& hints,
                                      std::string_view status, bool stacked) {
    // Copies the status, because a string_view may not outlive the call.
    calls.push_back({width, hints, std::string(status), stacked});
    return std::string("HINTS");
  };
  const std::string footer = confirm.RenderFooter(recorder, 30, "failed");
  // Stops the test here when nothing was recorded, before calls[0] is read.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].width, 30);
  EXPECT_EQ(calls[0].hints, confirm.Hints("failed"));
  // The error gets a row of its own and is not passed on as the status.
  EXPECT_EQ(calls[0].status, "");
  EXPECT_FALSE(calls[0].stacked);

  const auto d = Drawn(footer);
  EXPECT_EQ(d.row(0), " Delete session Notes?");
  EXPECT_EQ(d.row(1), " failed");
  EXPECT_EQ(d.row(2), "HINTS");
  // Column 1, because column 0 holds the lead space.
  EXPECT_TRUE(SamePen(d.pen(1, 0), WarningStyle().Pen()));
  EXPECT_TRUE(SamePen(d.pen(1, 1), FailureStyle().Pen()));
  // If the two styles were equal, the pen checks above could not notice them being swapped.
  EXPECT_FALSE(SamePen(WarningStyle().Pen(), FailureStyle().Pen()));
}

}  // namespace
}  // namespace veltra::chrome
