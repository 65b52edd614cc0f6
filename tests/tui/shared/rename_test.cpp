/*
 * Drives the rename field key by key and checks what it sends and what it draws. Open takes the
 * session, its name and a placeholder; keys then edit the text until enter, esc or ctrl+c closes
 * the field. Enter yields a command with the request only if the trimmed text differs from the
 * name as the field first showed it. A name that is not empty opens selected, so the first typed
 * character replaces it, while a cursor key or backspace keeps it.
 */
#include "tui/shared/rename.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/styled_cells.hpp"
#include "support/widget_script.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/theme.hpp"

namespace veltra::tuishared {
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
  // Width counts cells and size counts bytes, so only a single one-byte character counts as typed;
  // names such as "enter" go to Press.
  if (Width(name) == 1 && name.size() == 1) return Typed(name).front();
  return Press(name);
}

struct renameCase {
  std::string what;
  std::string name;  // the name the field opens with
  std::vector<std::string> keys;
  // No value means that no request is sent, which differs from an empty string, a request with an
  // empty name.
  std::optional<std::string> sent;  // the name of the rename request, if any
};

// Keys of one character are typed text, others keystroke names.
TEST(RenameField, EnterSendsTheTrimmedNameOnlyWhenItChanged) {
  // Longer than the limit of 80: the field shows 80 characters, so end and backspace leave 79.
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
    // The tag is set after Open and has to come back unchanged in the request.
    field.ETag = "\"v7\"";
    ASSERT_TRUE(field.Active()) << c.what;
    std::optional<SessionRenameMsg> sent;
    for (const std::string& k : c.keys) {
      // A field that closes before its last key fails here, at the key that came too late.
      ASSERT_TRUE(field.Active()) << c.what << ": " << k;
      terminalui::Cmd cmd = field.Key(key(k));
      // Only the command of enter is run; those of other keys are passed over.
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
  // The name to compare with is the cleaned one, equal to the field's value, so enter on an
  // untouched field finds no change.
  EXPECT_EQ(field.was, "Notes");
  EXPECT_TRUE(field.selected);
  EXPECT_TRUE(field.input.Focused());
  EXPECT_EQ(field.input.Position(), 5);
  EXPECT_EQ(field.input.CharLimit, 80);
  EXPECT_EQ(field.input.Prompt, "");

  RenameField empty;
  empty.Open("a-2", "", "name");
  EXPECT_FALSE(empty.selected);
  EXPECT_EQ(RenameField::RenameHints(),
            (std::vector<chrome::Hint>{{.Key = "enter", .Does = "save"},
                                       {.Key = "esc", .Does = "cancel"}}));
}

TEST(RenameField, ViewIsExactlyTheWidthAndShowsTheSelection) {
  // The narrow widths meet names of two-cell characters, which cannot fill a single column, and
  // the wide ones need padding.
  for (int width : {1, 2, 20, 80, 200}) {
    for (const std::string& name :
         {std::string("Notes"), std::string("ノート帳"), std::string(120, 'w')}) {
      RenameField field;
      field.Open("s-1", name, "name");
      EXPECT_EQ(Width(field.View(width)), width) << width << " " << name;
      (void)field.Key(key("left"));
      // The cursor key ends the selection, and the field is then drawn in another way, so the
      // width is checked again.
      EXPECT_EQ(Width(field.View(width)), width) << width << " " << name;
    }
  }
  RenameField field;
  field.Open("s-1", "Notes", "name");
  // Selected: the whole name in reverse video; after a cursor key, bold.
  auto d = Drawn(field.View(20));
  EXPECT_EQ(Strip(d.row(0)).substr(0, 5), "Notes");
  EXPECT_TRUE(SamePen(d.pen(0, 0), chrome::InverseStyle().Pen()));
  // Cells 0 and 4 are the ends of the five-letter name, so the reverse video spans all of it.
  EXPECT_TRUE(SamePen(d.pen(4, 0), chrome::InverseStyle().Pen()));
  (void)field.Key(key("left"));
  d = Drawn(field.View(20));
  EXPECT_TRUE(SamePen(d.pen(0, 0), chrome::BoldStyle().Pen()));

  RenameField empty;
  empty.Open("s-1", "", "a name");
  d = Drawn(empty.View(20));
  EXPECT_NE(d.row(0).find("name"), std::string::npos);
  // Column 2 is the "n" of "a name", the placeholder that stands in for the empty text.
  EXPECT_TRUE(SamePen(d.pen(2, 0), chrome::FaintStyle().Pen()));
}

}  // namespace
}  // namespace veltra::tuishared
