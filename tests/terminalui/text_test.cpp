#include "terminalui/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/unicode.hpp"
#include "support/styled_cells.hpp"

namespace veltra::terminalui {
namespace {

using testing::Drawn;

const std::string kBold = "\x1b[1m";
const std::string kRed = "\x1b[31m";
const std::string kReset = "\x1b[m";
const std::string kMark = "\x1b_veltra:chrome\x1b\\";
const std::string kLinkOpen = "\x1b]8;;https://example.com\x07";
const std::string kLinkClose = "\x1b]8;;\x07";

bool isRed(const cellvane::OptColor& c) {
  return cellvane::colorEqual(c, cellvane::ColorValue::Basic(1));
}

// A long paragraph of words of varied lengths, some joined by "/" and "-".
std::string paragraph(int words) {
  const char* pool[] = {"the",        "session", "src/terminalui/text.cpp",
                        "well-known", "a",       "日本語",
                        "reconnect",  "x",       "héllo",
                        "interrupted"};
  std::string out;
  for (int i = 0; i < words; ++i) out += (i ? " " : "") + std::string(pool[i % 10]);
  return out;
}

TEST(TextTest, WidthCountsDisplayColumnsOfTheWidestLine) {
  const struct {
    std::string text;
    int width, height;
  } cases[] = {
      {"", 0, 1},
      {"abc", 3, 1},
      {"日本", 4, 1},
      {"e\u0301", 1, 1},  // a combining accent joins its letter
      {"👍", 2, 1},
      {kBold + "ab" + kReset, 2, 1},
      {kLinkOpen + "ab" + kLinkClose, 2, 1},
      {kMark + "ab", 2, 1},  // private row marks take no columns
      {"ab\nabcd\n", 4, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Width(c.text), c.width) << c.text;
    EXPECT_EQ(Height(c.text), c.height) << c.text;
    EXPECT_EQ(static_cast<int>(SplitLines(c.text).size()), c.height) << c.text;
  }
  EXPECT_EQ(Strip(kBold + "a" + kReset + "\tb\n" + kMark + "c"), "a\tb\nc");
}

TEST(TextTest, TruncateCutsToTheWidthAndEndsInTheTail) {
  const struct {
    std::string text;
    int width;
    std::string tail, want;
  } cases[] = {
      {"abcdef", 4, "…", "abc…"},
      {"abcd", 4, "…", "abcd"},  // fits: unchanged
      {"abcdef", 4, "", "abcd"},
      {"abcdef", 0, "…", ""},
      {"abcdef", -3, "…", ""},
      {"abcdef", 2, "...", "ab"},             // a tail wider than the width is left out
      {"日本語", 5, "…", "日本…"},            // 2 + 2 + 1
      {"日本語", 4, "…", "日…"},              // the second 本 would straddle the limit
      {"a b c d e", 6, "…", "a b c…"},        // inner spaces kept
      {"abcdef\nxy\n", 3, "…", "ab…\nxy\n"},  // line by line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Strip(Truncate(c.text, c.width, c.tail)), c.want) << c.text << " @" << c.width;
  }
  // A line that fits keeps its bytes, sequences and marks included.
  const std::string styled = kMark + kBold + "ab" + kReset + kLinkOpen + "c" + kLinkClose;
  EXPECT_EQ(Truncate(styled, 3), styled);
}

TEST(TextTest, TruncateKeepsTheStylingOfWhatRemains) {
  const std::string text = kMark + kRed + "ab" + kBold + "cdef" + kReset + "gh";
  const std::string cut = Truncate(text, 5);
  const auto d = Drawn(cut);
  ASSERT_EQ(Strip(d.row(0)), "abcd…");
  EXPECT_TRUE(isRed(d.pen(0, 0).Fg));
  EXPECT_EQ(d.pen(2, 0).Attrs, cellvane::AttrBold);
  EXPECT_TRUE(d.pen(4, 0).IsZero()) << "the tail is drawn without the cut text's style";
  EXPECT_NE(cut.find(kMark), std::string::npos) << "the row mark survives";
  // Nothing stays open after the cut: text appended is unstyled.
  EXPECT_TRUE(Drawn(cut + "z").pen(5, 0).IsZero());
}

TEST(TextTest, TruncateAtCommonWidthsFillsExactlyTheWidth) {
  const std::string text = kBold + paragraph(80) + kReset;
  for (int w : {20, 80, 200}) {
    const std::string cut = Truncate(text, w);
    EXPECT_LE(Width(cut), w);
    EXPECT_GE(Width(cut), w - 1) << "only a wide character may leave one column free";
    EXPECT_EQ(Strip(cut).substr(Strip(cut).size() - 3), "…");
    // What stays is a prefix of the text.
    const std::string kept = Strip(cut).substr(0, Strip(cut).size() - 3);
    EXPECT_EQ(Strip(text).rfind(kept, 0), 0u) << w;
  }
}

TEST(TextTest, WordWrapBreaksAtSpacesSlashesAndHyphens) {
  const struct {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"the quick brown fox", 10, "the quick\nbrown fox"},
      {"aaa   bbb", 4, "aaa\nbbb"},  // the spaces at a break go with it
      {"  indented text here", 10, "  indented\ntext here"},
      {"src/terminalui/text.cpp", 12, "src/\nterminalui/\ntext.cpp"},
      {"well-known-value", 6, "well-\nknown-\nvalue"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},  // a word longer than the width is broken
      {"ab abcdefghij", 4, "ab\nabcd\nefgh\nij"},
      {"日本語 日本語", 6, "日本語\n日本語"},
      {"日本語日本語", 5, "日本\n語日\n本語"},
      {"short\nlines stay", 10, "short\nlines stay"},
      {"", 10, ""},
      {"no wrap at all", 0, "no wrap at all"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Strip(WordWrap(c.text, c.width)), c.want) << c.text << " @" << c.width;
  }
  // Other break characters: spaces only, or spaces and slashes.
  EXPECT_EQ(WordWrap("well-known value", 6, ""), "well-k\nnown\nvalue");
  EXPECT_EQ(WordWrap("a/b-c/d", 4, "/"), "a/\nb-c/\nd");
}

TEST(TextTest, WordWrapAtCommonWidthsKeepsEveryWordAndStaysInside) {
  const std::string text = paragraph(120);
  for (int w : {1, 2, 3, 5, 7, 20, 80, 200}) {
    const std::string wrapped = WordWrap(text, w);
    std::string rejoined;
    for (std::string_view line : SplitLines(wrapped)) {
      // Only a wide character alone may be wider than a row of one column.
      EXPECT_LE(Width(line), w == 1 ? 2 : w) << line;
      if (w == 1 && Width(line) == 2) {
        EXPECT_EQ(sys::Graphemes(Strip(line)).size(), 1u) << line;
      }
      rejoined += std::string(line);
    }
    std::string words;
    for (char c : text) {
      if (c != ' ') words += c;
    }
    std::string got;
    for (char c : rejoined) {
      if (c != ' ') got += c;
    }
    EXPECT_EQ(got, words) << w;
  }
}

TEST(TextTest, WordWrapCarriesStylingOntoEveryLine) {
  const std::string text = kRed + "red words " + kBold + "then bold" + kReset + " plain";
  const std::string wrapped = WordWrap(text, 9);
  const auto d = Drawn(wrapped);
  ASSERT_EQ(d.height(), 3);
  EXPECT_EQ(d.row(0), "red words");
  EXPECT_EQ(d.row(1), "then bold");
  EXPECT_EQ(d.row(2), "plain");
  EXPECT_TRUE(isRed(d.pen(0, 0).Fg));
  // Each line restates its own styling: drawn alone, the second is still
  // red and bold.
  const auto second = Drawn(SplitLines(wrapped)[1]);
  EXPECT_TRUE(isRed(second.pen(0, 0).Fg));
  EXPECT_EQ(second.pen(0, 0).Attrs, cellvane::AttrBold);
  EXPECT_TRUE(Drawn(SplitLines(wrapped)[2]).pen(0, 0).IsZero());
}

TEST(TextTest, HardWrapBreaksAtTheWidth) {
  const struct {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"abcdefgh", 3, "abc\ndef\ngh"},
      {"a日本", 2, "a\n日\n本"},  // a wide character that does not fit moves on
      {"ab cd", 3, "ab \ncd"},
      {"abc\nde", 2, "ab\nc\nde"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Strip(HardWrap(c.text, c.width)), c.want) << c.text << " @" << c.width;
  }
}

TEST(TextTest, OverlayHidesTheBaseWhereTheTopLies) {
  const struct {
    std::string base, top;
    int x, y;
    std::string want;
  } cases[] = {
      {"aaaaa\nbbbbb\nccccc", "XY", 1, 1, "aaaaa\nbXYbb\nccccc"},
      {"abcde", "X Y", 1, 0, "aX Ye"},              // the top's own spaces hide the base too
      {"aaaa\nbbbb", "XY\nZ", 1, 0, "aXYa\nbZ b"},  // and so does its block's blank
      {"ab", "Z", 4, 2, "ab\n\n    Z"},             // the base grows to hold the top
      {"abcd", "XYZ", -1, 0, "YZcd"},               // cut at the left edge
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Strip(Overlay(c.base, c.top, c.x, c.y)), c.want) << c.base << " / " << c.top;
  }
}

TEST(TextTest, OverlayKeepsBothLayersStylesAndNeverHalvesAWideCharacter) {
  const std::string base = kRed + "abcdef" + kReset;
  const auto d = Drawn(Overlay(base, kBold + "XY" + kReset, 2, 0));
  EXPECT_EQ(d.row(0), "abXYef");
  EXPECT_TRUE(isRed(d.pen(1, 0).Fg));
  EXPECT_EQ(d.pen(2, 0).Attrs, cellvane::AttrBold);
  EXPECT_FALSE(d.pen(2, 0).Fg.has_value());
  EXPECT_TRUE(isRed(d.pen(4, 0).Fg));

  // A top cell over the right half of a wide character removes all of it.
  const std::string over = Overlay("日本", "x", 1, 0);
  EXPECT_EQ(Width(over), 4);
  EXPECT_EQ(Strip(over).find("日"), std::string::npos) << over;
  EXPECT_EQ(Drawn(over).content(1, 0), "x");
  EXPECT_EQ(Drawn(over).content(2, 0), "本");
}

}  // namespace
}  // namespace veltra::terminalui
