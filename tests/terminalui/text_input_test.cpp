// The one-line text input: editing by keystroke names, what may enter it
// (limits, pastes, outside text), what its view shows (scrolling, wide
// characters, masking, placeholder, cursor) and the cursor's blinking.
#include "terminalui/text_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/widget_script.hpp"
#include "terminalui/detail/cursor_blink.hpp"

namespace veltra::terminalui {
namespace {

namespace ts = testsupport;

using ts::Drawn;
using ts::K;
using ts::P;
using ts::Row;
using ts::Step;
using ts::T;

// Gives a focused input with the cursor after the value. SetValue leaves it at the end, so ctrl+h
// on "ab" gives "a".
TextInput focusedInput(std::string value = "") {
  TextInput in;
  // The command Focus() returns is dropped, so no blink tick ever reaches this input and its
  // cursor stays drawn. The view and style tests rely on that when they look for the reversed
  // cell.
  in.Focus();
  in.SetValue(value);
  return in;
}

struct editCase {
  const char* what;
  std::string start;  // the value, with the cursor after it
  std::vector<Step> steps;
  std::string value;
  // Counted in characters, not in bytes or columns: in "日本語", left and then backspace leave the
  // cursor at 1, where bytes would give 3 and columns 2.
  int cursor;
};

// A word move to the right stops at the end of a word, not at the start of the next. In "one two
// three" the cursor goes from 13 to 8 to 4, then ctrl+right takes it to 7. For the same reason
// alt+d at 3 in "foo bar baz" removes " bar", its leading space included.
TEST(TextInputTest, KeysEditTheValue) {
  const editCase cases[] = {
      {"typing inserts at the cursor", "", {T("abc"), K("left"), T("X")}, "abXc", 3},
      {"space is typed text", "a", {T(" b")}, "a b", 3},
      {"backspace deletes before the cursor", "abc", {K("left"), K("backspace")}, "ac", 1},
      {"backspace at the start does nothing", "abc", {K("home"), K("backspace")}, "abc", 0},
      {"delete and ctrl+d delete under the cursor",
       "abcd",
       {K("ctrl+a"), K("delete"), K("ctrl+d")},
       "cd",
       0},
      {"ctrl+h is backspace", "ab", {K("ctrl+h")}, "a", 1},
      {"alt+backspace deletes the word before", "foo bar baz", {K("alt+backspace")}, "foo bar ", 8},
      {"ctrl+w skips spaces, then the word", "foo bar  ", {K("ctrl+w")}, "foo ", 4},
      {"alt+d deletes the word after",
       "foo bar baz",
       {K("home"), K("alt+right"), K("alt+d")},
       "foo baz",
       3},
      {"ctrl+k deletes to the end", "hello world", {K("alt+b"), K("ctrl+k")}, "hello ", 6},
      {"ctrl+u deletes to the start", "hello world", {K("alt+b"), K("ctrl+u")}, "world", 0},
      {"word moves",
       "one two three",
       {K("alt+left"), K("alt+left"), K("ctrl+right")},
       "one two three",
       7},
      {"ctrl+e and end go to the end", "abc", {K("home"), K("ctrl+e")}, "abc", 3},
      {"right at the end stays", "ab", {K("right"), K("ctrl+f")}, "ab", 2},
      {"keys without an action change nothing", "ab", {K("enter"), K("tab"), K("ctrl+x")}, "ab", 2},
      {"alt+letter is no typed text", "ab", {K("alt+x")}, "ab", 2},
      // "é" as e and a combining accent is one character on screen: moving
      // and deleting take both code points.
      {"a combining accent moves with its letter",
       "e\u0301x",
       {K("left"), K("left")},
       "e\u0301x",
       0},
      {"backspace deletes a whole cluster",
       "a\U0001F469\u200D\U0001F467",
       {K("backspace")},
       "a",
       1},
      {"wide characters move one at a time", "日本語", {K("left"), K("backspace")}, "日語", 1},
  };
  for (const auto& c : cases) {
    TextInput in = focusedInput(c.start);
    ts::Run(in, c.steps);
    EXPECT_EQ(in.Value(), c.value) << c.what;
    // Checked apart from the value, because the cases that only move the cursor leave the value as
    // it was.
    EXPECT_EQ(in.Position(), c.cursor) << c.what;
  }
}

// The same edits from the bytes terminals send, so that the key map's names
// are the ones the input layer gives those keys.
TEST(TextInputTest, KeysFromTerminalBytes) {
  // There is no start value here: each case types its own text first, so the bytes must build up
  // whatever they later edit.
  struct bytesCase {
    const char* what;
    std::string bytes;
    std::string value;
    int cursor;
  };
  // The ctrl+k case in steps: after "hello world" the cursor goes to 0, then right to 1, and
  // ctrl+k leaves "h". X at the end makes "hX", and ctrl+u from 1 removes the "h". The word-move
  // literal is split after \x1b because a hex escape takes every hex digit that follows, so a "b"
  // or "f" in the same literal would become part of it.
  const bytesCase cases[] = {
      {"arrows, home and end", "abc\x1b[D\x1b[DX\x1b[HY\x1b[FZ", "YaXbcZ", 6},
      {"DEL is backspace, CSI 3 ~ is delete", "abc\x7f\x1b[H\x1b[3~", "b", 0},
      {"ctrl+a, ctrl+e, ctrl+k and ctrl+u", "hello world\x01\x1b[C\x0b\x05X\x01\x1b[C\x15", "X", 0},
      {"ESC DEL and ctrl+w delete words", "one two three\x1b\x7f\x17", "one ", 4},
      {"alt+b, alt+f and ctrl+arrows move by words",
       "one two three\x1b"
       "b\x1b"
       "b\x1b[1;5C\x1b"
       "fX",
       "one two threeX", 14},
      {"UTF-8 text is typed as it comes", "h\xc3\xa9\xe6\x97\xa5", "h\u00e9\u65e5", 3},
  };
  for (const auto& c : cases) {
    TextInput in = focusedInput();
    for (const auto& ev : ts::Decoded(c.bytes)) in.Update(ev);
    EXPECT_EQ(in.Value(), c.value) << c.what;
    EXPECT_EQ(in.Position(), c.cursor) << c.what;
  }
}

TEST(TextInputTest, AcceptsOnlyWhatTheLimitAndTheTerminalAllow) {
  struct limitCase {
    const char* what;
    // 0 means no limit. The cases about cleaning pasted text use it so that nothing is cut for
    // length.
    int limit;
    std::vector<Step> steps;
    std::string value;
  };
  // In the paste case "ab" takes 2 of the 5 places, so the first 3 pasted characters go in at the
  // cursor, which is at the start: "123ab". A \r\n pair becomes one space, not two.
  const limitCase cases[] = {
      {"typing stops at the limit", 3, {T("abcdef")}, "abc"},
      {"a paste is cut to the room left", 5, {T("ab"), K("home"), P("123456")}, "123ab"},
      {"the limit counts characters, not bytes", 2, {T("日本語")}, "日本"},
      {"line breaks in a paste become spaces", 0, {P("a\r\nb\nc\rd")}, "a b c d"},
      {"escape sequences are removed", 0, {P("\x1b[31mred\x1b[0m\x07")}, "red"},
      {"a sequence with a C1 introducer is removed whole",
       0,
       {P("a\xc2\x9b"
          "2Jb")},
       "ab"},
      {"invalid bytes are kept as replacement characters", 0, {P("a\xffz")}, "a\uFFFDz"},
  };
  for (const auto& c : cases) {
    TextInput in = focusedInput();
    in.CharLimit = c.limit;
    ts::Run(in, c.steps);
    EXPECT_EQ(in.Value(), c.value) << c.what;
  }

  // Setting the value obeys the limit too (the rename field's 80 characters).
  TextInput in;
  in.CharLimit = 80;
  // The limit is in place before this call, as SetValue does the cutting: 80 of the 100 characters
  // stay and the cursor ends after the last one kept.
  in.SetValue(std::string(100, 'n'));
  EXPECT_EQ(in.Value(), std::string(80, 'n'));
  EXPECT_EQ(in.Position(), 80);
}

// A new input starts blurred, which the first half uses. The second half goes through Focus() and
// Blur() to check that losing the focus also stops the keys. SetValue works either way.
TEST(TextInputTest, IgnoresKeysWhileBlurred) {
  TextInput in;
  in.SetValue("abc");
  EXPECT_EQ(in.Update(ts::Press("backspace")), nullptr);
  in.Update(cellvane::PasteEvent{"zzz"});
  EXPECT_EQ(in.Value(), "abc");
  in.Focus();
  in.Blur();
  in.Update(ts::Press("backspace"));
  EXPECT_EQ(in.Value(), "abc");
}

struct viewCase {
  const char* what;
  bool masked;
  std::string value;
  // Columns for the value alone; 0 means no bound. The prompt and the cursor cell after the text
  // come on top: at width 5, "> world " takes 2 + 5 + 1 columns.
  int width;
  std::vector<Step> steps;  // after the value is set and the input focused
  std::string row;          // the plain row, the cursor cell included
  // Counted from the start of the row, prompt included: after the 11 characters of "hello world"
  // it is 2 + 11 = 13.
  int cursorColumn;         // -1: no cursor drawn
};

// The window moves only when the cursor would leave it. "abcdefgh" at width 5 shows "defgh"; two
// steps left put the cursor on "g" at column 5 without scrolling, and six put it on "c", which
// becomes the left edge. With wide characters, "スト" fills 4 of 5 columns, since a third character
// would need 6.
TEST(TextInputTest, ViewScrollsToKeepTheCursorInSight) {
  const viewCase cases[] = {
      {"no width shows everything", false, "hello world", 0, {}, "> hello world ", 13},
      {"the end of a long value", false, "hello world", 5, {}, "> world ", 7},
      {"back at the start", false, "hello world", 5, {K("home")}, "> hello", 2},
      {"moving inside the window does not scroll",
       false,
       "abcdefgh",
       5,
       {K("left"), K("left")},
       "> defgh",
       5},
      {"moving past its left edge scrolls",
       false,
       "abcdefgh",
       5,
       {K("left"), K("left"), K("left"), K("left"), K("left"), K("left")},
       "> cdefg",
       2},
      {"deleting at the end brings text back",
       false,
       "abcdefgh",
       5,
       {K("home"), K("end"), K("backspace"), K("backspace")},
       "> bcdef ",
       7},
      {"wide characters never straddle the edge", false, "日本語テキスト", 5, {}, "> スト ", 6},
      {"a cursor on a wide character",
       false,
       "日本語テキスト",
       5,
       {K("home"), K("right")},
       "> 日本",
       4},
      {"a password shows only masks", true, "secret", 0, {}, "> ****** ", 8},
      {"a masked value scrolls by its masks", true, "日本語テキスト", 3, {}, "> *** ", 5},
  };
  for (const auto& c : cases) {
    TextInput in = focusedInput();
    if (c.masked) in.Echo = EchoMode::Password;
    in.SetWidth(c.width);
    in.SetValue(c.value);
    ts::Run(in, c.steps);
    const auto screen = Drawn(in.View(), 40);
    EXPECT_EQ(Row(screen, 0), c.row) << c.what;
    const auto reversed = ts::ColumnsWith(screen, 0, cellvane::AttrReverse);
    // Must stop the test on failure, since the next line reads the first element. A cursor on a
    // wide character also counts as one column here.
    ASSERT_EQ(reversed.size(), 1u) << c.what;
    EXPECT_EQ(reversed[0], c.cursorColumn) << c.what;
  }
}

// A masked value is treated as a single word: from 9, alt+left goes to 0 rather than to 4, and
// alt+backspace at the end removes both words.
TEST(TextInputTest, PasswordWordMovesGoToTheEnds) {
  TextInput in = focusedInput();
  in.Echo = EchoMode::Password;
  in.SetValue("two words");
  in.Update(ts::Press("alt+left"));
  EXPECT_EQ(in.Position(), 0);
  in.Update(ts::Press("alt+right"));
  in.Update(ts::Press("alt+backspace"));
  EXPECT_EQ(in.Value(), "");
}

TEST(TextInputTest, PlaceholderAndBlurredViews) {
  TextInput in;
  in.Prompt = "";
  in.Placeholder = "find a setting";
  // Faint marks the placeholder's cells so they can be counted: "find a setting" has 14. Both
  // states need the style, as each has its own set.
  in.Styles.Focused.Placeholder = Style().Faint();
  in.Styles.Blurred.Placeholder = Style().Faint();

  // Blurred: the placeholder alone, faint, no cursor.
  auto screen = Drawn(in.View(), 40);
  EXPECT_EQ(Row(screen, 0), "find a setting");
  EXPECT_TRUE(ts::ColumnsWith(screen, 0, cellvane::AttrReverse).empty());
  EXPECT_EQ(ts::ColumnsWith(screen, 0, cellvane::AttrFaint).size(), 14u);

  // Focused: the cursor on its first character.
  in.Focus();
  screen = Drawn(in.View(), 40);
  EXPECT_EQ(Row(screen, 0), "find a setting");
  EXPECT_EQ(ts::ColumnsWith(screen, 0, cellvane::AttrReverse), std::vector<int>{0});

  // A narrow input cuts the placeholder.
  in.SetWidth(5);
  // Six columns at width 5: the width plus the one cell kept for the cursor.
  EXPECT_EQ(Row(Drawn(in.View(), 40), 0), "find a");

  // A blurred value: its text, no cursor cell after it.
  in.SetValue("abc");
  in.Blur();
  screen = Drawn(in.View(), 40);
  EXPECT_EQ(Row(screen, 0), "abc");
  EXPECT_TRUE(ts::ColumnsWith(screen, 0, cellvane::AttrReverse).empty());
}

// With the default prompt "> ", the prompt takes columns 0 and 1, "ab" takes 2 and 3, and the
// cursor cell is column 4.
TEST(TextInputTest, StylesApplyToTheirParts) {
  TextInput in = focusedInput("ab");
  in.Styles.Focused.Prompt = Style().Bold();
  in.Styles.Focused.Text = Style().Italic();
  in.Styles.Cursor.Color = AnsiColor(1);
  const auto screen = Drawn(in.View(), 20);
  EXPECT_EQ(ts::ColumnsWith(screen, 0, cellvane::AttrBold), (std::vector<int>{0, 1}));
  // The cursor cell after the text keeps the text's attributes.
  EXPECT_EQ(ts::ColumnsWith(screen, 0, cellvane::AttrItalic), (std::vector<int>{2, 3, 4}));
  const cellvane::Cell* cursor = screen.CellAt(4, 0);
  ASSERT_NE(cursor, nullptr);
  ASSERT_TRUE(cursor->Style);
  EXPECT_TRUE(cursor->Style->Attrs & cellvane::AttrReverse);
  // The cursor's colour is set as the foreground of a reversed cell, so a terminal shows it as the
  // block's background.
  EXPECT_TRUE(cellvane::colorEqual(cursor->Style->Fg, AnsiColor(1)));
}

bool cursorDrawn(const TextInput& in) {
  return !ts::ColumnsWith(Drawn(in.View(), 20), 0, cellvane::AttrReverse).empty();
}

TEST(TextInputTest, CursorBlinksOnTheRuntimesTimer) {
  TextInput in;
  in.SetValue("ab");
  const Cmd first = in.Focus();
  ASSERT_NE(first, nullptr);
  // Running the command does not wait. It returns a request holding the delay and a function, and
  // the test calls that function itself, so no real time has to pass.
  const Msg firstMsg = first();
  const auto* tick = firstMsg.As<TickMsg>();
  ASSERT_NE(tick, nullptr) << "the blink waits on the program's timer";
  EXPECT_EQ(tick->After, std::chrono::milliseconds(530));

  // Each tick of the current cycle flips the cursor and asks for the next.
  const Msg blink = tick->Fn(Clock::now());
  EXPECT_TRUE(cursorDrawn(in));
  Cmd next = in.Update(blink);
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(cursorDrawn(in));
  in.Update(ts::Fire(next));
  EXPECT_TRUE(cursorDrawn(in));

  // Typing shows the cursor and starts a new cycle: ticks of the old one,
  // and of another input, change nothing.
  TextInput other;
  const Msg foreign = ts::Fire(other.Focus());
  const Cmd typed = in.Update(ts::Typed("c")[0]);
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(cursorDrawn(in));
  // A null command matters as much as the unchanged cursor: a stale tick that asked for another
  // would keep a second chain of ticks running beside the new cycle.
  EXPECT_EQ(in.Update(blink), nullptr);
  EXPECT_EQ(in.Update(foreign), nullptr);
  EXPECT_TRUE(cursorDrawn(in));

  // Blurred, its own ticks end the cycle.
  const Msg current = ts::Fire(typed);
  in.Blur();
  EXPECT_EQ(in.Update(current), nullptr);

  // Blink() starts the cycle of a focused blinking input only.
  EXPECT_EQ(in.Update(Blink()()), nullptr);
  in.Focus();
  EXPECT_NE(in.Update(Blink()()), nullptr);
}

TEST(TextInputTest, SteadyCursorNeverTicks) {
  TextInput in;
  // Set before Focus(), which decides by this style whether to return a first tick.
  in.Styles.Cursor = CursorStyle{};  // no colour, no blink
  EXPECT_EQ(in.Focus(), nullptr);
  EXPECT_EQ(in.Update(Blink()()), nullptr);
  EXPECT_EQ(in.Update(ts::Typed("a")[0]), nullptr);
  EXPECT_EQ(in.Value(), "a");
  EXPECT_TRUE(cursorDrawn(in));
}

}  // namespace
}  // namespace veltra::terminalui
