/*
 * Checks how cells, styles, links and colours are compared, stored and turned into terminal escape
 * sequences. Tables of styles go through both the string-returning and the appending functions,
 * and the exact bytes are compared, so the order of the parameters is part of what is fixed here.
 * Other tests cover equality by value, the shared handles behind styles and links, and text on
 * both sides of the in-place limit. The last ones cover handles made on several threads, width
 * measuring and conversion to each colour profile.
 */
#include "cellvane/cell.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/color_profile.hpp"

namespace veltra::cellvane {
namespace {

// The underline value is taken as given, so callers can pass one outside the known styles, such as
// 7, to test how it is written.
Style withAttrs(uint8_t attrs, uint8_t underline = 0) {
  Style s;
  s.Attrs = attrs;
  s.Underline = underline;
  return s;
}

Style withFg(ColorValue c, uint8_t attrs = 0) {
  Style s;
  s.Fg = c;
  s.Attrs = attrs;
  return s;
}

TEST(CellTest, StyleStringWritesAttributesThenColours) {
  struct stringCase {
    const char* name;
    Style style;
    const char* want;
  };
  // With all eight attribute bits set, the codes come out as 1, 2, 3, 5, 6, 7, 8, 9, and the
  // underline follows as 4:5. Basic colour 9 is a bright one, so the foreground is 90 + (9 - 8) =
  // 91.
  Style all;
  all.Attrs = 0xff;
  all.Underline = UnderlineDashed;
  all.Fg = ColorValue::Basic(9);
  all.Bg = ColorValue::Indexed(200);
  all.UnderlineColor = ColorValue::RGB(1, 2, 3);
  // The same basic colour is written in two ways: as a background it has the short code 40 + 4 =
  // 44, but an underline colour has no short code and takes the indexed form 58;5;4.
  Style bgBasic;
  bgBasic.Bg = ColorValue::Basic(4);
  bgBasic.UnderlineColor = ColorValue::Basic(4);
  // Basic colours run from 0 to 15, so 20 falls back to the default foreground 39 and default
  // background 49.
  Style highBasic;
  highBasic.Fg = ColorValue::Basic(20);
  highBasic.Bg = ColorValue::Basic(20);
  // In the last row a channel of 200 is below 256 and is written unchanged, while larger channels
  // are cut to their high byte: 0x1234 becomes 0x12, which is 18, and 0xffff becomes 255.
  const stringCase cases[] = {
      {"zero", Style{}, "\x1b[m"},
      {"bold single underline red",
       [] {
         Style s = withAttrs(AttrBold, UnderlineSingle);
         s.Fg = ColorValue::Basic(1);
         return s;
       }(),
       "\x1b[1;4;31m"},
      {"every attribute and colour", all, "\x1b[1;2;3;5;6;7;8;9;4:5;91;48;5;200;58;2;1;2;3m"},
      {"basic background and underline colour", bgBasic, "\x1b[44;58;5;4m"},
      {"basic above 15", highBasic, "\x1b[39;49m"},
      {"underline value above 5 alone", withAttrs(0, 7), "\x1b[m"},
      {"true colour channel 0x80", withFg(ColorValue::RGB(0x80, 0, 255)), "\x1b[38;2;128;0;255m"},
      {"16-bit channel below 256", withFg(ColorValue::Other(200, 0x1234, 0xffff, 0xffff)),
       "\x1b[38;2;200;18;255m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.style.String(), c.want) << c.name;
    std::string out = "ab";
    AppendStyleString(out, &c.style);
    EXPECT_EQ(out, std::string("ab") + c.want) << c.name;
  }
  std::string out;
  AppendStyleString(out, nullptr);
  EXPECT_EQ(out, "\x1b[m");

  // Styled leaves text alone for the zero style and closes with a reset.
  EXPECT_EQ(Style{}.Styled("ab"), "ab");
  EXPECT_EQ(withAttrs(AttrItalic).Styled("ab"), "\x1b[3mab\x1b[m");
  // An underline value of 7 writes no parameter, yet the style isn't the zero style, so the text
  // is still wrapped in sequences.
  EXPECT_EQ(withAttrs(0, 7).Styled("ab"), "\x1b[mab\x1b[m");
}

// A null source means the terminal's state is not known, and a zero source means it is at its
// defaults. That is why going from null to zero writes a reset, while null to null writes nothing.
TEST(CellTest, StyleDiffWritesOnlyTheChange) {
  Style red = withFg(ColorValue::Basic(1));
  Style boldRed = withFg(ColorValue::Basic(1), AttrBold);
  Style bg;
  bg.Bg = ColorValue::Basic(2);
  Style ulColor;
  ulColor.UnderlineColor = ColorValue::Indexed(3);
  Style boldItalic = withAttrs(AttrBold | AttrItalic);
  Style strikeCurly = withAttrs(AttrStrikethrough, UnderlineCurly);
  Style zero;
  struct diffCase {
    const char* name;
    const Style* from;
    const Style* to;
    const char* want;
  };
  // Bold and faint share the off code 22. Going from both to bold alone therefore takes 22;1: the
  // 22 clears the two of them and the 1 brings bold back.
  Style faint = withAttrs(AttrFaint), bold = withAttrs(AttrBold),
        boldFaint = withAttrs(AttrBold | AttrFaint), italic = withAttrs(AttrItalic),
        single = withAttrs(0, UnderlineSingle), dbl = withAttrs(0, UnderlineDouble),
        slow = withAttrs(AttrSlowBlink), rapid = withAttrs(AttrRapidBlink),
        reverse = withAttrs(AttrReverse), allOff = withAttrs(AttrReverse | AttrConceal),
        strike = withAttrs(AttrStrikethrough);
  Style ul7 = withAttrs(0, 7);
  Style redBg = bg;
  redBg.Fg = ColorValue::Basic(1);
  // Changes are written with colours first, then the codes that turn attributes off, then those
  // that turn them on. An underline that only changes its kind needs no 24 in between, so double
  // to single is just 4.
  const diffCase cases[] = {
      {"null to null", nullptr, nullptr, ""},
      {"equal styles", &red, &red, ""},
      {"null to zero", nullptr, &zero, "\x1b[m"},
      {"null to styled", nullptr, &boldRed, "\x1b[1;31m"},
      {"to null is a reset", &boldRed, nullptr, "\x1b[m"},
      {"to zero is a reset, never resets", &boldItalic, &zero, "\x1b[m"},
      {"zero to bold red: colours first", &zero, &boldRed, "\x1b[31;1m"},
      {"foreground to absent", &redBg, &bg, "\x1b[39m"},
      {"background to absent", &redBg, &red, "\x1b[49m"},
      {"underline colour to absent", &ulColor, &reverse, "\x1b[59;7m"},
      {"bold to faint", &bold, &faint, "\x1b[22;2m"},
      {"faint to bold", &faint, &bold, "\x1b[22;1m"},
      {"bold and faint to bold", &boldFaint, &bold, "\x1b[22;1m"},
      {"bold to bold and faint: no reset", &bold, &boldFaint, "\x1b[2m"},
      {"italic to single underline", &italic, &single, "\x1b[23;4m"},
      {"slow to rapid blink", &slow, &rapid, "\x1b[25;6m"},
      {"double to single underline", &dbl, &single, "\x1b[4m"},
      {"single to curly with strikethrough", &single, &strikeCurly, "\x1b[9;4:3m"},
      {"underline off", &single, &strike, "\x1b[24;9m"},
      {"reverse and conceal off", &allOff, &strike, "\x1b[27;28;9m"},
      {"bold italic to bold", &boldItalic, &bold, "\x1b[23m"},
      {"to an underline value above 5", &zero, &ul7, "\x1b[m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StyleDiff(c.from, c.to), c.want) << c.name;
    // The appending form keeps what the string held before.
    std::string out = "ab";
    AppendStyleDiff(out, c.from, c.to);
    EXPECT_EQ(out, std::string("ab") + c.want) << c.name;
  }
  // Diff takes its arguments the other way round from StyleDiff: the wanted style comes first, and
  // the result matches the zero to bold red row above.
  EXPECT_EQ(Diff(&boldRed, &zero), "\x1b[31;1m");
}

TEST(CellTest, ColoursCompareByChannelsNotKind) {
  // Basic 9 is bright red in the palette, indexed 196 is the cube's red.
  const OptColor basic9 = ColorValue::Basic(9);
  const OptColor rgbRed = ColorValue::RGB(255, 0, 0);
  const OptColor indexed9 = ColorValue::Indexed(9);
  // Other takes 16-bit channels, so 0xffff here equals the 8-bit 255 of the RGB colour. The next
  // colour differs from it in the fourth channel alone, and that is enough to make it unequal.
  const OptColor other = ColorValue::Other(0xffff, 0, 0, 0xffff);
  const OptColor translucent = ColorValue::Other(0xffff, 0, 0, 0x8000);
  EXPECT_TRUE(colorEqual(basic9, rgbRed));
  EXPECT_TRUE(colorEqual(basic9, indexed9));
  EXPECT_TRUE(colorEqual(rgbRed, other));
  EXPECT_TRUE(colorEqual(std::nullopt, std::nullopt));
  EXPECT_FALSE(colorEqual(rgbRed, translucent));
  EXPECT_FALSE(colorEqual(std::nullopt, ColorValue::Basic(0)));
  EXPECT_FALSE(colorEqual(ColorValue::Indexed(16), ColorValue::Indexed(17)));

  Style a = withFg(*basic9), b = withFg(*rgbRed);
  EXPECT_TRUE(StyleEqual(&a, &b));
  // Colours of different kinds with equal channels count as no change, so nothing is written.
  EXPECT_EQ(StyleDiff(&a, &b), "");
}

TEST(CellTest, NullAndZeroReferencesMeanTheSame) {
  const auto zeroStyle = StyleRef(Style{});
  const auto zeroLink = LinkRef(Link{});
  const auto link = LinkRef(Link{"http://x", ""});
  Cell a{"x", nullptr, nullptr, 1};
  Cell b{"x", zeroStyle, zeroLink, 1};
  EXPECT_TRUE(CellEqual(a, &b));
  EXPECT_TRUE(CellEqual(b, &a));
  EXPECT_FALSE(CellEqual(a, nullptr));
  Cell c = a;
  c.Link = link;
  EXPECT_FALSE(CellEqual(a, &c));
  // Content and style match here; the width by itself makes the cells differ.
  Cell wide{"x", nullptr, nullptr, 2};
  EXPECT_FALSE(CellEqual(a, &wide));

  EXPECT_TRUE(LinkEqual(nullptr, nullptr));
  EXPECT_TRUE(LinkEqual(zeroLink.get(), nullptr));
  EXPECT_FALSE(LinkEqual(link.get(), nullptr));
  EXPECT_EQ(LinkString(nullptr), "");
  EXPECT_EQ(LinkString(link.get()), "http://x");

  EXPECT_TRUE(ZeroCell().IsZero());
  // A style alone is enough for a cell to stop being the zero cell, and so is the space held by a
  // blank cell.
  Cell styledZero;
  styledZero.Style = StyleRef(withAttrs(AttrBold));
  EXPECT_FALSE(styledZero.IsZero());
  EXPECT_FALSE(BlankCell().IsZero());

  Cell emptied{"\xe4\xb8\xad", StyleRef(withAttrs(AttrItalic)), link, 2};
  // Emptying replaces the text with one space and the width with 1, but the style and link stay,
  // so the cell keeps its look.
  emptied.Empty();
  EXPECT_EQ(emptied.Content, " ");
  EXPECT_EQ(emptied.Width, 1);
  EXPECT_TRUE(emptied.Style && emptied.Style->Attrs == AttrItalic);
  EXPECT_EQ(emptied.Link, link);
}

// Texts on either side of the in-place limit, and texts that cross it by
// appending, read back whole and compare by value whichever form they take.
TEST(CellTest, CellTextKeepsEveryClusterWhole) {
  const std::string cases[] = {
      "",
      "x",
      "\xe4\xb8\xad",                                  // 中, three bytes
      "e\xcc\x81\xcc\xa3",                             // two combining marks, five bytes
      std::string("a\0b", 3),                          // a zero byte inside
      "1234567",                                       // exactly the in-place limit
      "12345678",                                      // one past it
      "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",              // a flag, eight bytes
      "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",  // a ZWJ sequence
      std::string(300, 'z'),
  };
  for (const std::string& text : cases) {
    const CellText t(text);
    EXPECT_EQ(t.view(), text) << text.size();
    EXPECT_EQ(t.size(), text.size());
    EXPECT_EQ(t.empty(), text.empty());
    EXPECT_EQ(std::string(t.begin(), t.end()), text);
    // The texts all differ, so a pair may be equal only when both loops stand on the same entry.
    // This covers in-place against longer texts in both directions.
    for (const std::string& other : cases) {
      EXPECT_EQ(t == CellText(other), text == other) << text.size() << " vs " << other.size();
    }
    // Built up piece by piece, as joined clusters are, it is the same text.
    CellText built;
    // Adding one byte at a time makes the longer texts pass the seven-byte limit partway, at the
    // eighth byte, where the bytes already held must be carried over.
    for (char ch : text) built.append(std::string_view(&ch, 1));
    EXPECT_TRUE(built == t) << text.size();
    Cell a{t, nullptr, nullptr, 1}, b{built, nullptr, nullptr, 1};
    EXPECT_TRUE(CellEqual(a, &b));
  }
  CellText shrunk("a long cluster");
  shrunk.assign("ab");
  EXPECT_TRUE(shrunk == CellText("ab")) << "a text made short again is stored in place";
}

// Equal records share one handle, so cells compare by handle; the null
// handle is not the handle of an explicit zero style, which a pen needs to
// tell "not known" from "the default".
TEST(CellTest, StyleAndLinkHandlesInternByValue) {
  const Style bold = withAttrs(AttrBold);
  Style boldRed = bold;
  boldRed.Fg = ColorValue::RGB(200, 0, 0);
  EXPECT_EQ(StyleRef(bold), StyleRef(withAttrs(AttrBold)));
  EXPECT_NE(StyleRef(bold), StyleRef(boldRed));
  EXPECT_EQ(StyleRef(bold).get(), StyleRef(withAttrs(AttrBold)).get());
  EXPECT_EQ(StyleRef(boldRed)->Fg->R, 200);
  EXPECT_NE(StyleRef(Style{}), nullptr);
  // Two null handles give no output, but null to an explicit zero style gives a reset. Merging the
  // two handles would lose that reset.
  EXPECT_EQ(StyleDiff(StyleRef().get(), StyleRef().get()), "");
  EXPECT_EQ(StyleDiff(StyleRef().get(), StyleRef(Style{}).get()), "\x1b[m");

  // A colour equal by channels but of another kind keeps its own record, so
  // the style reads back as it was given; the two still compare equal.
  const StyleRef basic(withFg(ColorValue::Basic(9))), rgb(withFg(ColorValue::RGB(255, 0, 0)));
  // The handles differ although the styles are equal, so unequal handles alone don't prove unequal
  // styles; StyleEqual has to look at the channels as well.
  EXPECT_NE(basic, rgb);
  EXPECT_EQ(basic->Fg->kind, ColorValue::Kind::basic);
  EXPECT_TRUE(StyleEqual(basic, rgb));

  const LinkRef a(Link{"http://a", "id=1"});
  EXPECT_EQ(a, LinkRef(Link{"http://a", "id=1"}));
  EXPECT_NE(a, LinkRef(Link{"http://a", ""}));
  EXPECT_NE(a, LinkRef(Link{"id=1", "http://a"})) << "URL and parameters are not interchangeable";
  EXPECT_EQ(a->Params, "id=1");
  EXPECT_EQ(LinkRef().get(), nullptr);
}

// Cells are built on worker threads as well as the program's: handles made
// at once from many threads agree, and read back what was given.
TEST(CellTest, HandlesMadeOnManyThreadsAgree) {
  // Values stay below 256, so each fits a colour channel and gives a style of its own.
  constexpr int kThreads = 8, kStyles = 250;
  // ids[t][v]: the handle thread t got for the style of value v.
  std::vector<std::vector<uint32_t>> ids(kThreads, std::vector<uint32_t>(kStyles));
  {
    // The jthreads join when this vector is destroyed at the end of the block, so every id is
    // written before the checks below read them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &ids] {
        for (int i = 0; i < kStyles; ++i) {
          // 7 and 250 have no common factor, so each thread meets every value exactly once. Thread
          // 0 goes 0, 7, 14 and thread 1 goes 1, 8, 15, so the same style is asked for at
          // different moments.
          const int v = (i * 7 + t) % kStyles;
          const StyleRef ref(withFg(ColorValue::RGB(static_cast<uint8_t>(v), 1, 2)));
          if (ref->Fg->R != v) ADD_FAILURE() << "read back another style";
          // Each thread writes only to its own row, which was sized beforehand, so no lock is
          // needed.
          ids[static_cast<size_t>(t)][static_cast<size_t>(v)] = ref.id();
          // Twenty letters and the number make 21 to 23 bytes, well past the in-place limit, so
          // the longer form of storage is used from all threads at once.
          const CellText text(std::string(20, static_cast<char>('a' + v % 26)) + std::to_string(v));
          if (text.view() != std::string(20, static_cast<char>('a' + v % 26)) + std::to_string(v))
            ADD_FAILURE() << "read back another text";
        }
      });
    }
  }
  for (int v = 0; v < kStyles; ++v) {
    // A handle made now, after the threads have ended, must still have the id that each of them
    // was given.
    const StyleRef ref(withFg(ColorValue::RGB(static_cast<uint8_t>(v), 1, 2)));
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(ids[static_cast<size_t>(t)][static_cast<size_t>(v)], ref.id()) << v << " " << t;
    }
  }
}

TEST(CellTest, NewCellMeasuresWithTheMethod) {
  const WidthMethod& wc = WidthMethodFor(WcWidth);
  // Empty text gives the zero cell and a space gives the blank cell, two values that IsZero tells
  // apart.
  EXPECT_TRUE(NewCell(wc, "") == ZeroCell());
  EXPECT_TRUE(NewCell(wc, " ") == BlankCell());
  const Cell han = NewCell(wc, "\xe4\xb8\xad");  // 中
  EXPECT_EQ(han.Width, 2);
  EXPECT_EQ(han.Content, "\xe4\xb8\xad");
  EXPECT_EQ(han.Style, nullptr);
}

TEST(CellTest, ConvertStyleToEachProfile) {
  Style s;
  s.Attrs = AttrBold;
  s.Underline = UnderlineSingle;
  s.Fg = ColorValue::RGB(255, 0, 0);
  s.Bg = ColorValue::Indexed(21);
  s.UnderlineColor = ColorValue::Basic(3);

  // Without a terminal even the attributes are dropped. The Ascii and Unknown profiles below keep
  // bold and underline and lose only the colours.
  EXPECT_TRUE(ConvertStyle(s, ColorProfile::NoTTY).IsZero());

  const Style ascii = ConvertStyle(s, ColorProfile::Ascii);
  EXPECT_EQ(ascii.String(), "\x1b[1;4m");

  const Style unknown = ConvertStyle(s, ColorProfile::Unknown);
  EXPECT_EQ(unknown.String(), "\x1b[1;4m");

  const Style truecolor = ConvertStyle(s, ColorProfile::TrueColor);
  EXPECT_EQ(truecolor.String(), s.String());

  // Indexed 21 is pure blue (0, 0, 255): bright blue among the basic colours.
  EXPECT_EQ(ConvertStyle(s, ColorProfile::ANSI).String(), "\x1b[1;4;91;104;58;5;3m");
  // Pure red maps to cube entry 196, while the indexed background and the basic underline colour
  // already fit this profile and pass through unchanged.
  EXPECT_EQ(ConvertStyle(s, ColorProfile::ANSI256).String(), "\x1b[1;4;38;5;196;48;5;21;58;5;3m");
}

}  // namespace
}  // namespace veltra::cellvane
