// The multi-line text area: editing across lines, soft wrapping into display
// rows and the cursor information the composer reads from it, moving by
// display rows, the scrolled view, limits and outside text, and the mouse
// selection.
#include "terminalui/text_area.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/widget_script.hpp"
#include "terminalui/detail/rune_text.hpp"
#include "terminalui/text.hpp"

namespace veltra::terminalui {
namespace {

namespace ts = testsupport;
using ts::Drawn;
using ts::K;
using ts::P;
using ts::Row;
using ts::Step;
using ts::T;

TextArea area(int width, int height, std::string value = "") {
  TextArea a;
  a.SetWidth(width);
  a.SetHeight(height);
  a.Focus();
  a.SetValue(value);
  return a;
}

// The rows of the view as plain text.
std::vector<std::string> rows(const TextArea& a) {
  const auto screen = Drawn(a.View(), a.Width());
  std::vector<std::string> out;
  for (int y = 0; y < screen.Height(); ++y) out.push_back(Row(screen, y));
  return out;
}

struct editCase {
  const char* what;
  std::string start;  // cursor at its end
  std::vector<Step> steps;
  std::string value;
  int line;
  int column;
};

TEST(TextAreaTest, KeysEditAcrossLines) {
  const editCase cases[] = {
      {"enter splits the line", "abcd", {K("left"), K("left"), K("enter")}, "ab\ncd", 1, 0},
      {"typed text and a paste go in at the cursor", "", {T("hé"), P("1\r\n2")}, "hé1\n2", 1, 1},
      {"backspace at a line start joins it to the line above",
       "ab\ncd",
       {K("home"), K("backspace")},
       "abcd",
       0,
       2},
      {"delete at a line end joins the next line", "ab\ncd", {K("up"), K("delete")}, "abcd", 0, 2},
      {"alt+backspace at a line start joins too",
       "ab\ncd",
       {K("home"), K("alt+backspace")},
       "abcd",
       0,
       2},
      {"alt+backspace deletes the word before", "one two", {K("alt+backspace")}, "one ", 0, 4},
      {"ctrl+k at a line end joins", "ab\ncd", {K("up"), K("ctrl+k")}, "abcd", 0, 2},
      {"ctrl+u deletes to the line start", "ab\ncd", {K("ctrl+u")}, "ab\n", 1, 0},
      {"word backward crosses line breaks",
       "one\n  two",
       {K("alt+left"), K("alt+left")},
       "one\n  two",
       0,
       0},
      {"word forward crosses line breaks",
       "one\ntwo",
       {K("ctrl+home"), K("alt+right"), K("alt+right")},
       "one\ntwo",
       1,
       3},
      {"left at a line start goes to the end above",
       "ab\ncd",
       {K("home"), K("left")},
       "ab\ncd",
       0,
       2},
      {"right at a line end goes to the start below",
       "ab\ncd",
       {K("ctrl+home"), K("end"), K("right")},
       "ab\ncd",
       1,
       0},
      {"ctrl+home and ctrl+end", "ab\ncd", {K("ctrl+home")}, "ab\ncd", 0, 0},
      {"down on the last row stays", "ab\ncd", {K("down")}, "ab\ncd", 1, 2},
      {"up on the first row stays",
       "ab\ncd",
       {K("ctrl+home"), K("right"), K("up")},
       "ab\ncd",
       0,
       1},
      {"up keeps the column over a shorter line",
       "abcdef\nxy\nabcdef",
       {K("up"), K("up")},
       "abcdef\nxy\nabcdef",
       0,
       6},
      {"backspace deletes a whole cluster", "xe\u0301", {K("backspace")}, "x", 0, 1},
      {"keys without an action change nothing", "ab", {K("tab"), K("esc"), K("alt+x")}, "ab", 0, 2},
  };
  for (const auto& c : cases) {
    TextArea a = area(40, 6, c.start);
    ts::Run(a, c.steps);
    EXPECT_EQ(a.Value(), c.value) << c.what;
    EXPECT_EQ(a.Line(), c.line) << c.what;
    EXPECT_EQ(a.Column(), c.column) << c.what;
  }
}

TEST(TextAreaTest, KeyMapIsThePagesToExtend) {
  // The composer's bindings: more keys insert a line break and move by words.
  TextArea a = area(40, 6, "one two");
  a.KeyMap.InsertNewline = {"enter", "ctrl+m", "alt+enter", "shift+enter"};
  a.KeyMap.WordBackward = {"alt+left", "alt+b", "ctrl+left"};
  a.Update(ts::Press("ctrl+left"));
  EXPECT_EQ(a.Column(), 4);
  a.Update(ts::Press("shift+enter"));
  a.Update(ts::Press("alt+enter"));
  EXPECT_EQ(a.Value(), "one \n\ntwo");
  // As terminals send them: kitty's shift+enter, ESC CR, and CR itself.
  for (const auto& ev : ts::Decoded("\x1b[13;2u\x1b\r\r")) a.Update(ev);
  EXPECT_EQ(a.Value(), "one \n\n\n\n\ntwo");
}

struct wrapCase {
  const char* what;
  std::string value;
  std::vector<std::string> rows;
};

TEST(TextAreaTest, SoftWrapsAtTheWidth) {
  // Ten columns: words are kept whole, a word longer than a row is broken,
  // and spaces at a break stay on their row.
  const wrapCase cases[] = {
      {"breaks at spaces", "hello world again", {"hello", "world", "again"}},
      {"a long word is broken", "abcdefghijklmnop", {"abcdefghi", "jklmnop"}},
      {"several spaces stay before the break", "aaaa   bbbbbbbb", {"aaaa", "bbbbbbbb"}},
      {"wide characters never straddle a row's end", "日本語テキスト", {"日本語テ", "キスト"}},
      {"line breaks stay", "ab\n\ncd", {"ab", "", "cd"}},
      // The spaces fill the row, so the cursor after them needs one more.
      {"a line ending in a full row gets a row for its end", "abcdefghi ", {"abcdefghi", ""}},
      {"tabs are drawn as spaces", "a\tb", {"a    b"}},
  };
  for (const auto& c : cases) {
    TextArea a = area(10, 8, c.value);
    a.Blur();
    EXPECT_EQ(a.DisplayRowCount(), static_cast<int>(c.rows.size())) << c.what;
    auto got = rows(a);
    got.resize(c.rows.size());
    EXPECT_EQ(got, c.rows) << c.what;
    EXPECT_EQ(a.Value(), c.value) << c.what << ": wrapping never changes the text";
  }
}

// Rows are kept per line between edits; after every edit they must be what
// wrapping the text afresh gives.
TEST(TextAreaTest, EditedRowsMatchAFreshWrap) {
  TextArea a = area(10, 4, "first line here\nsecond");
  // Each edit below changes the number of rows of a line that wraps.
  const std::vector<Step> script = {
      T(" words to wrap"),  // typing
      K("alt+backspace"),   // a word deleted inside the line
      K("home"),
      K("ctrl+k"),                             // the rest of the line deleted
      P("a long pasted line\nacross\nlines"),  // lines inserted
      K("up"),
      K("up"),
      K("ctrl+w"),
      K("ctrl+home"),
      K("alt+d"),
      K("alt+d"),  // words deleted forward
      K("end"),
      K("delete"),  // lines joined
      K("ctrl+home"),
      K("right"),
      K("enter"),      // a line split
      K("backspace"),  // and joined again
      K("ctrl+end"),
      K("ctrl+u"),
  };
  for (size_t i = 0; i < script.size(); ++i) {
    ts::Run(a, {script[i]});
    TextArea fresh = area(a.Width(), 4, a.Value());
    fresh.SetCursorOffset(a.CursorOffset());
    EXPECT_EQ(a.DisplayRowCount(), fresh.DisplayRowCount()) << "step " << i;
    EXPECT_EQ(a.LineInfo(), fresh.LineInfo()) << "step " << i;
    if (i == 8) {
      a.SetWidth(7);  // a new width wraps every line again
      fresh.SetWidth(7);
      EXPECT_EQ(a.DisplayRowCount(), fresh.DisplayRowCount());
    }
  }
}

// The layout is patched around each edit rather than made afresh; a seeded
// run of edits among clusters whose boundaries depend on their neighbours
// (combining marks, flags, joined emoji, wide characters, tabs, runs of
// spaces) must leave every row, the cursor's place and the byte offsets
// exactly as a fresh layout of the same text gives them.
TEST(TextAreaTest, PatchedLayoutMatchesAFreshLayout) {
  const std::vector<std::string> pieces = {
      "a",          "word ", "  ", "e\u0301", "\u0301",         "\U0001F1E9",
      "\U0001F1EA", "漢字",  "\t", "x\ny",    "longerthanarow", "\U0001F469\u200D\U0001F4BB",
      "\u200D",     " "};
  const std::vector<std::string> keys = {"left",          "right",  "backspace", "delete",
                                         "alt+backspace", "home",   "end",       "up",
                                         "down",          "ctrl+k", "enter",     "alt+d"};
  std::mt19937 rng(7);
  for (int width : {3, 9, 14}) {
    TextArea a = area(width, 4, "start of the text");
    for (int step = 0; step < 400; ++step) {
      const unsigned pick = rng() % 10;
      if (pick < 6) {
        ts::Run(a, {T(pieces[rng() % pieces.size()])});
      } else {
        ts::Run(a, {K(keys[rng() % keys.size()])});
      }
      TextArea fresh = area(width, 4, a.Value());
      fresh.SetCursorOffset(a.CursorOffset());
      // Every row in view, so that both views start at the first row.
      a.SetHeight(fresh.DisplayRowCount());
      fresh.SetHeight(fresh.DisplayRowCount());
      const std::string where = "width " + std::to_string(width) + ", step " + std::to_string(step);
      ASSERT_EQ(a.DisplayRowCount(), fresh.DisplayRowCount()) << where;
      ASSERT_EQ(a.LineInfo(), fresh.LineInfo()) << where;
      ASSERT_EQ(rows(a), rows(fresh)) << where;
      const std::u32string runes = detail::decodeRunes(a.Value());
      ASSERT_EQ(a.CursorByteOffset(),
                detail::encodeRunes(
                    std::u32string_view(runes).substr(0, static_cast<size_t>(a.CursorOffset())))
                    .size())
          << where;
      ASSERT_EQ(a.Length(), static_cast<int>(runes.size())) << where;
    }
  }
}

// Long typing, one key at a time, at the end and in the middle of a line.
TEST(TextAreaTest, LongTypingKeepsRowsAndCursor) {
  TextArea a = area(22, 200);
  std::string typed;
  for (int i = 0; i < 3000; ++i) {
    const std::string ch = i % 7 == 6 ? " " : std::string(1, static_cast<char>('a' + i % 26));
    ts::Run(a, {T(ch)});
    typed += ch;
    if (i == 2000) {
      for (int k = 0; k < 500; ++k) ts::Run(a, {K("left")});
    }
  }
  TextArea fresh = area(22, 200, a.Value());
  fresh.SetCursorOffset(a.CursorOffset());
  EXPECT_EQ(a.CursorOffset(), 1501 + 999);
  EXPECT_EQ(a.Value().size(), typed.size());
  EXPECT_EQ(a.DisplayRowCount(), fresh.DisplayRowCount());
  EXPECT_EQ(a.LineInfo(), fresh.LineInfo());
  EXPECT_EQ(rows(a), rows(fresh));
}

struct lineInfoCase {
  const char* what;
  std::string value;
  int offset;
  TextAreaLineInfo want;
};

TEST(TextAreaTest, LineInfoPlacesTheCursorAmongDisplayRows) {
  const lineInfoCase cases[] = {
      {"start of the text", "hello world again", 0, {3, 0, 0, 0, 0}},
      {"inside the second row", "hello world again", 8, {3, 1, 6, 2, 2}},
      {"at a row's start", "hello world again", 6, {3, 1, 6, 0, 0}},
      {"at the end", "hello world again", 17, {3, 2, 12, 5, 5}},
      {"columns of wide characters", "日本語テキスト", 5, {2, 1, 4, 1, 2}},
      {"a later logical line", "ab\nhello world again", 3 + 8, {3, 1, 6, 2, 2}},
      {"an empty line", "ab\n\ncd", 3, {1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TextArea a = area(10, 6, c.value);
    a.SetCursorOffset(c.offset);
    EXPECT_EQ(a.LineInfo(), c.want) << c.what;
  }
}

TEST(TextAreaTest, MovesByDisplayRowsKeepingTheColumn) {
  TextArea a = area(10, 6, "hello world again");
  a.SetCursorOffset(3);
  const int want[][2] = {{0, 9}, {0, 15}, {0, 15}};  // down, down, down on the last row
  for (const auto& w : want) {
    a.CursorDown();
    EXPECT_EQ(a.Line(), w[0]);
    EXPECT_EQ(a.Column(), w[1]);
  }
  a.CursorUp();
  a.CursorUp();
  EXPECT_EQ(a.Column(), 3) << "the column of the first move is kept";

  // A row that continues on the next one ends before the next row's start:
  // from the end of the last row, up lands on the space that ends "world ".
  a.MoveToEnd();
  a.CursorUp();
  EXPECT_EQ(a.Column(), 11);
  EXPECT_EQ(a.LineInfo().RowOffset, 1);

  // The walk that counts the composer's rows: down row by row from the top.
  a.MoveToBegin();
  int seen = 1;
  for (;;) {
    const int line = a.Line(), col = a.Column();
    a.CursorDown();
    if (a.Line() == line && a.Column() == col) break;
    ++seen;
  }
  EXPECT_EQ(seen, a.DisplayRowCount());
}

TEST(TextAreaTest, ViewScrollsToTheCursor) {
  TextArea a = area(20, 2, "1\n2\n3\n4\n5");
  a.Blur();
  EXPECT_EQ(rows(a), (std::vector<std::string>{"4", "5"}));
  a.Focus();
  for (int i = 0; i < 3; ++i) a.Update(ts::Press("up"));
  a.Blur();
  EXPECT_EQ(rows(a), (std::vector<std::string>{"2", "3"}));
  a.Focus();
  a.Update(ts::Press("down"));
  a.Blur();
  EXPECT_EQ(rows(a), (std::vector<std::string>{"2", "3"}))
      << "no scroll while the cursor is in view";

  // When the text shrinks, earlier rows fill the view again.
  a = area(20, 2, "1\n2\n3");
  a.Update(ts::Press("backspace"));
  a.Update(ts::Press("backspace"));
  a.Blur();
  EXPECT_EQ(rows(a), (std::vector<std::string>{"1", "2"}));
}

TEST(TextAreaTest, CursorOffsetsCountCharactersAndLineBreaks) {
  TextArea a = area(40, 6, "abc\ndefgh\nxy日本");
  a.SetCursorOffset(4 + 6 + 2);
  EXPECT_EQ(a.Line(), 2);
  EXPECT_EQ(a.Column(), 2);
  for (int i = 0; i <= a.Length(); ++i) {
    a.SetCursorOffset(i);
    EXPECT_EQ(a.CursorOffset(), i);
  }
  a.SetCursorOffset(999);
  EXPECT_EQ(a.CursorOffset(), a.Length());
  a.SetCursorOffset(-5);
  EXPECT_EQ(a.CursorOffset(), 0);
}

TEST(TextAreaTest, WhatMayEnterTheText) {
  TextArea a = area(40, 6);
  a.CharLimit = 5;
  ts::Run(a, {T("ab"), K("enter"), T("cdef")});
  EXPECT_EQ(a.Value(), "ab\ncd") << "the line break counts";
  a.SetValue("123456789");
  EXPECT_EQ(a.Value(), "12345");

  a = area(40, 6);
  ts::Run(a, {P("x\r\ny\rz\x1b]52;c;aGk=\x07\x1b[2J!")});
  EXPECT_EQ(a.Value(), "x\ny\nz!");

  a = area(40, 6, "hello");
  a.CursorStart();
  a.InsertString("X\nY");
  EXPECT_EQ(a.Value(), "X\nYhello");
  EXPECT_EQ(a.Line(), 1);
  EXPECT_EQ(a.Column(), 1);
  a.Reset();
  EXPECT_EQ(a.Value(), "");
  EXPECT_EQ(a.CursorOffset(), 0);
  EXPECT_EQ(a.LineCount(), 1);

  a.Blur();
  a.Update(cellvane::PasteEvent{"ignored"});
  EXPECT_EQ(a.Value(), "") << "a blurred area takes no input";
}

// The composer's shape: a two-column prompt, "› " on the first row.
TextArea composer(int width, int height, std::string value) {
  TextArea a = area(width, height, std::move(value));
  a.SetPromptFunc(2, [](int row) { return row == 0 ? std::string("› ") : std::string("  "); });
  return a;
}

TEST(TextAreaTest, ViewHasHeightRowsOfWidthColumns) {
  TextArea a = composer(12, 4, "hello world");
  a.Styles.Focused.Prompt = Style().Bold();
  const std::string view = a.View();
  const auto lines = SplitLines(view);
  ASSERT_EQ(lines.size(), 4u);
  for (auto l : lines) EXPECT_EQ(Width(l), 12);
  const auto screen = Drawn(view, 12);
  EXPECT_EQ(Row(screen, 0), "› hello");
  EXPECT_EQ(Row(screen, 1), "  world ");
  EXPECT_EQ(ts::ColumnsWith(screen, 1, cellvane::AttrReverse), std::vector<int>{7});
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(ts::ColumnsWith(screen, y, cellvane::AttrBold), (std::vector<int>{0, 1})) << y;
  }

  // The placeholder, cut to the row, the cursor on its first character.
  a = composer(12, 2, "");
  a.Placeholder = "ctrl+g editor";
  auto s = Drawn(a.View(), 12);
  EXPECT_EQ(Row(s, 0), "› ctrl+g edi");
  EXPECT_EQ(ts::ColumnsWith(s, 0, cellvane::AttrReverse), std::vector<int>{2});
  a.Blur();
  s = Drawn(a.View(), 12);
  EXPECT_TRUE(ts::ColumnsWith(s, 0, cellvane::AttrReverse).empty());
}

TEST(TextAreaTest, MouseSelection) {
  // Rows in view: "hello " and "world" of the first line, then "second".
  TextArea a = composer(12, 3, "hello world\nsecond");
  a.Styles.Selection = Style().Italic();
  a.BeginSelection(2 + 2, 0);
  EXPECT_TRUE(a.Selecting());
  EXPECT_FALSE(a.HasSelection()) << "anchor and head are the same point";
  a.ExtendSelection(2 + 3, 1);
  EXPECT_TRUE(a.HasSelection());
  EXPECT_EQ(a.SelectionAnchor(), (TextPosition{0, 2}));
  EXPECT_EQ(a.SelectionHead(), (TextPosition{0, 9}));
  EXPECT_EQ(a.SelectedText(), "llo wor");
  EXPECT_EQ(a.Column(), 9) << "the cursor follows the head";
  const auto screen = Drawn(a.View(), 12);
  EXPECT_EQ(ts::ColumnsWith(screen, 0, cellvane::AttrItalic), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(ts::ColumnsWith(screen, 1, cellvane::AttrItalic), (std::vector<int>{2, 3, 4}));

  a.EndSelection();
  EXPECT_FALSE(a.Selecting());
  EXPECT_EQ(a.SelectedText(), "llo wor") << "ending the drag keeps the selection";

  // Past the text of a row the head takes the row's end; below the last row,
  // the last row.
  a.BeginSelection(2 + 1, 1);
  a.ExtendSelection(2 + 9, 2);
  EXPECT_EQ(a.SelectedText(), "orld\nsecond");
  a.ExtendSelection(0, 50);
  EXPECT_EQ(a.SelectionHead(), (TextPosition{1, 0}));

  // Upward drags select the same text.
  a.BeginSelection(2 + 3, 1);
  a.ExtendSelection(2 + 2, 0);
  EXPECT_EQ(a.SelectedText(), "llo wor");

  // A key clears the selection and acts from the cursor.
  a.Update(ts::Press("right"));
  EXPECT_FALSE(a.HasSelection());
  EXPECT_EQ(a.SelectionAnchor(), (TextPosition{0, 3}));
  EXPECT_EQ(a.SelectedText(), "");
}

TEST(TextAreaTest, CursorBlinksUnlessSteady) {
  TextArea a;
  a.SetValue("x");
  const Cmd tick = a.Focus();
  ASSERT_NE(tick, nullptr);
  EXPECT_NE(a.Update(ts::Fire(tick)), nullptr);
  EXPECT_TRUE(ts::ColumnsWith(Drawn(a.View(), 40), 0, cellvane::AttrReverse).empty());

  a.Styles.Cursor = CursorStyle{};
  a.Blur();
  EXPECT_EQ(a.Focus(), nullptr) << "the composer's cursor does not blink";
  EXPECT_EQ(ts::ColumnsWith(Drawn(a.View(), 40), 0, cellvane::AttrReverse), std::vector<int>{1});
}

}  // namespace
}  // namespace veltra::terminalui
