/*
 * Checks the terminal theme's colours, rules and text helpers by comparing what they return with
 * expected strings, or with pens read back from drawn cells. The ink given to UseInk is shared
 * state that the style getters, gradients and SGR helpers consult later, so a test sets the ink
 * first and calls the function under test afterwards. The fixture puts the default theme back
 * around the tests that use it. Tests of text fitting, paths and input fields stand outside the
 * fixture because they set no ink. Expected values mostly sit in tables, and a failure often names
 * its row.
 */
#include "tui/chrome/theme.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.hpp"
#include "support/styled_cells.hpp"
#include "terminalui/text.hpp"
#include "tui/chrome/detail/ink.hpp"
#include "tui/chrome/detail/theme.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::chrome {
namespace {

using cellvane::ColorValue;
using terminalui::Strip;
using terminalui::Width;
using terminalui::testing::Drawn;
using terminalui::testing::SamePen;

// Builds the expected side of a comparison. An empty fg or bg means the terminal's own colour,
// which differs from any explicit colour. The attributes come before the background, so a
// background-only pen is written pen({}, 0, bg).
cellvane::Style pen(std::optional<ColorValue> fg, uint8_t attrs = 0,
                    std::optional<ColorValue> bg = std::nullopt) {
  cellvane::Style s;
  s.Fg = fg;
  s.Bg = bg;
  s.Attrs = attrs;
  return s;
}
ColorValue ansi(uint8_t n) { return ColorValue::Basic(n); }
// The parsed colour is dereferenced unchecked, so h must be a well-formed hex colour.
ColorValue hex(std::string_view h) { return *terminalui::HexColor(h); }

// The pen a style gives its text, read back from the drawn cells.
cellvane::Style penOf(const terminalui::Style& style) { return Drawn(style.Render("x")).pen(0, 0); }

// A macro rather than a function, so that a failure is reported at the line of the calling test.
// On failure got is evaluated a second time for the message, so it should have no side effects.
#define EXPECT_PEN(got, want) EXPECT_TRUE(SamePen(got, want)) << cellvane::Style(got).String()

// An ink with every colour the theme reads, all distinct.
Ink fullInk() {
  // Other tests quote these values in decimal: surface is 32,32,64, Decor is 64,64,64 and added is
  // 0,51,0. Changing a colour here means changing those escape sequences too.
  Ink ink;
  ink.Code = "#c0c0c0";
  ink.Secondary = "#808080";
  ink.hint = "#909090";
  ink.Decor = "#404040";
  ink.busy = "#aa00aa";
  ink.codeBg = "#101010";
  ink.surface = "#202040";
  ink.added = "#003300";
  ink.removed = "#330000";
  ink.success = "#00cc00";
  ink.warning = "#cccc00";
  ink.failure = "#cc0000";
  ink.BrandFrom = "#ff0000";
  ink.BrandTo = "#0000ff";
  ink.bg = "#000000";
  return ink;
}

// Every test starts and ends on the module's start-up theme with no ink.
class Theme : public ::testing::Test {
 protected:
  // The ink and the styles outlive a test, since the getters are free functions. Resetting before
  // and after keeps a test that called UseInk(fullInk()) from colouring the next one.
  void SetUp() override { plain(); }
  void TearDown() override { plain(); }
  static void plain() {
    UseInk(Ink{});
    detail::resetThemeStyles();
  }
};

TEST_F(Theme, StylesStartAsThePaletteAndInkReplacesTheColourOnes) {
  struct row {
    const char* name;
    // A getter, not a style, so that the second loop asks again after UseInk and sees the replaced
    // value.
    const terminalui::Style& (*style)();
    cellvane::Style start, inked;
  };
  const row rows[] = {
      {"Text", TextStyle, pen(ansi(7)), pen(hex("#c0c0c0"))},
      {"Faint", FaintStyle, pen(ansi(8)), pen(hex("#909090"))},
      {"Rule", RuleStyle, pen(ansi(8)), pen(hex("#404040"))},
      {"Bold", BoldStyle, pen({}, cellvane::AttrBold), pen({}, cellvane::AttrBold)},
      {"Cyan", CyanStyle, pen(ansi(6)), pen(ansi(6))},
      {"Brand", BrandStyle, pen(ansi(5)), pen(ansi(5))},
      {"Busy", BusyStyle, pen(ansi(5), cellvane::AttrFaint), pen(hex("#aa00aa"))},
      {"Failure", FailureStyle, pen(ansi(1)), pen(hex("#cc0000"))},
      {"Warning", WarningStyle, pen(ansi(3)), pen(hex("#cccc00"))},
      {"Success", SuccessStyle, pen(ansi(2)), pen(hex("#00cc00"))},
      {"Accent", AccentStyle, pen(ansi(6)), pen(hex("#ff0000"))},
      {"Selected", SelectedStyle, pen({}, cellvane::AttrReverse), pen({}, 0, hex("#202040"))},
      {"Inverse", InverseStyle, pen({}, cellvane::AttrReverse), pen({}, cellvane::AttrReverse)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_PEN(penOf(r.style()), r.start);
  }
  // Bold, Cyan, Brand and Inverse must come through the ink unchanged. Two rows change more than a
  // colour: Busy loses its faint attribute, and Selected swaps reverse video for a background.
  UseInk(fullInk());
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_PEN(penOf(r.style()), r.inked);
  }
}

TEST_F(Theme, InkFieldsLeftEmptyKeepTheirDefaults) {
  Ink ink = fullInk();
  ink.success.clear();
  ink.warning.clear();
  ink.failure.clear();
  ink.BrandFrom.clear();
  ink.busy.clear();
  ink.hint.clear();  // the faint style falls back to Secondary
  UseInk(ink);
  EXPECT_PEN(penOf(SuccessStyle()), pen(ansi(2)));
  EXPECT_PEN(penOf(WarningStyle()), pen(ansi(3)));
  EXPECT_PEN(penOf(FailureStyle()), pen(ansi(1)));
  EXPECT_PEN(penOf(AccentStyle()), pen(ansi(6)));
  EXPECT_PEN(penOf(BusyStyle()), pen(ansi(5), cellvane::AttrFaint));
  EXPECT_PEN(penOf(FaintStyle()), pen(hex("#808080")));
  // Code was left set, so an ink with gaps still applies the fields it does have.
  EXPECT_PEN(penOf(TextStyle()), pen(hex("#c0c0c0")));
}

TEST_F(Theme, GradientTextWithoutInkIsBrandColoured) {
  for (bool bold : {false, true}) {
    const std::string out = GradientText("word", bold);
    const auto d = Drawn(out);
    EXPECT_EQ(d.row(0), "word");
    for (int x = 0; x < 4; ++x) {
      EXPECT_PEN(d.pen(x, 0), pen(ansi(5), bold ? cellvane::AttrBold : 0));
    }
  }
  // Without brand colours there is no ramp to compute, and BrandInk has to fall back to the
  // palette's brand colour for whatever position it is given.
  EXPECT_FALSE(detail::gradient(0).has_value());
  EXPECT_PEN(penOf(BrandInk(0.5)), pen(ansi(5)));
}

TEST_F(Theme, GradientRunsFromFirstToLastCharacter) {
  UseInk(fullInk());
  const struct {
    const char* text;
    std::vector<const char*> colours;
  } cases[] = {
      {"a", {"#ff0000"}},
      {"ab", {"#ff0000", "#0000ff"}},
      {"abc", {"#ff0000", "#800080", "#0000ff"}},
      // Code points, not bytes: the star is one step of the ramp.
      {"✦ x", {"#ff0000", "#800080", "#0000ff"}},
  };
  // With n characters, character i sits at i / (n - 1) of the ramp. In "abc" the middle one is at
  // 0.5, where red and blue are each half of 255, rounded up to 0x80. A single character takes the
  // start colour, so the division by zero must not show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = Drawn(GradientText(c.text, true));
    EXPECT_EQ(d.row(0), c.text);
    // The index doubles as the column, which holds because the characters in these texts are one
    // cell wide.
    for (size_t i = 0; i < c.colours.size(); ++i) {
      EXPECT_PEN(d.pen(static_cast<int>(i), 0), pen(hex(c.colours[i]), cellvane::AttrBold));
    }
  }
  const struct {
    double x;
    const char* want;
  } positions[] = {
      {-1, "#ff0000"}, {0, "#ff0000"}, {0.5, "#800080"}, {1, "#0000ff"}, {7, "#0000ff"}};
  // Positions outside 0 to 1 are clamped to the nearer end: -1 gives the start colour and 7 the
  // end colour.
  for (const auto& p : positions) {
    SCOPED_TRACE(p.x);
    EXPECT_EQ(detail::gradient(p.x), p.want);
    EXPECT_PEN(penOf(BrandInk(p.x)), pen(hex(p.want)));
  }
  const auto brand = Drawn(Brand("Veltra"));
  EXPECT_EQ(brand.row(0), "✦ Veltra");
  EXPECT_PEN(brand.pen(0, 0), pen(hex("#ff0000"), cellvane::AttrBold));
  // The mark and its space belong to the ramp, so the last letter is in column 7 and has reached
  // BrandTo.
  EXPECT_PEN(brand.pen(7, 0), pen(hex("#0000ff"), cellvane::AttrBold));
}

TEST_F(Theme, GradientCacheFollowsTheInkAndStaysBounded) {
  UseInk(fullInk());
  EXPECT_PEN(Drawn(GradientText("ab", false)).pen(0, 0), pen(hex("#ff0000")));
  // The same text under another ink is rendered again, not served stale.
  Ink other = fullInk();
  other.BrandFrom = "#00ff00";
  UseInk(other);
  EXPECT_PEN(Drawn(GradientText("ab", false)).pen(0, 0), pen(hex("#00ff00")));
  // The size would be 2 had the entry rendered under the first ink been kept: changing the ink
  // drops the old entries.
  EXPECT_EQ(detail::rampCacheSize(), 1u);

  // The bound is checked after every insertion, not just at the end, so a cache that grows too far
  // and is trimmed later fails as well. One entry above the limit is allowed.
  for (int i = 0; i < 600; ++i) {
    (void)GradientText("t" + std::to_string(i), false);
    ASSERT_LE(detail::rampCacheSize(), detail::kRampCacheLimit + 1);
  }
  // The same text was rendered without bold earlier, so this also shows that boldness is not mixed
  // up between results. The second ink changed BrandFrom alone, hence the end is still blue.
  EXPECT_PEN(Drawn(GradientText("ab", true)).pen(1, 0), pen(hex("#0000ff"), cellvane::AttrBold));
}

TEST_F(Theme, GradientCacheServesSeveralThreads) {
  UseInk(fullInk());
  // The reference strings are made before any thread starts, and the threads then only read them.
  const std::string want = GradientText("shared", true);
  const std::string rule = TitleRule(40, "T", "s");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    // Mismatches are counted in an atomic and reported once after the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Distinct texts push the cache past its bound while others read.
        (void)GradientText("w" + std::to_string(t) + "-" + std::to_string(i), i % 2 == 0);
        if (GradientText("shared", true) != want || TitleRule(40, "T", "s") != rule) ++wrong;
      }
    });
  }
  // The threads hold references to locals of this test, so they must be finished before the count
  // is read and before those locals are destroyed.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(detail::rampCacheSize(), detail::kRampCacheLimit + 1);
}

TEST_F(Theme, TitleRuleFillsTheWidthOrGivesTheTitleAlone) {
  // The rule gets what remains after the title, the suffix and a space for each. For width 20,
  // "Sessions" takes 8 + 1, leaving 11; "3 open" takes 6 + 1 more, leaving 4. At width 15 the sum
  // is already 16, so no rule fits.
  const struct {
    int width;
    const char* title;
    const char* suffix;
    int rule;  // cells of rule, 0: the title alone
  } cases[] = {
      {20, "Sessions", "", 11},      {20, "Sessions", "3 open", 4}, {80, "Sessions", "3 open", 64},
      {200, "会話", "", 195},        {10, "Sessions", "", 1},  // exactly one cell left
      {9, "Sessions", "", 0},  // title and a space, no room for a rule
      {15, "Sessions", "3 open", 0}, {0, "Sessions", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.title);
    const std::string out = TitleRule(c.width, c.title, c.suffix);
    if (c.rule == 0) {
      // The raw output is compared here, without Strip: the title comes back with no escape
      // sequences, and the suffix is dropped too.
      EXPECT_EQ(out, c.title);
      continue;
    }
    std::string want = std::string(c.title) + " ";
    for (int i = 0; i < c.rule; ++i) want += "─";
    if (*c.suffix) want += std::string(" ") + c.suffix;
    EXPECT_EQ(Strip(out), want);
    EXPECT_EQ(Width(out), c.width);
    // Without an ink every rule cell is in the rule style.
    const auto d = Drawn(out);
    // Columns, not bytes: "会話" is 4 columns wide, so its rule starts at column 5.
    const int start = Width(c.title) + 1;
    for (int x = start; x < start + c.rule; ++x) EXPECT_PEN(d.pen(x, 0), pen(ansi(8)));
  }
}

TEST_F(Theme, TitleRuleFadesFromBrandIntoDecor) {
  UseInk(fullInk());
  const std::string out = TitleRule(22, "T", "");  // a rule of 20 cells from column 2
  ASSERT_EQ(Width(out), 22);
  const auto d = Drawn(out);
  EXPECT_PEN(d.pen(2, 0), pen(hex("#0000ff")));  // BrandTo at the start
  // Cells 0..6 of 20 fade (6/20 < 0.35 <= 7/20), the rest is the rule colour.
  EXPECT_FALSE(SamePen(d.pen(2 + 6, 0), pen(hex("#404040"))));
  for (int i = 7; i < 20; ++i) EXPECT_PEN(d.pen(2 + i, 0), pen(hex("#404040")));
  // Cell 1 of 20 is 1/7 of the way: 0x0000ff + (0x404040 - 0x0000ff) / 7.
  EXPECT_PEN(d.pen(3, 0),
             pen(hex(RGB{0, 0, 1}.Mix(*ParseHex("#404040"), (1.0 / 20) / 0.35).Hex())));
}

TEST_F(Theme, SectionRuleIsExactlyTheWidth) {
  const std::string out = SectionRule("Pinned", 3, 30);
  // The label " ─ Pinned 3 " takes 12 columns, which leaves 18 for the fill. The name starts at
  // column 3 and the count is at column 10, the positions probed below.
  EXPECT_EQ(Strip(out), " ─ Pinned 3 ──────────────────");
  EXPECT_EQ(Width(out), 30);
  const auto d = Drawn(out);
  EXPECT_PEN(d.pen(1, 0), pen(ansi(8)));
  EXPECT_PEN(d.pen(3, 0), pen(ansi(7), cellvane::AttrBold));  // the name
  EXPECT_PEN(d.pen(10, 0), pen(ansi(8)));                     // the count
  EXPECT_PEN(d.pen(29, 0), pen(ansi(8)));

  const struct {
    const char* name;
    int count, width;
    const char* want;
  } cases[] = {
      {"Pinned", 12, 20, " ─ Pinned 12 ───────"},
      {"日本", 0, 12, " ─ 日本 0 ──"},
      {"Pinned", 3, 12, " ─ Pinned 3 "},  // the label alone overflows the fill
      {"A long section name", 3, 10, " ─ A long section name 3 "},
  };
  // The label is never cut. The last case has a label of 25 columns for a width of 10 and returns
  // all 25, so the result can be wider than asked for.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Strip(SectionRule(c.name, c.count, c.width)), c.want);
  }
}

TEST_F(Theme, GroupHeadingAndLocated) {
  const struct {
    const char* name;
    int width;
    const char* want;
  } headings[] = {
      {"Today", 20, " Today"}, {"Yesterday", 6, " Yest…"}, {"日本語", 5, " 日…"}, {"x", 0, ""}};
  // The leading space counts towards the width: at 6, "Yesterday" has 5 columns left and becomes
  // "Yest…". Headings are not padded, so "日本語" at 5 yields only 4 columns, because a second wide
  // character would not fit beside the ellipsis.
  for (const auto& h : headings) {
    SCOPED_TRACE(h.want);
    const std::string out = GroupHeading(h.name, h.width);
    EXPECT_EQ(Strip(out), h.want);
    // An empty heading has no column 1 to inspect.
    if (*h.want) {
      EXPECT_PEN(Drawn(out).pen(1, 0), pen({}, cellvane::AttrBold));
    }
  }

  // With no host the " on " goes as well.
  EXPECT_EQ(Strip(Located("app", "")), "✦ app");
  const std::string out = Located("app", "build-1");
  EXPECT_EQ(Strip(out), "✦ app on build-1");
  const auto d = Drawn(out);
  EXPECT_PEN(d.pen(0, 0), pen(ansi(5), cellvane::AttrBold));
  EXPECT_PEN(d.pen(6, 0), pen(ansi(8)));  // " on "
  EXPECT_PEN(d.pen(9, 0), pen(ansi(7)));  // the host
}

TEST_F(Theme, ChipsUseBracketsWithoutAnInkAndBackgroundsWithOne) {
  const struct {
    bool inked, highlighted;
    const char* text;
    cellvane::Style pen;
  } cases[] = {
      {false, false, "[go]", pen(ansi(8))},
      {false, true, "[go]", pen(ansi(6), cellvane::AttrBold)},
      {true, false, " go ", pen(hex("#909090"), 0, hex("#101010"))},
      {true, true, " go ", pen(hex("#ff0000"), cellvane::AttrBold, hex("#202040"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.highlighted ? " highlighted" : ""));
    // The ink stays in force for later rows, so the cases without an ink have to come first in the
    // table.
    if (c.inked) UseInk(fullInk());
    const auto d = Drawn(Chip("go", c.highlighted));
    // Brackets and padding spaces both take one cell per side, so a chip is 4 cells wide in either
    // theme.
    EXPECT_EQ(d.content(0, 0) + d.content(1, 0) + d.content(2, 0) + d.content(3, 0), c.text);
    for (int x = 0; x < 4; ++x) EXPECT_PEN(d.pen(x, 0), c.pen);
  }
}

TEST_F(Theme, PopoverBorderTakesTheRuleColourOfTheMoment) {
  for (bool inked : {false, true}) {
    if (inked) UseInk(fullInk());
    // The style is fetched anew after the ink changes. The inner text must keep a plain pen, so
    // the border colour does not leak into it.
    const auto d = Drawn(PopoverStyle().Render("hi"));
    EXPECT_EQ(d.row(0), "╭──╮");
    EXPECT_EQ(d.row(1), "│hi│");
    EXPECT_EQ(d.row(2), "╰──╯");
    EXPECT_PEN(d.pen(0, 0), pen(inked ? hex("#404040") : ansi(8)));
    EXPECT_PEN(d.pen(1, 1), pen({}));
  }
}

TEST_F(Theme, LeadAndBar) {
  EXPECT_EQ(Strip(PromptLead()), "› ");
  EXPECT_PEN(Drawn(PromptLead()).pen(0, 0), pen(ansi(6)));
  EXPECT_EQ(Strip(SelectBar()), "▌");
  EXPECT_PEN(Drawn(SelectBar()).pen(0, 0), pen(ansi(5)));
}

TEST_F(Theme, SelectedLineReopensTheSelectionAfterInnerResets) {
  // Reverse video without an ink: the opening sequence is reverse alone.
  EXPECT_EQ(SelectedLine("a\x1b[0mb\x1b[mc", 5), "\x1b[7ma\x1b[0m\x1b[7mb\x1b[m\x1b[7mc  \x1b[0m");
  // Text wider than the line is neither cut nor padded.
  EXPECT_EQ(SelectedLine("wider than", 4), "\x1b[7mwider than\x1b[0m");
  EXPECT_EQ(SelectedLine("", 2), "\x1b[7m  \x1b[0m");

  UseInk(fullInk());
  const std::string row = TextStyle().Render("ab") + "c";
  const std::string out = SelectedLine(row, 6);
  // The opening sequence is exactly 16 bytes long.
  EXPECT_EQ(out.substr(0, 16), "\x1b[48;2;32;32;64m");
  EXPECT_TRUE(out.ends_with("\x1b[0m"));
  const auto d = Drawn(out);
  EXPECT_EQ(d.row(0), "abc   ");
  EXPECT_PEN(d.pen(0, 0), pen(hex("#c0c0c0"), 0, hex("#202040")));
  // Column 2 holds the "c" after the inner reset and columns 3 to 5 are padding; both must still
  // show the selection's background.
  for (int x = 2; x < 6; ++x) EXPECT_PEN(d.pen(x, 0), pen({}, 0, hex("#202040")));
}

TEST_F(Theme, KeepBackgroundSoftensFullResets) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[1ma\x1b[0mb", "\x1b[1ma\x1b[39;22;23mb"},
      {"\x1b[31ma\x1b[m\x1b[0m", "\x1b[31ma\x1b[39;22;23m\x1b[39;22;23m"},
      {"\x1b[00m", "\x1b[00m"},  // not a form the softening knows
  };
  // A full reset would also clear the background. The replacement resets the foreground (39), bold
  // and faint (22) and italic (23), and leaves the background alone.
  for (const auto& c : cases) EXPECT_EQ(KeepBackground(c.in), c.want);
  // The background set around the text survives its inner reset.
  const std::string line = DiffAdded() + KeepBackground("\x1b[31ma\x1b[0mb") + "\x1b[0m";
  const auto d = Drawn(line);
  EXPECT_PEN(d.pen(1, 0), pen({}, 0, ColorValue::RGB(24, 53, 39)));
}

TEST_F(Theme, SgrSequences) {
  const struct {
    const char* colour;
    bool background;
    const char* want;
  } cases[] = {
      {"#ff8000", false, "\x1b[38;2;255;128;0m"},
      {"#0A0b0C", true, "\x1b[48;2;10;11;12m"},
      {"", false, "FALLBACK"},
      {"#ff80", true, "FALLBACK"},
      {"red", false, "FALLBACK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    // A colour needs "#" and six hex digits in either case; anything else returns the fallback
    // text verbatim. The background flag picks 48 instead of 38.
    EXPECT_EQ(sgrLayer(c.colour, "FALLBACK", c.background), c.want);
  }
  EXPECT_EQ(DecorInk(), "\x1b[90m");
  EXPECT_EQ(DiffPanel(), "\x1b[48;2;37;40;50m");
  EXPECT_EQ(DiffAdded(), "\x1b[48;2;24;53;39m");
  EXPECT_EQ(DiffRemoved(), "\x1b[48;2;59;35;40m");
  UseInk(fullInk());
  EXPECT_EQ(DecorInk(), "\x1b[38;2;64;64;64m");
  // The panel follows surface (0x20, 0x20, 0x40), not codeBg.
  EXPECT_EQ(DiffPanel(), "\x1b[48;2;32;32;64m");
  EXPECT_EQ(DiffAdded(), "\x1b[48;2;0;51;0m");
  EXPECT_EQ(DiffRemoved(), "\x1b[48;2;51;0;0m");
}

TEST_F(Theme, LanguageAndHostColours) {
  EXPECT_PEN(penOf(LanguageStyle("Go", "")), pen(hex("#6fd1c4")));
  EXPECT_PEN(penOf(LanguageStyle("Go", "#ffffff")), pen(hex("#6fd1c4")));  // the table wins
  EXPECT_PEN(penOf(LanguageStyle("Zig", "#f7a41d")), pen(hex("#f7a41d")));
  EXPECT_PEN(penOf(LanguageStyle("Zig", "")), pen(ansi(7)));
  // A supplied colour that does not parse counts as none, and the text colour is used.
  EXPECT_PEN(penOf(LanguageStyle("Zig", "orange")), pen(ansi(7)));
  EXPECT_PEN(penOf(LanguageStyle("go", "")), pen(ansi(7)));  // names are exact

  // FNV-1a 32 reference values, then the hue they pick.
  EXPECT_EQ(detail::fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(detail::fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(detail::fnv1a32("foobar"), 0xbf9cf968u);
  for (const char* host : {"a", "foobar", "build-host.local"}) {
    SCOPED_TRACE(host);
    // The hash modulo 6 gives an index from 0 to 5, so the table needs at least six hues. Both "a"
    // and "foobar" land on index 4: different hosts may share a hue.
    const std::string_view hue = detail::graphHues[detail::fnv1a32(host) % 6];
    EXPECT_PEN(penOf(HostStyle(host)), pen(hex(hue)));
    EXPECT_PEN(penOf(HostStyle(host)), penOf(HostStyle(host)));
  }

  // On a light background both are darkened to stay legible.
  Ink light = fullInk();
  light.bg = "#ffffff";
  UseInk(light);
  const RGB white{1, 1, 1};
  EXPECT_PEN(penOf(LanguageStyle("Go", "")),
             pen(hex(detail::legible(*ParseHex("#6fd1c4"), white, 60).Hex())));
  // The line above computes its expectation with the same helper, so this one is needed to show
  // that the colour really changed.
  EXPECT_FALSE(SamePen(penOf(LanguageStyle("Go", "")), pen(hex("#6fd1c4"))));
  const std::string_view hue = detail::graphHues[detail::fnv1a32("a") % 6];
  EXPECT_PEN(penOf(HostStyle("a")), pen(hex(detail::legible(*ParseHex(hue), white, 60).Hex())));
}

TEST(ThemeText, CellTruncatesAndPads) {
  const struct {
    const char* text;
    int width;
    bool right;
    const char* want;
  } cases[] = {
      {"abcdef", 4, false, "abc…"},
      {"ab", 4, true, "  ab"},
      {"ab", 4, false, "ab  "},
      {"abcd", 4, false, "abcd"},
      {"日本語", 4, false, "日… "},  // the wide character that would
                                     // straddle is left out
      {"日本語", 4, true, " 日…"},
      {"日本", 4, false, "日本"},
      {"", 3, false, "   "},
      {"abc", 1, false, "…"},
      {"abc", 0, false, ""},
      {"abc", -2, true, ""},
  };
  // The ellipsis counts towards the width: "日本語" at 4 keeps one wide character (2) and "…" (1),
  // then pads 1 column, on the left when right is set. A width of zero or less gives an empty
  // string.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.width));
    EXPECT_EQ(Cell(c.text, c.width, c.right), c.want);
    // Fit must agree with the left-aligned form of Cell.
    if (!c.right) {
      EXPECT_EQ(Fit(c.text, c.width), c.want);
    }
  }
  // Styling survives and counts no columns.
  const std::string styled = Fit("\x1b[31mabcdef\x1b[m", 4);
  EXPECT_EQ(Width(styled), 4);
  EXPECT_EQ(Strip(styled), "abc…");
  EXPECT_PEN(Drawn(styled).pen(0, 0), pen(ansi(1)));
}

TEST(ThemeText, FirstLine) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"one\ntwo", "one"}, {"\n  \n\t two  \nthree", "two"}, {"", ""}, {" \n\t\n ", ""},
      {"  x  ", "x"},
  };
  // Lines holding nothing but spaces or tabs are skipped, and the line found is trimmed at both
  // ends.
  for (const auto& c : cases) EXPECT_EQ(FirstLine(c.text), c.want) << c.text;
}

TEST(ThemeText, HomePaths) {
  const struct {
    const char* path;
    const char* home;
    const char* want;
  } cases[] = {
      {"/home/u/src", "/home/u", "~/src"}, {"/home/u", "/home/u", "~"},
      {"/home/ux", "/home/u", "/home/ux"}, {"/home/ux/a", "/home/u", "/home/ux/a"},
      {"/etc", "/home/u", "/etc"},         {"/home/u/src", "", "/home/u/src"},
  };
  // The home must match up to a separator or the end of the path, so "/home/ux" is not under
  // "/home/u". An empty home leaves the path alone.
  for (const auto& c : cases) EXPECT_EQ(UnderHome(c.path, c.home), c.want) << c.path;

  testsupport::EnvGuard env;
  env.Set("HOME", "/home/u");
  EXPECT_EQ(HomePath("/home/u/src"), "~/src");
  // HOME is read at each call, so unsetting it affects the very next result.
  env.Unset("HOME");
  EXPECT_EQ(HomePath("/home/u/src"), "/home/u/src");

  // scp resolves a relative remote path from the login directory, so "~/" can be dropped.
  EXPECT_EQ(ScpRelative("box", "~/src/app"), "box:src/app");
  EXPECT_EQ(ScpRelative("box", "/srv/app"), "box:/srv/app");
  EXPECT_EQ(ScpRelative("box", "~"), "box:~");
}

TEST(ThemeText, PathFoldsGetShorter) {
  const struct {
    const char* path;
    std::vector<std::string> want;
  } cases[] = {
      {"/home/u/src/app", {"/home/u/src/app", "/…/u/src/app", "/…/src/app", "/…/app"}},
      {"a/b/c", {"a/b/c", "a/…/c"}},
      {"a/b", {"a/b"}},
      {"a", {"a"}},
      {"", {""}},
      {"~/w/x", {"~/w/x", "~/…/x"}},
  };
  // Folding removes middle components from the left and keeps the first and last. The first
  // component of an absolute path is the empty one before the slash, so "/home/u/src/app" has
  // three to drop and gives four forms. With no middle, the path itself is the single entry.
  for (const auto& c : cases) EXPECT_EQ(PathFolds(c.path), c.want) << c.path;
}

TEST(ThemeText, MenuSpacing) {
  EXPECT_EQ(MenuSpacing(0), 1);
  // 63 and 64 sit on either side of the step from one to two.
  EXPECT_EQ(MenuSpacing(63), 1);
  EXPECT_EQ(MenuSpacing(64), 2);
  EXPECT_EQ(MenuSpacing(200), 2);
}

TEST(ThemeFields, InputsArePlainAndDoNotBlink) {
  const terminalui::TextInput input = NewTextInput();
  EXPECT_EQ(input.Prompt, terminalui::TextInput().Prompt);
  EXPECT_EQ(input.Styles.Focused, terminalui::TextInputStateStyle{});
  EXPECT_EQ(input.Styles.Blurred, input.Styles.Focused);
  EXPECT_FALSE(input.Styles.Cursor.Blink);
  EXPECT_FALSE(input.Styles.Cursor.Color.has_value());

  terminalui::TextInput field = NewField();
  EXPECT_EQ(field.Prompt, "");
  EXPECT_EQ(field.Styles.Focused, input.Styles.Focused);
  EXPECT_EQ(field.Styles.Blurred, input.Styles.Blurred);
  EXPECT_FALSE(field.Styles.Cursor.Blink);
  field.SetValue("abc");
  // The view equals the value exactly because a field, unlike the plain input, has no prompt.
  EXPECT_EQ(Strip(field.View()), "abc");
}

}  // namespace
}  // namespace veltra::chrome
