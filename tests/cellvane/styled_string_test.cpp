// Styled strings drawn onto a screen buffer and read back cell by cell:
// pens, links, positions, clusters, passed-through strings and untrusted
// text.
#include "cellvane/styled_string.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cellvane/detail/ansi.hpp"
#include "cellvane/detail/styled_string.hpp"

namespace veltra::cellvane {
namespace {

using namespace std::string_literals;

// A colour by kind and value, so that a basic red and palette index 1 (equal
// on screen) still read differently.
std::string describeColor(const OptColor& c) {
  if (!c) return "-";
  switch (c->kind) {
    case ColorValue::Kind::basic:
      return "basic:" + std::to_string(c->Index);
    case ColorValue::Kind::indexed:
      return "indexed:" + std::to_string(c->Index);
    case ColorValue::Kind::rgb:
      return "rgb:" + std::to_string(c->R) + "," + std::to_string(c->G) + "," +
             std::to_string(c->B);
    case ColorValue::Kind::other:
      return "other:" + std::to_string(c->R) + "," + std::to_string(c->G) + "," +
             std::to_string(c->B) + "," + std::to_string(c->A);
  }
  return "?";
}

std::string describe(const Style* s) {
  if (!s) return "zero";
  return "fg=" + describeColor(s->Fg) + " bg=" + describeColor(s->Bg) +
         " ulc=" + describeColor(s->UnderlineColor) + " ul=" + std::to_string(s->Underline) +
         " attrs=" + std::to_string(s->Attrs);
}

// The style of a described form, null for the zero style.
std::string describeValue(const Style& s) {
  if (s.IsZero()) return "zero";
  return describe(&s);
}

Style pen(uint8_t attrs, OptColor fg = std::nullopt, OptColor bg = std::nullopt,
          uint8_t underline = 0, OptColor ulc = std::nullopt) {
  Style s;
  s.Attrs = attrs;
  s.Fg = fg;
  s.Bg = bg;
  s.Underline = underline;
  s.UnderlineColor = ulc;
  return s;
}

ScreenBuffer drawn(const std::string& text, int w, int h, Area area) {
  ScreenBuffer screen = NewScreenBuffer(w, h);
  StyledString(text).Draw(screen, area);
  return screen;
}

ScreenBuffer drawn(const std::string& text, int w = 10, int h = 3) {
  return drawn(text, w, h, Rect(0, 0, w, h));
}

// Every SGR form reaches the pen the same way through ReadStyle and through
// drawing "\x1b[" params "m" before an X.
TEST(StyledStringTest, SgrParametersSetThePen) {
  struct Case {
    std::string params;
    Style want;
  };
  const auto rgb = ColorValue::RGB;
  const std::vector<Case> cases = {
      {"1", pen(AttrBold)},
      {"1;2;3;5;6;7;8;9", pen(0xff)},
      {"", {}},
      {";", {}},
      {"1;0;3", pen(AttrItalic)},
      {"1;2;22", {}},
      {"3;23", {}},
      {"4;24", {}},
      {"5;6;25", {}},
      {"7;8;9;27;28;29", {}},
      {"31", pen(0, ColorValue::Basic(1))},
      {"37;47", pen(0, ColorValue::Basic(7), ColorValue::Basic(7))},
      {"91;107", pen(0, ColorValue::Basic(9), ColorValue::Basic(15))},
      {"31;41;39;49", {}},
      {"38;5;196", pen(0, ColorValue::Indexed(196))},
      {"48;5;300", pen(0, std::nullopt, ColorValue::Indexed(44))},  // modulo 256
      {"38;2;255;0;0", pen(0, rgb(255, 0, 0))},
      {"38:2::255:0:0", pen(0, rgb(255, 0, 0))},  // colour-space identifier left empty
      {"38:2:7:255:0:0", pen(0, rgb(255, 0, 0))},
      {"38:2:255:0:0", pen(0, rgb(255, 0, 0))},  // no identifier
      {"38:5:196", pen(0, ColorValue::Indexed(196))},
      {"38;2;1;2;3;1", pen(AttrBold, rgb(1, 2, 3))},  // what the colour leaves is a code
      {"38;3;255;0;0", pen(0, ColorValue::Other(0, 0xffff, 0xffff, 0xffff))},
      {"38;4;0;0;0;255", pen(0, ColorValue::Other(0, 0, 0, 0xffff))},
      {"38;6;1;2;3;4", pen(0, ColorValue::Other(0x101, 0x202, 0x303, 0x404))},
      {"38;1", pen(0, ColorValue::Other(0, 0, 0, 0))},
      {"31;38;0", {}},
      {"31;38;0;1", pen(AttrBold)},
      {"58:2::1:2:3", pen(0, std::nullopt, std::nullopt, 0, rgb(1, 2, 3))},
      {"58;5;9;59", {}},
      // Incomplete or unknown forms leave the colour and read on as codes.
      {"38;5", pen(AttrSlowBlink)},
      {"31;38;2;1;2", pen(AttrFaint | AttrBold, ColorValue::Basic(1))},
      {"38:5;1", pen(AttrSlowBlink | AttrBold)},
      {"38;7;1", pen(AttrReverse | AttrBold)},
      {"38", {}},
      // Underline styles after a colon; other values are codes of their own.
      {"4", pen(0, std::nullopt, std::nullopt, UnderlineSingle)},
      {"4:3", pen(0, std::nullopt, std::nullopt, UnderlineCurly)},
      {"4:5", pen(0, std::nullopt, std::nullopt, UnderlineDashed)},
      {"4:0", {}},
      {"4;4:0", {}},
      {"4:", {}},
      {"4;3", pen(AttrItalic, std::nullopt, std::nullopt, UnderlineSingle)},
      {"4;4:7", pen(AttrReverse, std::nullopt, std::nullopt, UnderlineSingle)},
      {"10;20;26;50;99;108;65535;99999999999", {}},
  };
  std::vector<Case> all = cases;
  // Only the first 32 parameters count.
  std::string zeros;
  for (int i = 0; i < 31; ++i) zeros += "0;";
  all.push_back({zeros + "1", pen(AttrBold)});
  all.push_back({zeros + "0;1", {}});
  all.push_back({zeros + "38;5;1", {}});
  for (const auto& c : all) {
    Style s;
    ReadStyle(c.params, s);
    EXPECT_EQ(describeValue(s), describeValue(c.want)) << "ReadStyle " << c.params;

    const ScreenBuffer screen = drawn("\x1b[" + c.params + "mX");
    const Cell* x = screen.CellAt(0, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Content, "X");
    EXPECT_EQ(describe(x->Style.get()), describeValue(c.want)) << "Draw " << c.params;
  }
  // ReadStyle changes what it is given; no parameters at all reset it.
  Style s = pen(AttrBold, ColorValue::Basic(2));
  ReadStyle("3;49", s);
  EXPECT_EQ(describeValue(s), describeValue(pen(AttrBold | AttrItalic, ColorValue::Basic(2))));
  ReadStyle("", s);
  EXPECT_TRUE(s.IsZero());
}

// Only "m" with no private marker and no intermediate is SGR; the 8-bit CSI
// counts too. The pen changes from the cell after the sequence on.
TEST(StyledStringTest, ThePenChangesAtTheSequence) {
  struct Case {
    std::string text;
    std::vector<std::string> want;  // the style of cells 0, 1, ...
  };
  const std::string bold = describeValue(pen(AttrBold));
  const std::vector<Case> cases = {
      {"a\x1b[1mb", {"zero", bold}},
      {"\x1b[1ma\x1b[0mb", {bold, "zero"}},
      {"\x1b[1ma\x1b[mb", {bold, "zero"}},
      {"\x9b"
       "1ma",
       {bold}},
      {"\x1b[?1ma", {"zero"}},
      {"\x1b[1 ma", {"zero"}},
      {"\x1b[1;2Ha\x1b[1qb", {"zero", "zero"}},
      {"\x1b[1\x18m", {"zero"}},  // cut by CAN, then "m" is text
  };
  for (const auto& c : cases) {
    const ScreenBuffer screen = drawn(c.text);
    for (size_t i = 0; i < c.want.size(); ++i) {
      const Cell* cell = screen.CellAt(static_cast<int>(i), 0);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(describe(cell->Style.get()), c.want[i]) << testing::PrintToString(c.text) << i;
    }
  }
}

// Equal pens share one record however they were written; the zero pen is
// null.
TEST(StyledStringTest, EqualPensShareOneRecord) {
  const ScreenBuffer screen = drawn("\x1b[1ma\x1b[0m\x1b[1mb\x1b[22;1mc\x1b[mz\x1b[31md");
  const Line& line = screen.RenderBuffer.Buffer.Lines[0];
  ASSERT_NE(line.Cells[0].Style, nullptr);
  EXPECT_EQ(line.Cells[0].Style.get(), line.Cells[1].Style.get());
  EXPECT_EQ(line.Cells[0].Style.get(), line.Cells[2].Style.get());
  EXPECT_EQ(line.Cells[3].Style, nullptr);
  EXPECT_NE(line.Cells[4].Style.get(), line.Cells[0].Style.get());
  // A basic colour and the palette index with the same channels stay apart.
  const ScreenBuffer kinds = drawn("\x1b[31ma\x1b[38;5;1mb");
  const Line& k = kinds.RenderBuffer.Buffer.Lines[0];
  EXPECT_EQ(describe(k.Cells[0].Style.get()), describeValue(pen(0, ColorValue::Basic(1))));
  EXPECT_EQ(describe(k.Cells[1].Style.get()), describeValue(pen(0, ColorValue::Indexed(1))));
}

TEST(StyledStringTest, HyperlinksOpenAndClose) {
  const ScreenBuffer screen = drawn("\x1b]8;;http://x.test/a\x1b\\ab\x1b]8;;\x1b\\c");
  const Line& line = screen.RenderBuffer.Buffer.Lines[0];
  ASSERT_NE(line.Cells[0].Link, nullptr);
  EXPECT_EQ(line.Cells[0].Link->URL, "http://x.test/a");
  EXPECT_EQ(line.Cells[0].Link->Params, "");
  EXPECT_EQ(line.Cells[0].Link.get(), line.Cells[1].Link.get());
  EXPECT_EQ(line.Cells[2].Link, nullptr);
  EXPECT_EQ(line.Cells[2].Content, "c");

  struct Case {
    std::string text;
    std::string url, params;  // of the link on the X
  };
  const std::string longURL(5000, 'u');
  const std::vector<Case> cases = {
      {"\x1b]8;id=1;http://a;b=c\x07X", "http://a;b=c", "id=1"},
      {"\x9d"
       "8;;http://b\x9cX",
       "http://b", ""},
      {"\x1b]8;;http://a\x07\x1b]8;http://b\x07X", "http://a", ""},  // one ";": no change
      {"\x1b]8;;http://a\x07\x1b]8\x07X", "http://a", ""},
      {"\x1b]08;;http://a\x07X", "http://a", ""},
      {"\x1b]0;title\x07\x1b]18;;http://a\x07X", "", ""},
      {"\x1b]8;;http://a\x18X", "", ""},     // cancelled
      {"\x1b]8;;http://a\x1b[1mX", "", ""},  // cut short by another sequence
      {"\x1b]8;;" + longURL + "\x07X", longURL.substr(0, 4096 - 3), ""},  // payload limit
  };
  for (const auto& c : cases) {
    const ScreenBuffer s = drawn(c.text);
    const Cell* x = s.CellAt(0, 0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Content, "X") << c.text.substr(0, 40);
    EXPECT_EQ(LinkString(x->Link.get()), c.url) << c.text.substr(0, 40);
    EXPECT_EQ(x->Link ? x->Link->Params : "", c.params) << c.text.substr(0, 40);
  }

  Link l{"http://keep", "p"};
  ReadLink("8", l);
  ReadLink("8;x", l);
  EXPECT_EQ(l.URL, "http://keep");
  ReadLink("8;;", l);
  EXPECT_TRUE(l.IsZero());
}

// Where the text lands: the area's corner, line feeds and carriage returns,
// the right and bottom edges, and what is dropped.
TEST(StyledStringTest, TextLandsInTheArea) {
  struct Case {
    const char* name;
    std::string text;
    Area area;
    std::string want;  // the 8x4 screen's plain text
  };
  const std::vector<Case> cases = {
      {"corner and line feed", "ab\ncd", Rect(3, 2, 5, 2), "\n\n   ab\n   cd"},
      {"right edge drops the rest of the row", "abcdef\ngh", Rect(0, 0, 4, 2), "abcd\ngh\n\n"},
      {"tab and other controls",
       "ab\tcd\x07\x7f\x85\x1b"
       "7e",
       Rect(0, 0, 8, 1), "abcde\n\n\n"},
      {"carriage return", "abc\rX", Rect(1, 0, 4, 1), " Xbc\n\n\n"},
      {"CR LF is one line feed", "ab\r\ncd\r\n\r\nef", Rect(0, 0, 8, 4), "ab\ncd\n\nef"},
      {"bottom edge stops drawing", "a\nb\nc\nd", Rect(0, 1, 8, 2), "\na\nb\n"},
      {"wide cell at the last column", "abc\xe4\xb8\x96!", Rect(0, 0, 4, 1),
       "abc\xe4\xb8\x96\n\n\n"},
      {"stray continuation byte",
       "a\xa0"
       "b",
       Rect(0, 0, 8, 1), "ab\n\n\n"},
      {"empty text", "", Rect(0, 0, 8, 4), "\n\n\n"},
  };
  for (const auto& c : cases) {
    const ScreenBuffer screen = drawn(c.text, 8, 4, c.area);
    EXPECT_EQ(screen.String(), c.want) << c.name;
  }
  // The wide cell at the area's last column is stored there, whole.
  const ScreenBuffer wide = drawn("abc\xe4\xb8\x96", 8, 1, Rect(0, 0, 4, 1));
  EXPECT_EQ(wide.CellAt(3, 0)->Content, "\xe4\xb8\x96");
  EXPECT_EQ(wide.CellAt(3, 0)->Width, 2);
}

// The area is blanked before drawing; positions outside it keep their cells.
TEST(StyledStringTest, DrawBlanksOnlyItsArea) {
  ScreenBuffer screen = NewScreenBuffer(6, 3);
  Cell dot = NewCell(screen.WidthMethod(), ".");
  screen.Fill(&dot);
  StyledString("ab").Draw(screen, Rect(1, 1, 3, 2));
  EXPECT_EQ(screen.String(), "......\n.ab ..\n.   ..");
}

// Areas the screen does not cover, inverted areas and areas at the end of
// int neither crash nor reach cells outside the screen.
TEST(StyledStringTest, DegenerateAreasAreHarmless) {
  struct Case {
    const char* name;
    Area area;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"larger than the screen", Rect(-2, -1, 100, 100), "\n\xe4\xb8\x96\xe4\xb8\x96\n"},
      {"inverted", {{3, 2}, {1, 0}}, "\n\n"},
      {"empty", Rect(1, 1, 0, 0), "\n\n"},
      {"at the end of int", {{INT_MAX - 1, INT_MAX - 1}, {INT_MAX, INT_MAX}}, "\n\n"},
  };
  for (const auto& c : cases) {
    const ScreenBuffer screen = drawn("ab\ncd\nef\xe4\xb8\x96\xe4\xb8\x96", 4, 3, c.area);
    EXPECT_EQ(screen.String(), c.want) << c.name;
  }
}

TEST(StyledStringTest, ZeroWidthClustersJoinTheCellBefore) {
  std::string many;  // 300 combining acutes, far past what a cell holds in place
  for (int i = 0; i < 300; ++i) many += "\xcc\x81";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;  // contents of cells 0, 1, ...
  };
  const std::vector<Case> cases = {
      {"combining acute after a letter", "e\xcc\x81x", {"e\xcc\x81", "x"}},
      {"combining mark at the start", "\xcc\x81x", {"x", " "}},
      {"after a sequence", "e\x1b[1m\xcc\x81x", {"e\xcc\x81", "x"}},
      {"lone joiner", "a\n\xe2\x80\x8d", {"a\xe2\x80\x8d", " "}},
      {"on a wide cell", "\xe4\xb8\x96\xcc\x81!", {"\xe4\xb8\x96\xcc\x81", "", "!"}},
      {"at the end of the text", "ab\xcc\x81\xcc\xa3", {"a", "b\xcc\x81\xcc\xa3"}},
      {"a long run of marks", "e" + many + "x", {"e" + many, "x"}},
      {"then overwritten after a return", "e" + many + "\rx", {"x", " "}},
      {"on the cell before a return", "ab" + many + "\r\xcc\x81", {"a", "b" + many + "\xcc\x81"}},
  };
  for (const auto& c : cases) {
    const ScreenBuffer screen = drawn(c.text);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(screen.CellAt(static_cast<int>(i), 0)->Content, c.want[i]) << c.name << i;
    }
  }
  EXPECT_EQ(drawn("e\xcc\x81").CellAt(0, 0)->Width, 1);
}

// APC, DCS, SOS and PM strings ended by ESC "\" ride inside the next cell,
// or the last drawn one at the end; anything else is dropped.
TEST(StyledStringTest, StringSequencesRideInCells) {
  const std::string apc = "\x1b_Gf=24;AAAA\x1b\\";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;  // contents of cells 0, 1, ...
  };
  const std::vector<Case> cases = {
      {"before a cell", apc + "x", {apc + "x"}},
      {"at the end", "ab" + apc, {"a", "b" + apc}},
      {"two before a cell", "\x1bPq\x1b\\\x1bXs\x1b\\y", {"\x1bPq\x1b\\\x1bXs\x1b\\y"}},
      {"8-bit introducers",
       "\x9f"
       "a\x1b\\\x90"
       "d\x1b\\\x98s\x1b\\\x9ep\x1b\\x",
       {"\x9f"
        "a\x1b\\\x90"
        "d\x1b\\\x98s\x1b\\\x9ep\x1b\\x"}},
      {"ended by 8-bit ST", "\x1b_G\x9cx", {"x"}},
      {"cut short by a sequence", "\x1b_G\x1b[1mx", {"x"}},
      {"cancelled", "\x1b_G\x18x", {"x"}},
      {"never ended", "x\x1b_Gabc", {"x"}},
      {"nothing drawn", apc, {" "}},
      {"carried by a dropped cell", "abc" + apc + "d\ne", {"a", "b"}},
  };
  for (const auto& c : cases) {
    const ScreenBuffer screen = drawn(c.text, 2, 2);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(screen.CellAt(static_cast<int>(i), 0)->Content, c.want[i]) << c.name << i;
    }
  }
  EXPECT_EQ(drawn("abc" + apc + "d\ne", 2, 2).CellAt(0, 1)->Content, "e");

  struct PassCase {
    std::string seq;
    bool want;
  };
  const std::vector<PassCase> pass = {
      {"\x1b_\x1b\\", true},  {"\x1bPq\x1b\\", true}, {"\x1bXx\x1b\\", true},
      {"\x1b^x\x1b\\", true}, {"\x9fx\x1b\\", true},  {"\x1b]8;;\x1b\\", false},
      {"\x1b_x\x9c", false},  {"\x1b_x\x07", false},  {"\x1b_x\x1b", false},
      {"\x1b_x", false},      {"\x1b\\", false},      {"", false},
  };
  for (const auto& p : pass) EXPECT_EQ(passThrough(p.seq), p.want) << testing::PrintToString(p.seq);
}

// A text with more lines than the area stops at the bottom; later sequences
// change nothing.
TEST(StyledStringTest, SequencesAfterTheBottomHaveNoEffect) {
  const ScreenBuffer screen =
      drawn("a\nb\n\x1b_G\x1b\\c\x1b]8;;http://x\x07", 2, 4, Rect(0, 0, 2, 2));
  EXPECT_EQ(screen.CellAt(0, 1)->Content, "b");
  EXPECT_EQ(screen.CellAt(0, 2)->Content, " ");
  EXPECT_EQ(screen.CellAt(0, 1)->Link, nullptr);
}

TEST(StyledStringTest, GraphemeMethodMeasuresClusters) {
  // A flag is two regional indicators: one cluster of width 2 either way;
  // a base and a variation selector keep its cell count to one.
  for (uint8_t method : {WcWidth, GraphemeWidth}) {
    ScreenBuffer screen = NewScreenBuffer(6, 1);
    screen.Method = method;
    StyledString("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa!").Draw(screen, screen.Bounds());
    EXPECT_EQ(screen.CellAt(0, 0)->Content, "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa") << int(method);
    const int w = screen.CellAt(0, 0)->Width;
    EXPECT_EQ(screen.CellAt(w, 0)->Content, "!") << int(method);
  }
}

TEST(StyledStringTest, UntrustedTextLosesSequencesAndControls) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain and line feeds", "hello\nworld\n", "hello\nworld\n"},
      {"SGR and cursor", "\x1b[31mred\x1b[0m\x1b[2J", "red"},
      {"OSC link and title", "\x1b]8;;http://evil\x07x\x1b]0;t\x1b\\", "x"},
      {"APC image", "\x1b_Gf=24;AAAA\x1b\\y", "y"},
      {"C1 encoded in UTF-8",
       "a\xc2\x9b"
       "1mb",
       "ab"},
      {"raw 8-bit introducers",
       "a\x9b"
       "1mb\x9d"
       "8;;u\x9c"
       "c\x9f"
       "x\x1b\\d",
       "a1mb8;;ucxd"},
      {"tab, CR, BEL, DEL", "a\tb\rc\x07\x7f", "abc"},
      {"UTF-8 kept", "caf\xc3\xa9 \xe4\xb8\x96 e\xcc\x81", "caf\xc3\xa9 \xe4\xb8\x96 e\xcc\x81"},
      {"invalid bytes above C1 kept", "\xff\xa0\xc3", "\xff\xa0\xc3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StyledString::Untrusted(c.in).Text, c.want) << c.name;
  }
}

// Whatever the bytes, untrusted text reads back as text and line feeds
// only, and draws with no pen, no link and no control in any cell.
TEST(StyledStringTest, UntrustedTextNeverStylesOrControls) {
  std::string every;
  for (int a = 0; a < 256; ++a) {
    for (int b : {0x1b, 0x5b, 0x5d, 0x9b, 0x9c, 0xc2, 0x41, 0x3b, 0x6d, 0x80, 0xe0}) {
      every.push_back(static_cast<char>(a));
      every.push_back(static_cast<char>(b));
    }
  }
  every +=
      "\x1b[1m\x1b]8;;u\x07\x9b"
      "1m\xc2\x9b"
      "1m";
  const StyledString s = StyledString::Untrusted(every);
  std::string_view rest = s.Text;
  sequencePiece piece;
  while (!rest.empty()) {
    const size_t n = splitSequence(rest, piece);
    const bool ok =
        piece.kind == pieceKind::text || (piece.kind == pieceKind::control && rest[0] == '\n');
    ASSERT_TRUE(ok) << testing::PrintToString(std::string(rest.substr(0, n)));
    rest.remove_prefix(n);
  }
  ScreenBuffer screen = NewScreenBuffer(200, 200);
  s.Draw(screen, screen.Bounds());
  for (int y = 0; y < screen.Height(); ++y) {
    for (const Cell& c : screen.RenderBuffer.Buffer.Lines[static_cast<size_t>(y)].Cells) {
      ASSERT_EQ(c.Style, nullptr) << y;
      ASSERT_EQ(c.Link, nullptr) << y;
      for (const char ch : c.Content) {
        const auto b = static_cast<unsigned char>(ch);
        ASSERT_FALSE(b < 0x20 || b == 0x7f) << y;
      }
    }
  }
}

}  // namespace
}  // namespace veltra::cellvane
