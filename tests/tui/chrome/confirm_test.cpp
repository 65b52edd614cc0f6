#include "tui/chrome/confirm.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/errors.hpp"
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
    confirm.Failed = true;
    EXPECT_EQ(confirm.Key(key(c.key)), c.confirmed) << c.key;
    EXPECT_EQ(confirm.Asking(), c.stillAsking) << c.key;
    if (c.stillAsking) {
      // Left exactly as it was: the page decides when to clear it.
      EXPECT_EQ(confirm.What, "session");
      EXPECT_EQ(confirm.Target, "s-1");
      EXPECT_TRUE(confirm.Failed);
    } else {
      EXPECT_EQ(confirm.Prompt + confirm.verb + confirm.What + confirm.Target, "") << c.key;
      EXPECT_FALSE(confirm.Failed);
    }
  }
  // Asking again starts afresh.
  Confirm again = asking();
  again.Failed = true;
  again.Ask("folder", "/tmp", "remove", "Remove?");
  EXPECT_FALSE(again.Failed);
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
  for (const auto& c : cases) {
    Confirm confirm;
    confirm.Ask("session", "s-1", "delete", c.prompt);
    const std::string footer = confirm.Footer(c.width, c.error);
    std::vector<std::string> rows;
    for (std::string_view row : terminalui::SplitLines(footer)) rows.push_back(Strip(row));
    EXPECT_EQ(rows, c.want) << c.width << " " << c.prompt;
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
    calls.push_back({width, hints, std::string(status), stacked});
    return std::string("HINTS");
  };
  const std::string footer = confirm.RenderFooter(recorder, 30, "failed");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].width, 30);
  EXPECT_EQ(calls[0].hints, confirm.Hints("failed"));
  EXPECT_EQ(calls[0].status, "");
  EXPECT_FALSE(calls[0].stacked);

  const auto d = Drawn(footer);
  EXPECT_EQ(d.row(0), " Delete session Notes?");
  EXPECT_EQ(d.row(1), " failed");
  EXPECT_EQ(d.row(2), "HINTS");
  EXPECT_TRUE(SamePen(d.pen(1, 0), WarningStyle().Pen()));
  EXPECT_TRUE(SamePen(d.pen(1, 1), FailureStyle().Pen()));
  EXPECT_FALSE(SamePen(WarningStyle().Pen(), FailureStyle().Pen()));
}

struct renameCase {
  std::string what;
  std::string name;  // the name the field opens with
  std::vector<std::string> keys;
  std::optional<std::string> sent;  // the name of the rename request, if any
};

// Keys of one character are typed text, others keystroke names.
TEST(RenameField, EnterSendsTheTrimmedNameOnlyWhenItChanged) {
  const std::string longName(100, 'n');
  const renameCase cases[] = {
      {"untouched", "Notes", {"enter"}, std::nullopt},
      {"typing replaces the selected name", "Notes", {"x", "enter"}, "x"},
      {"a cursor key keeps the name", "Notes", {"right", "x", "enter"}, "Notesx"},
      {"backspace keeps the name too", "Notes", {"backspace", "enter"}, "Note"},
      {"the same name padded with spaces",
       "Notes",
       {" ", " ", "N", "o", "t", "e", "s", " ", "enter"},
       std::nullopt},
      {"a changed name is trimmed", "Notes", {" ", "a", " ", "enter"}, "a"},
      {"an emptied name is sent empty", "Notes", {"ctrl+u", "enter"}, ""},
      {"an empty name is not selected", "", {"a", "b", "enter"}, "ab"},
      {"esc cancels", "Notes", {"x", "esc"}, std::nullopt},
      {"ctrl+c cancels", "Notes", {"x", "ctrl+c"}, std::nullopt},
      // What the field shows of an outside name is what it compares with:
      // opening must never turn into a rename to a stripped or cut form.
      {"escapes in the name", "\x1b[31mNotes\x1b[0m\x07", {"enter"}, std::nullopt},
      {"a name past the limit", longName, {"enter"}, std::nullopt},
      {"a name past the limit, edited",
       longName,
       {"end", "backspace", "enter"},
       std::string(79, 'n')},
  };
  for (const auto& c : cases) {
    RenameField field;
    field.Open("s-1", c.name, "name");
    field.ETag = "\"v7\"";
    ASSERT_TRUE(field.Active()) << c.what;
    std::optional<SessionRenameMsg> sent;
    for (const std::string& k : c.keys) {
      ASSERT_TRUE(field.Active()) << c.what << ": " << k;
      terminalui::Cmd cmd = field.Key(key(k));
      if (k != "enter" || !cmd) continue;
      const terminalui::Msg msg = cmd();
      ASSERT_TRUE(msg.Is<SessionRenameMsg>()) << c.what;
      sent = *msg.As<SessionRenameMsg>();
    }
    EXPECT_FALSE(field.Active()) << c.what;
    ASSERT_EQ(sent.has_value(), c.sent.has_value()) << c.what;
    if (sent) {
      EXPECT_EQ(*sent, (SessionRenameMsg{"s-1", *c.sent, "\"v7\""})) << c.what;
    }
  }
}

TEST(RenameField, OpenSelectsANonEmptyNameSafeForTheScreen) {
  RenameField field;
  field.Open("a-2", "\x1b]8;;http://x\x07Notes\x1b]8;;\x07", "name");
  EXPECT_EQ(field.input.Value(), "Notes");
  EXPECT_EQ(field.was, "Notes");
  EXPECT_TRUE(field.selected);
  EXPECT_TRUE(field.input.Focused());
  EXPECT_EQ(field.input.Position(), 5);
  EXPECT_EQ(field.input.CharLimit, 80);
  EXPECT_EQ(field.input.Prompt, "");

  RenameField empty;
  empty.Open("a-2", "", "name");
  EXPECT_FALSE(empty.selected);
  EXPECT_EQ(RenameField::RenameHints(), (std::vector<Hint>{{.Key = "enter", .Does = "save"},
                                                           {.Key = "esc", .Does = "cancel"}}));
}

TEST(RenameField, ViewIsExactlyTheWidthAndShowsTheSelection) {
  for (int width : {1, 2, 20, 80, 200}) {
    for (const std::string& name :
         {std::string("Notes"), std::string("ノート帳"), std::string(120, 'w')}) {
      RenameField field;
      field.Open("s-1", name, "name");
      EXPECT_EQ(Width(field.View(width)), width) << width << " " << name;
      (void)field.Key(key("left"));
      EXPECT_EQ(Width(field.View(width)), width) << width << " " << name;
    }
  }
  RenameField field;
  field.Open("s-1", "Notes", "name");
  // Selected: the whole name in reverse video; after a cursor key, bold.
  auto d = Drawn(field.View(20));
  EXPECT_EQ(Strip(d.row(0)).substr(0, 5), "Notes");
  EXPECT_TRUE(SamePen(d.pen(0, 0), InverseStyle().Pen()));
  EXPECT_TRUE(SamePen(d.pen(4, 0), InverseStyle().Pen()));
  (void)field.Key(key("left"));
  d = Drawn(field.View(20));
  EXPECT_TRUE(SamePen(d.pen(0, 0), BoldStyle().Pen()));

  RenameField empty;
  empty.Open("s-1", "", "a name");
  d = Drawn(empty.View(20));
  EXPECT_NE(d.row(0).find("name"), std::string::npos);
  EXPECT_TRUE(SamePen(d.pen(2, 0), FaintStyle().Pen()));
}

TEST(OperationError, UncertainOutcomesKeepThePagesWording) {
  const Error plain = New("session not found");
  const Error uncertain =
      MakeError<daemon::UncertainOutcomeError>(New("timeout"), "rename session");
  const struct {
    std::string what;
    Error err;
    std::string prefix;
    std::string want;
  } cases[] = {
      {"plain", plain, "rename failed: ", "rename failed: session not found"},
      {"no prefix", plain, "", "session not found"},
      {"wrapped plain", Wrap(plain, "rename"), "x: ", "x: rename: session not found"},
      {"uncertain", uncertain, "rename failed: ", "the rename may have happened; check the name"},
      {"wrapped uncertain", Wrap(uncertain, "page"), "",
       "the rename may have happened; check the name"},
      {"outside text", New("bad \x1b[2Jname\x1b]0;t\x07"), "e: ", "e: bad name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OperationError(c.err, c.prefix, "the rename may have happened; check the name"),
              c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace veltra::chrome
