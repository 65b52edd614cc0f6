/*
 * Checks the colour arithmetic behind the chrome's ink with fixed inputs and no terminal. The
 * tests climb in layers: hex parsing and mixing, the contrast measures, then toward, step and
 * legible, which are judged by those measures. MixInk is checked by recomputing its fields with
 * the same three functions, so an error inside one of them shows in the Adjusters tests and not
 * there. The ActiveInk test changes the ink that UseInk and ActiveInk share.
 */
#include "tui/chrome/ink.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tui/chrome/detail/ink.hpp"

namespace veltra::chrome {
namespace {

using namespace detail;

const RGB kWhite{1, 1, 1};
const RGB kBlack{0, 0, 0};

// A terminal palette of ordinary contrast on both dark and light
// backgrounds.
Palette fullPalette() {
  // MixInk derives its palette colours from entries 1 to 6. ParseHex returns an optional that is
  // dereferenced unchecked, so the literals here must stay well formed.
  return {{1, *ParseHex("#e05561")}, {2, *ParseHex("#8cc265")}, {3, *ParseHex("#d18f52")},
          {4, *ParseHex("#4aa5f0")}, {5, *ParseHex("#c162de")}, {6, *ParseHex("#42b3c2")}};
}

TEST(RGB, HexClampsAndRoundsHalfAwayFromZero) {
  EXPECT_EQ((RGB{1.2, -0.1, 0.5}).Hex(), "#ff0080");
  EXPECT_EQ((RGB{0, 1, 0}).Hex(), "#00ff00");
  // The scaled components are 0.5, 1.5 and 254.49, giving 1, 2 and 254. Rounding halves to even
  // would turn the first into 0, so that component tells the two rules apart.
  EXPECT_EQ((RGB{0.5 / 255, 1.5 / 255, 254.49 / 255}).Hex(), "#0102fe");
  const RGB mid = kBlack.Mix(kWhite, 0.25);
  EXPECT_DOUBLE_EQ(mid.r, 0.25);
  EXPECT_EQ(kWhite.Mix(RGB{0, 0.5, 1}, 0.5), (RGB{0.5, 0.75, 1}));
}

TEST(RGB, ParseHexReadsTwoDigitComponents) {
  const struct {
    const char* text;
    std::optional<RGB> want;
  } cases[] = {
      {"#A0b1C2", RGB{160 / 255.0, 177 / 255.0, 194 / 255.0}},
      {"#ffffff", kWhite},
      {"#000000trailing", kBlack},
      // Components of one digit when a non-digit follows; spaces before a
      // component are skipped.
      {"# ff 0 8", RGB{1, 0, 8 / 255.0}},
      {"#fff", std::nullopt},  // "ff", "f", then nothing
      {"", std::nullopt},
      {"ffffff", std::nullopt},
      {"#gg0000", std::nullopt},
      {"#ff00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares optionals, so a refused text must give nullopt and not some default colour. The
    // expected components are written as n / 255.0, for example A0 as 160 / 255.0, because the
    // comparison is exact.
    EXPECT_EQ(ParseHex(c.text), c.want);
  }
}

TEST(Contrast, ApcaAndWcagMeasures) {
  // The first argument is the text and the second its background. Order matters: white on black
  // measures about 107.9 and black on white about 106.0.
  EXPECT_NEAR(apca(kWhite, kBlack), 107.9, 0.1);
  EXPECT_NEAR(apca(kBlack, kWhite), 106.0, 0.1);
  // Below the noise floor the contrast is 0, never negative.
  EXPECT_EQ(apca(RGB{0.5, 0.5, 0.5}, RGB{0.5, 0.5, 0.5}), 0);
  EXPECT_EQ(apca(RGB{0.50, 0.5, 0.5}, RGB{0.51, 0.5, 0.5}), 0);
  EXPECT_NEAR(luminance(kWhite), 1.0, 1e-9);
  // 0.04045 is the top of the linear part of the sRGB curve, where a component is just divided by
  // 12.92. For a grey the channel weights add up to 1, so the luminance equals that quotient.
  EXPECT_NEAR(luminance(RGB{0.04045, 0.04045, 0.04045}), 0.04045 / 12.92, 1e-12);
  // (1 + 0.05) / (0 + 0.05) = 21, the largest WCAG ratio; unlike apca it is the same with the
  // arguments swapped.
  EXPECT_NEAR(ratio(kWhite, kBlack), 21.0, 1e-9);
  EXPECT_DOUBLE_EQ(ratio(kBlack, kWhite), ratio(kWhite, kBlack));
}

TEST(Adjusters, StopAtTheirTargetOrKeepAColourAlreadyPastIt) {
  // toward: as close to the background as the target allows.
  const RGB soft = toward(kWhite, kBlack, 64);
  EXPECT_GT(apca(soft, kBlack), 64);
  EXPECT_NEAR(apca(soft, kBlack), 64, 0.01);
  // step: the first colour on the way that reaches the ratio.
  const RGB raised = step(kBlack, kWhite, 1.25);
  EXPECT_GE(ratio(kBlack, raised), 1.25);
  EXPECT_NEAR(ratio(kBlack, raised), 1.25, 1e-4);
  // legible: lightness moved toward white on a dark background, hue kept.
  const RGB blue{0.1, 0.1, 0.6};
  const RGB lifted = legible(blue, kBlack, 64);
  EXPECT_GE(apca(lifted, kBlack), 64);
  EXPECT_NEAR(apca(lifted, kBlack), 64, 0.05);
  EXPECT_GT(toOkLCh(lifted).L, toOkLCh(blue).L);
  // ... and toward black on a light one.
  const RGB yellow{0.9, 0.8, 0.2};
  EXPECT_LT(toOkLCh(legible(yellow, kWhite, 64)).L, toOkLCh(yellow).L);

  // Already past the target: unchanged (toward and step when not above it,
  // legible when at or above it).
  const RGB grey{0.3, 0.3, 0.3};
  EXPECT_EQ(toward(grey, kBlack, apca(grey, kBlack)), grey);
  EXPECT_EQ(toward(grey, kBlack, 100), grey);
  EXPECT_EQ(step(kBlack, grey, ratio(kBlack, grey)), grey);
  EXPECT_EQ(step(kBlack, grey, 20), grey);
  EXPECT_EQ(legible(kWhite, kBlack, 60), kWhite);
  EXPECT_EQ(legible(grey, kBlack, apca(grey, kBlack)), grey);
}

TEST(Adjusters, OkLChRoundTrips) {
  for (const RGB& c : {RGB{0.2, 0.4, 0.6}, RGB{1, 0, 0}, RGB{0.9, 0.9, 0.1}, kWhite, kBlack}) {
    const RGB back = fromOkLCh(toOkLCh(c));
    EXPECT_NEAR(back.r, c.r, 1e-6);
    EXPECT_NEAR(back.g, c.g, 1e-6);
    EXPECT_NEAR(back.b, c.b, 1e-6);
  }
}

TEST(MixInk, WhiteOnBlackWithAFullPalette) {
  const Palette p = fullPalette();
  const auto [ink, trusted] = MixInk(kWhite, kBlack, p);
  ASSERT_TRUE(trusted);
  // MixInk leaves the agents palette unset; UseInk fills it when the ink is applied.
  EXPECT_EQ(ink.agents, nullptr);
  EXPECT_EQ(ink.Code, toward(kWhite, kBlack, 64).Hex());
  EXPECT_EQ(ink.Secondary, toward(kWhite, kBlack, 45).Hex());
  EXPECT_EQ(ink.hint, toward(kWhite, kBlack, 52).Hex());
  EXPECT_EQ(ink.Decor, toward(kWhite, kBlack, 22).Hex());
  EXPECT_EQ(ink.bg, "#000000");
  // A dark background: code blocks are raised toward palette blue.
  EXPECT_EQ(ink.codeBg, step(kBlack, p.at(4), 1.3).Hex());
  EXPECT_EQ(ink.busy, toward(p.at(5), kBlack, 30).Hex());
  EXPECT_NE(ink.busy, p.at(5).Hex());  // softened toward the background
  // removed and failure share palette entry 1 but are built differently: step gives a shade just
  // off the background at ratio 1.35, while legible gives a colour of contrast 64 against it.
  // added and success do the same with entry 2.
  EXPECT_EQ(ink.removed, step(kBlack, p.at(1), 1.35).Hex());
  EXPECT_EQ(ink.failure, legible(p.at(1), kBlack, 64).Hex());
  EXPECT_EQ(ink.added, step(kBlack, p.at(2), 1.35).Hex());
  EXPECT_EQ(ink.success, legible(p.at(2), kBlack, 64).Hex());
  EXPECT_EQ(ink.warning, legible(p.at(3), kBlack, 64).Hex());
  const RGB m = p.at(4).Mix(p.at(5), 0.5);
  EXPECT_EQ(ink.BrandFrom, legible(p.at(6), kBlack, 45).Hex());
  EXPECT_EQ(ink.BrandTo, legible(m, kBlack, 45).Hex());
  // Two stages: m is first made legible at 75, then the background is stepped toward that colour
  // until the ratio is 1.25.
  EXPECT_EQ(ink.surface, step(kBlack, legible(m, kBlack, 75), 1.25).Hex());
  EXPECT_EQ(ink.Strong, legible(p.at(3).Mix(p.at(1), 0.35), kBlack, 75).Hex());
  EXPECT_EQ(ink.Heading, legible(m, kBlack, 75).Hex());
  EXPECT_EQ(ink.Link, legible(p.at(4), kBlack, 64).Hex());
  EXPECT_EQ(ink.InlineCode, legible(p.at(2), kBlack, 64).Hex());
  EXPECT_EQ(ink.Math, legible(p.at(6), kBlack, 64).Hex());
  // Every colour field is set, lower-case #rrggbb.
  for (const std::string* f :
       {&ink.Code,    &ink.Secondary, &ink.hint,       &ink.Decor,   &ink.busy,
        &ink.codeBg,  &ink.surface,   &ink.added,      &ink.removed, &ink.success,
        &ink.warning, &ink.failure,   &ink.BrandFrom,  &ink.BrandTo, &ink.bg,
        &ink.Heading, &ink.Strong,    &ink.InlineCode, &ink.Link,    &ink.Math}) {
    ASSERT_EQ(f->size(), 7u);
    // A field that does not parse becomes {-1, -1, -1}, which Hex clamps to "#000000" and so
    // cannot match the field. Going through Hex also catches upper-case digits, as it writes
    // lower-case ones.
    EXPECT_EQ(ParseHex(*f).value_or(RGB{-1, -1, -1}).Hex(), *f);
  }
}

TEST(MixInk, LightBackgroundRaisesCodeTowardTheForeground) {
  const auto [ink, trusted] = MixInk(kBlack, kWhite, fullPalette());
  ASSERT_TRUE(trusted);
  // The palette does hold entry 4, yet on a light background the step goes toward the foreground,
  // and further than on a dark one: 1.65 against 1.3.
  EXPECT_EQ(ink.codeBg, step(kWhite, kBlack, 1.65).Hex());
  EXPECT_EQ(ink.bg, "#ffffff");
  // Text on a light background is made legible toward black.
  EXPECT_GE(apca(*ParseHex(ink.warning), kWhite), 63);
}

TEST(MixInk, MissingPaletteEntriesLeaveOnlyTheirFieldsEmpty) {
  Palette p = fullPalette();
  p.erase(4);
  const auto [ink, trusted] = MixInk(kWhite, kBlack, p);
  ASSERT_TRUE(trusted);
  EXPECT_EQ(ink.codeBg, step(kBlack, kWhite, 1.3).Hex());
  EXPECT_EQ(ink.surface, step(kBlack, kWhite, 1.25).Hex());
  EXPECT_EQ(ink.Heading, "");
  EXPECT_EQ(ink.Link, "");
  // BrandFrom comes from entry 6, which is still present; it is emptied together with BrandTo,
  // whose blend needs entry 4.
  EXPECT_EQ(ink.BrandFrom, "");
  EXPECT_EQ(ink.BrandTo, "");
  EXPECT_NE(ink.Strong, "");
  EXPECT_NE(ink.busy, "");

  // No palette at all: the foreground-derived fields only.
  const auto [bare, ok] = MixInk(kWhite, kBlack, {});
  ASSERT_TRUE(ok);
  EXPECT_NE(bare.Code, "");
  EXPECT_EQ(bare.busy, "");
  EXPECT_EQ(bare.failure, "");
  EXPECT_EQ(bare.Strong, "");
  EXPECT_EQ(bare.Math, "");

  // A magenta too faint on the background to show activity leaves busy empty.
  const auto [faint, ok2] = MixInk(kWhite, kBlack, {{5, RGB{0.1, 0.02, 0.1}}});
  ASSERT_TRUE(ok2);
  EXPECT_EQ(faint.busy, "");
}

TEST(MixInk, UntrustedWithoutEnoughContrastOrAColour) {
  const RGB grey{0.5, 0.5, 0.5};
  const RGB nearGrey{0.55, 0.55, 0.55};
  ASSERT_LT(apca(nearGrey, grey), 60);
  for (const auto& [fg, bg] : {std::pair<std::optional<RGB>, std::optional<RGB>>{nearGrey, grey},
                               {std::nullopt, kBlack},
                               {kWhite, std::nullopt}}) {
    const auto [ink, trusted] = MixInk(fg, bg, fullPalette());
    EXPECT_FALSE(trusted);
    EXPECT_EQ(ink, Ink{});
  }
}

TEST(ParseColors, ReadsTheTerminalsAnswers) {
  const colorReply r = parseColors(
      "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"
      "\x1b]11;rgb:0000/0000/0000\x07"  // BEL ends an answer too
      "\x1b]4;1;rgb:f/0/8\x1b\\"        // one digit: scaled by 15
      "\x1b]4;2;rgb:800/fff/000\x1b\\"  // three digits: by 4095
      "\x1b]4;3;rgb:80/ff/00\x1b\\"     // two digits: by 255
      "\x1b]4;12;rgb:1/2/3\x1b\\"       // kept, though never used
      "\x1b]4;1;rgb:0/f/0\x1b\\"        // a later answer wins
      "\x1b]4;5;RGB:f/f/f\x1b\\"        // not the answer's form
      "\x1b]4;6;rgba:f/f/f/f\x1b\\"     // nor this
      "\x1b]4;4;rgb:fffff/0/0\x1b\\"    // five digits
      "\x1b[?62;22c");
  ASSERT_TRUE(r.fg && r.bg);
  EXPECT_EQ(*r.fg, kWhite);
  EXPECT_EQ(*r.bg, kBlack);
  // Entries 1, 2, 3 and 12 remain; 4, 5 and 6 were sent in forms that are refused.
  ASSERT_EQ(r.palette.size(), 4u);
  EXPECT_EQ(r.palette.at(1), (RGB{0, 1, 0}));
  EXPECT_EQ(r.palette.at(2), (RGB{2048 / 4095.0, 1, 0}));
  EXPECT_EQ(r.palette.at(3), (RGB{128 / 255.0, 1, 0}));
  EXPECT_EQ(r.palette.at(12), (RGB{1 / 15.0, 2 / 15.0, 3 / 15.0}));

  // Reads the first answer for entry 1 by itself, since in the reply above the later one replaced
  // it: f/0/8 becomes 15/15, 0 and 8/15.
  const colorReply first = parseColors("\x1b]4;1;rgb:f/0/8\x1b\\");
  EXPECT_EQ(first.palette.at(1), (RGB{1, 0, 8 / 15.0}));
}

TEST(ParseColors, KeepsAnswersAmongOtherInputAndAnUnfinishedLastOne) {
  // Keys typed before the answer, an unknown reply between answers, and an
  // answer cut off by the timeout after its third component.
  const colorReply r = parseColors(
      "ab\x1b[A"
      "\x1b]11;rgb:1111/2222/3333\x1b\\"
      "\x1b[?1;2$y"
      "\x1b]10;rgb:ffff/0000/ffff");
  ASSERT_TRUE(r.fg && r.bg);
  EXPECT_EQ(*r.fg, (RGB{1, 0, 1}));
  EXPECT_EQ(*r.bg, (RGB{0x1111 / 65535.0, 0x2222 / 65535.0, 0x3333 / 65535.0}));
  EXPECT_TRUE(r.palette.empty());

  const colorReply none = parseColors("no answers \x1b]12;rgb:f/f/f\x1b\\ here");
  EXPECT_FALSE(none.fg);
  EXPECT_FALSE(none.bg);
  EXPECT_TRUE(none.palette.empty());
}

TEST(GraphPalette, RawHuesWithoutABackgroundLegibleOnOne) {
  const AgentPalette raw = graphPalette(Ink{});
  for (size_t i = 0; i < graphHues.size(); ++i) EXPECT_EQ(raw.Hues[i], *ParseHex(graphHues[i]));
  EXPECT_EQ(raw.You, *ParseHex("#7fd8e6"));
  EXPECT_EQ(raw.Mail, *ParseHex("#f0c674"));
  EXPECT_EQ(raw.Hi, kWhite);
  EXPECT_EQ(raw.Faint, *ParseHex("#6a6378"));
  EXPECT_EQ(raw.Decor, *ParseHex("#3a3448"));

  Ink light;
  light.bg = "#ffffff";
  light.Secondary = "#555555";
  light.Decor = "not a colour";
  const AgentPalette tuned = graphPalette(light);
  for (const RGB& hue : tuned.Hues) EXPECT_GE(apca(hue, kWhite), 59.9);
  // Hi is white in the raw palette and would vanish on white, so passing means it was darkened.
  EXPECT_GE(apca(tuned.Hi, kWhite), 59.9);
  EXPECT_EQ(tuned.Faint, *ParseHex("#555555"));
  EXPECT_EQ(tuned.Decor, *ParseHex("#3a3448"));
}

TEST(ActiveInk, UseInkFillsTheAgentsPalette) {
  // Holds only while no ink has been applied in this process; UseInk changes shared state, and
  // this test leaves its ink in place.
  EXPECT_EQ(AgentColors(), graphPalette(Ink{}));
  const auto [ink, trusted] = MixInk(kWhite, kBlack, fullPalette());
  ASSERT_TRUE(trusted);
  UseInk(ink);
  ASSERT_NE(ActiveInk().agents, nullptr);
  EXPECT_EQ(*ActiveInk().agents, graphPalette(ink));
  EXPECT_EQ(AgentColors(), graphPalette(ink));
  EXPECT_EQ(ActiveInk().Code, ink.Code);
}

TEST(InkDump, QuotesTheReplyAndListsEveryField) {
  Ink ink;
  ink.Code = "#aabbcc";
  ink.Math = "#010203";
  // The escape byte and ff come out as hex escapes and BEL as \a, so the dump stays printable.
  // Field names appear even when their value is empty.
  EXPECT_EQ(inkDump("\x1b]10;?\x07\xff", false, ink),
            "reply \"\\x1b]10;?\\a\\xff\"\ntrusted false\n"
            "ink {agents:<nil> Code:#aabbcc Secondary: hint: Decor: busy: codeBg: surface: "
            "added: removed: success: warning: failure: BrandFrom: BrandTo: bg: Heading: "
            "Strong: InlineCode: Link: Math:#010203}\n");
  // The first 23 characters are 9 for the reply line, 13 for the trusted line and the i of ink,
  // newlines included.
  EXPECT_EQ(inkDump("", true, Ink{}).substr(0, 23), "reply \"\"\ntrusted true\ni");
}

TEST(ColorQuery, AsksForEightColoursThenDeviceAttributes) {
  // The device-attributes request must stay last: its answer marks the end of the colour answers
  // for whoever reads the reply.
  EXPECT_EQ(colorQuery(),
            "\x1b]10;?\x1b\\\x1b]11;?\x1b\\\x1b]4;1;?\x1b\\\x1b]4;2;?\x1b\\\x1b]4;3;?\x1b\\"
            "\x1b]4;4;?\x1b\\\x1b]4;5;?\x1b\\\x1b]4;6;?\x1b\\\x1b[c");
}

}  // namespace
}  // namespace veltra::chrome
