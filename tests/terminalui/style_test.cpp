/*
 * Renders text through Style and judges the result by drawing the escape sequences back into a
 * grid of cells, so most checks compare what a terminal would show instead of exact bytes. The
 * helper pen builds the expected cell style, Drawn gives the actual cells, and SamePen or
 * colorEqual compares the two; Strip and Width serve where only the text or the column count
 * matters. The tests share no state: each builds its own styles, and deriving one style from
 * another leaves the base usable for further variants.
 */
#include "terminalui/style.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/styled_cells.hpp"
#include "terminalui/text.hpp"

namespace veltra::terminalui {
namespace {

using cellvane::colorEqual;
using cellvane::ColorValue;
using testing::Drawn;

// The defaults mean no colour, no attributes and no underline, so a case names only what it
// expects to differ. Underline is a field apart from the attribute bits, which is why an
// underlined expectation passes 0 for attrs first.
cellvane::Style pen(cellvane::OptColor fg, cellvane::OptColor bg = {}, uint8_t attrs = 0,
                    uint8_t underline = cellvane::UnderlineNone) {
  cellvane::Style s;
  s.Fg = fg;
  s.Bg = bg;
  s.Attrs = attrs;
  s.Underline = underline;
  return s;
}

TEST(StyleTest, ColoursParseFromPaletteIndicesAndHex) {
  // The kind changes between 15 and 16, so both sides of that edge are checked. Expectations
  // further down rely on it: AnsiColor(5) must equal Basic(5), AnsiColor(200) must equal
  // Indexed(200).
  EXPECT_EQ(AnsiColor(5).kind, ColorValue::Kind::basic);
  EXPECT_EQ(AnsiColor(15).kind, ColorValue::Kind::basic);
  EXPECT_EQ(AnsiColor(16).kind, ColorValue::Kind::indexed);
  EXPECT_EQ(AnsiColor(200).Index, 200);

  // In the short form each digit is doubled, so #abc gives aa bb cc. The refused texts are empty,
  // lack the hash, have five digits, hold a non-hex digit or end in a space; their r, g and b are
  // never read.
  const struct {
    std::string text;
    bool ok;
    uint8_t r, g, b;
  } cases[] = {
      {"#6fd1c4", true, 0x6f, 0xd1, 0xc4}, {"#6FD1C4", true, 0x6f, 0xd1, 0xc4},
      {"#abc", true, 0xaa, 0xbb, 0xcc},    {"", false, 0, 0, 0},
      {"6fd1c4", false, 0, 0, 0},          {"#12345", false, 0, 0, 0},
      {"#gg0000", false, 0, 0, 0},         {"#6fd1c4 ", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto got = HexColor(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(colorEqual(got, ColorValue::RGB(c.r, c.g, c.b))) << c.text;
    }
  }
}

// What a terminal shows for each property: the rendered text is drawn back
// into cells and the first cell's pen compared.
TEST(StyleTest, EachPropertyReachesTheCells) {
  // Dereferenced without a check, so the literal has to be one that HexColor accepts.
  const auto hex = *HexColor("#6fd1c4");
  // The expected pens are written out by hand and not taken from Style::Pen, so one value can
  // check both the drawn cells and Pen itself. An explicit Bold(false) is expected to draw like no
  // bold at all.
  const struct {
    const char* name;
    Style style;
    cellvane::Style want;
  } cases[] = {
      {"basic fg", Style().Foreground(AnsiColor(5)), pen(ColorValue::Basic(5))},
      {"indexed fg", Style().Foreground(AnsiColor(200)), pen(ColorValue::Indexed(200))},
      {"hex fg", Style().Foreground(hex), pen(hex)},
      {"bg", Style().Background(AnsiColor(8)), pen({}, ColorValue::Basic(8))},
      {"bold", Style().Bold(), pen({}, {}, cellvane::AttrBold)},
      {"faint", Style().Faint(), pen({}, {}, cellvane::AttrFaint)},
      {"italic", Style().Italic(), pen({}, {}, cellvane::AttrItalic)},
      {"underline", Style().Underline(), pen({}, {}, 0, cellvane::UnderlineSingle)},
      {"reverse", Style().Reverse(), pen({}, {}, cellvane::AttrReverse)},
      {"strike", Style().Strikethrough(), pen({}, {}, cellvane::AttrStrikethrough)},
      {"bold off", Style().Bold().Bold(false), pen({})},
      {"several", Style().Foreground(AnsiColor(1)).Background(hex).Bold().Italic(),
       pen(ColorValue::Basic(1), hex, cellvane::AttrBold | cellvane::AttrItalic)},
  };
  for (const auto& c : cases) {
    // Both the one-line form and the block form (several lines, a fill).
    for (const std::string text : {"héllo", "hé\nllo"}) {
      const auto d = Drawn(c.style.Render(text));
      // Coordinates are column, then row. Column 1 holds the é, two bytes in UTF-8 but one cell.
      EXPECT_TRUE(testing::SamePen(d.pen(0, 0), c.want)) << c.name << " / " << text;
      EXPECT_TRUE(testing::SamePen(d.pen(1, 0), c.want)) << c.name << " / " << text;
      EXPECT_TRUE(testing::SamePen(c.style.Pen(), c.want)) << c.name;
    }
  }
  EXPECT_EQ(Style().Render("plain"), "plain");
  // A NUL is kept, so what precedes it is the style's opening sequence
  // (how a selected row's inner resets are made to reopen the selection).
  const Style selected = Style().Reverse().Background(AnsiColor(4));
  // The length constructor is needed: a plain "\0" literal would convert to an empty string.
  const std::string nul = selected.Render(std::string(1, '\0'));
  const size_t at = nul.find('\0');
  ASSERT_NE(at, std::string::npos);
  // The opening sequence alone fills no cell, so an x is added to carry the pen.
  EXPECT_TRUE(testing::SamePen(Drawn(nul.substr(0, at) + "x").pen(0, 0), selected.Pen()));
  EXPECT_EQ(Style().Bold().Render(""), "");
}

TEST(StyleTest, InnerStylingWinsAndAnInnerResetReturnsToTheStyle) {
  // Traced over a red underlined style: a is red, b turns green, c is green and bold, and d and e
  // are red again, since both the short reset and the one with 0 must reopen the outer style.
  const std::string text = "a\x1b[32mb\x1b[1mc\x1b[md\x1b[0me";
  for (const Style& s : {Style().Foreground(AnsiColor(1)).Underline(),
                         Style().Foreground(AnsiColor(1)).Underline().Width(8)}) {
    const auto d = Drawn(s.Render(text));
    // The variant with Width(8) pads the row, so only its first five columns are compared.
    ASSERT_EQ(d.row(0).substr(0, 5), "abcde");
    const cellvane::Style red = pen(ColorValue::Basic(1), {}, 0, cellvane::UnderlineSingle);
    EXPECT_TRUE(testing::SamePen(d.pen(0, 0), red));
    EXPECT_TRUE(colorEqual(d.pen(1, 0).Fg, ColorValue::Basic(2)));
    EXPECT_EQ(d.pen(1, 0).Underline, cellvane::UnderlineSingle);
    EXPECT_EQ(d.pen(2, 0).Attrs, cellvane::AttrBold);
    EXPECT_TRUE(testing::SamePen(d.pen(3, 0), red));
    EXPECT_TRUE(testing::SamePen(d.pen(4, 0), red));
  }
}

TEST(StyleTest, LinksAndRowMarksSurviveABlock) {
  const std::string mark = "\x1b_veltra:chrome\x1b\\";
  // The literal is split after each \x07 because a hex escape swallows every hex digit that
  // follows, and a, b and c are all hex digits.
  const std::string text = mark +
                           "\x1b]8;;https://example.com\x07"
                           "ab\x1b]8;;\x07"
                           "c";
  const std::string out = Style().Foreground(AnsiColor(1)).Width(6).Render(text);
  // The mark is looked for in the raw output, as it must come through byte for byte.
  EXPECT_NE(out.find(mark), std::string::npos);
  const auto d = Drawn(out);
  const cellvane::Cell* a = d.screen.CellAt(0, 0);
  const cellvane::Cell* c = d.screen.CellAt(2, 0);
  ASSERT_TRUE(a && c);
  ASSERT_TRUE(a->Link);
  EXPECT_EQ(a->Link->URL, "https://example.com");
  EXPECT_TRUE(cellvane::LinkIsZero(c->Link.get()));
  EXPECT_TRUE(colorEqual(d.pen(1, 0).Fg, AnsiColor(1)));
}

TEST(StyleTest, InheritTakesOnlyWhatIsUnset) {
  const Style accent = Style().Foreground(AnsiColor(6)).Bold(false);
  const Style given = Style().Foreground(AnsiColor(1)).Background(AnsiColor(4)).Bold().Italic();
  // Foreground 6 and the explicit bold off stay; background 4 and italic were unset in accent, so
  // they come from given.
  const Style highlight = accent.Inherit(given);
  EXPECT_TRUE(colorEqual(highlight.GetForeground(), AnsiColor(6)));
  EXPECT_TRUE(colorEqual(highlight.GetBackground(), AnsiColor(4)));
  EXPECT_FALSE(highlight.GetBold()) << "an explicit false is a set value";
  EXPECT_TRUE(highlight.GetItalic());

  // Sizes, padding and the border come along too.
  const Style box = Style().BorderShape(RoundedBorder()).Width(12).PaddingLeft(2);
  const Style framed = Style().Foreground(AnsiColor(3)).Inherit(box);
  EXPECT_EQ(framed.Render("x"), box.Foreground(AnsiColor(3)).Render("x"));

  // Styles are values: deriving one leaves the original as it was.
  EXPECT_FALSE(given.GetUnderline());
  const Style underlined = given.Underline();
  EXPECT_TRUE(underlined.GetUnderline());
  EXPECT_FALSE(given.GetUnderline());
  EXPECT_FALSE(given == underlined);
  EXPECT_TRUE(given == Style(given));
  // Equality looks at what is set, not at what is drawn: the last Bold call wins, yet bold off
  // differs from never set, the same distinction Inherit depends on.
  EXPECT_TRUE(Style().Bold().Bold(false) == Style().Bold(false));
  EXPECT_FALSE(Style().Bold(false) == Style());
}

TEST(StyleTest, WidthFillsOrWrapsTheBlock) {
  const Style s = Style().Background(AnsiColor(4)).Width(10);
  const auto d = Drawn(s.Render("ab"));
  ASSERT_EQ(d.width(), 10);
  EXPECT_TRUE(colorEqual(d.pen(9, 0).Bg, AnsiColor(4))) << "the fill carries the background";

  const auto wrapped = Drawn(s.Render("the quick brown fox"));
  ASSERT_EQ(wrapped.height(), 2);
  // The text is 19 columns wide. The first row is full at 10 with its space, and "brown fox" is 9,
  // so one column of fill is added.
  EXPECT_EQ(wrapped.row(0), "the quick ");
  EXPECT_EQ(wrapped.row(1), "brown fox ");

  // Without a width, lines fill to the widest.
  const auto block = Drawn(Style().Background(AnsiColor(4)).Render("a\nabc"));
  EXPECT_TRUE(colorEqual(block.pen(2, 0).Bg, AnsiColor(4)));

  // Height adds rows; MaxWidth cuts after everything else, a wide character
  // that would straddle the cut becoming a space.
  EXPECT_EQ(Height(Style().Height(4).Render("a\nb")), 4);
  EXPECT_EQ(Strip(Style().MaxWidth(3).Render("abcdef\nab")), "abc\nab ");
  EXPECT_EQ(Strip(Style().MaxWidth(3).Render("a日本")), "a日");
  EXPECT_EQ(Strip(Style().MaxWidth(4).Render("ab日本")), "ab日");
  // Here 日 would take columns 2 and 3 while the cut falls after column 2, so a space stands in and
  // the row is still 3 wide.
  EXPECT_EQ(Strip(Style().MaxWidth(3).Render("ab日")), "ab ");
  // A dialog's background: cut, never wrapped, to exactly its size.
  const Style dim = Style().Foreground(AnsiColor(8)).Width(4).Height(3).MaxHeight(3);
  // Truncate comes first so that Width(4) finds nothing to wrap; otherwise "abcdef" would take two
  // rows and push c out of the three that MaxHeight keeps.
  const std::string filled = dim.Render(Truncate("abcdef\nb\nc\nd\ne", 4, ""));
  EXPECT_EQ(Strip(filled), "abcd\nb   \nc   ");
  EXPECT_TRUE(colorEqual(Drawn(filled).pen(3, 1).Fg, AnsiColor(8)));
  // Tabs become four spaces instead of vanishing.
  EXPECT_EQ(Strip(Style().Width(8).Render("a\tb")), "a    b  ");
}

// The shortcut menu's box: a rounded border in the rule colour, horizontal
// padding, a total width with the border included.
TEST(StyleTest, ARoundedBorderWithPaddingHasTheTotalWidth) {
  // The 15 columns are 2 of border, 4 of padding and 9 for text, which "shortcuts" and "esc close"
  // fill exactly.
  const Style box =
      Style().BorderShape(RoundedBorder()).BorderForeground(AnsiColor(8)).Padding(0, 2).Width(15);
  const std::string out = box.Render(Style().Bold().Render("shortcuts") + "\n\nesc close");
  const auto d = Drawn(out);
  ASSERT_EQ(d.height(), 5);
  ASSERT_EQ(d.width(), 15);
  EXPECT_EQ(d.row(0), "╭─────────────╮");
  EXPECT_EQ(d.row(1), "│  shortcuts  │");
  EXPECT_EQ(d.row(2), "│             │");
  EXPECT_EQ(d.row(3), "│  esc close  │");
  EXPECT_EQ(d.row(4), "╰─────────────╯");
  for (std::string_view line : SplitLines(out)) EXPECT_EQ(Width(line), 15);
  EXPECT_TRUE(colorEqual(d.pen(0, 0).Fg, AnsiColor(8)));
  EXPECT_TRUE(colorEqual(d.pen(14, 3).Fg, AnsiColor(8)));
  // Column 3 is the first text column, after one of border and two of padding.
  EXPECT_EQ(d.pen(3, 1).Attrs, cellvane::AttrBold);
  EXPECT_FALSE(d.pen(3, 3).Fg.has_value()) << "the border colour stays on the border";

  // Text wider than what is left inside wraps there.
  const auto narrow = Drawn(box.Render("one two three"));
  EXPECT_EQ(narrow.row(1), "│  one two    │");
  EXPECT_EQ(narrow.row(2), "│  three      │");

  // A wide character in a one-column box cannot push the border out.
  const std::string tiny = Style().BorderShape(RoundedBorder()).Width(3).Render("日x");
  for (std::string_view line : SplitLines(tiny)) EXPECT_EQ(Width(line), 3) << tiny;
  EXPECT_EQ(Drawn(tiny).row(1), "│ │");
  EXPECT_EQ(Drawn(tiny).row(2), "│x│");

  // Padding shows the background only, not the text's attributes.
  const auto padded = Drawn(Style().Background(AnsiColor(4)).Underline().Padding(1, 1).Render("x"));
  ASSERT_EQ(padded.width(), 3);
  ASSERT_EQ(padded.height(), 3);
  EXPECT_TRUE(colorEqual(padded.pen(0, 0).Bg, AnsiColor(4)));
  // In this 3 by 3 block only the centre cell holds text, so (0, 1) is padding beside the x and
  // must not be underlined.
  EXPECT_EQ(padded.pen(0, 1).Underline, cellvane::UnderlineNone);
  EXPECT_EQ(padded.pen(1, 1).Underline, cellvane::UnderlineSingle);
}

}  // namespace
}  // namespace veltra::terminalui
