#include "tui/transcript/math.hpp"
#include "tui/transcript/detail/math.hpp"

#include <gtest/gtest.h>

#include "tui/chrome/ink.hpp"
#include "tui/transcript/markdown.hpp"

namespace veltra::transcript {
namespace {

TEST(Math, ScanInline) {
  const struct {
    std::string rest;
    char32_t previous;
    std::string tex;  // empty: no math
    size_t consumed;
  } cases[] = {
      {"$x^2$ and", ' ', "x^2", 5},
      {"$x^2$", 'a', "", 0},                     // directly after a letter
      {"$5 and $10 today", ' ', "", 0},          // the second dollar has a space before it
      {"$ x$", ' ', "", 0},                      // a dollar and a space never open
      {"$a $b$ c", ' ', "a $b", 6},              // a closer after a space is passed over
      {"$a$b and $c$.", ' ', "a$b and $c", 12},  // closers before a word character are not
      {"$a$.", ' ', "a", 3},
      {"$a\\$b$", ' ', "a\\$b", 6},  // an escaped dollar does not close
      {"$a$_", ' ', "", 0},
      {"$", ' ', "", 0},
      {"$$a+b$$ x", 'x', "a+b", 7},  // double dollars have no guards
      {"\\(\\alpha\\) y", 'q', "\\alpha", 10},
      {"$$  $$", ' ', "", 0},  // white space only is text
      {"\\( \\)", ' ', "", 0},
      {"$a\nb$", ' ', "", 0},  // the scan ends at the line feed
      {"$é$", 0x00E9, "", 0},  // a letter outside ASCII is a word character
  };
  for (const auto& c : cases) {
    const inlineScan s = scanInlineMath(c.rest, c.previous);
    EXPECT_EQ(s.tex, c.tex) << c.rest;
    EXPECT_EQ(s.consumed, c.consumed) << c.rest;
  }
}

TEST(Math, OpenDisplay) {
  auto open = openDisplayMath("$$");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->closed);
  EXPECT_EQ(open->delim->close, "$$");
  open = openDisplayMath("  $$ x^2 $$  ");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->closed);
  EXPECT_EQ(open->tex, " x^2 ");
  open = openDisplayMath("\\[ a");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->delim->close, "\\]");
  EXPECT_FALSE(openDisplayMath("$$ a $$ more words"));
  EXPECT_FALSE(openDisplayMath("$x$"));
  EXPECT_FALSE(openDisplayMath("\\(x\\)"));
}

TEST(Math, RenderTeX) {
  const struct {
    std::string tex;
    bool inlineMode;
    std::string want;
  } cases[] = {
      {"x^2 + y^2 = z^2", true, "x² + y² = z²"},
      {"a_{ij}", true, "aᵢⱼ"},
      {"e^{i\\pi}", true, "e^(iπ)"},  // no superscript π: the whole script falls back
      {"x^{\\alpha}", true, "x^α"},
      {"x_{\\beta\\gamma}", true, "x_(βγ)"},
      {"\\frac{1}{2}", true, "1/2"},
      {"\\frac{a+b}{c}", true, "(a + b)/c"},
      {"\\alpha \\leq \\beta", true, "α ≤ β"},
      {"\\sqrt{x+1}", true, "√(x + 1)"},
      {"\\mathbb{R}^n", true, "ℝⁿ"},
      {"\\text{if } x", true, "if x"},
      {"-x", true, "-x"},
      {"\\left( x \\right)", true, "(x)"},
      {"\\frac{a}{b+c}", false, "  a\n─────\nb + c"},
      {"x = \\frac{1}{2}", false, "    1\nx = ─\n    2"},
  };
  for (const auto& c : cases) {
    auto r = RenderTeX(c.tex, c.inlineMode);
    ASSERT_TRUE(r.ok()) << c.tex;
    EXPECT_EQ(*r, c.want) << c.tex;
  }
  for (const char* bad : {"\\unknowncmd", "{x", "x}", "\\frac{a}", "\\"}) {
    EXPECT_FALSE(RenderTeX(bad, true).ok()) << bad;
  }
}

class MathMarkdown : public ::testing::Test {
 protected:
  void SetUp() override { chrome::UseInk(chrome::Ink{}); }
};

TEST_F(MathMarkdown, GoldenTable) {
  const std::string m = "\x1b[36m", r = "\x1b[0m";
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Costs $5 and $10 today.", "Costs $5 and $10 today."},
      {"Area $x^2$ here", "Area " + m + "x²" + r + " here"},
      {"word$x$ stays", "word$x$ stays"},
      {"pair \\(a_1\\) and $$b$$ inline",
       "pair " + m + "a₁" + r + " and " + m + "b" + r + " inline"},
      {"bad $\\nope{x}$ shown", "bad " + m + "$\\nope{x}$" + r + " shown"},
      {"`$x$` and \\$5", "\x1b[32m$x$" + r + " and $5"},
      {"$x*y*z$", m + "x*y*z" + r},  // no emphasis inside math
      {"$$\n\\frac{a}{b}\n$$", m + "a" + r + "\n" + m + "─" + r + "\n" + m + "b" + r},
      {"\\[\nx_1\n\\] tail dropped", m + "x₁" + r},
      {"\\[\nx\n", m + "\\[" + r + "\n" + m + "x" + r},  // no closer: the source
      {"para\n$$x$$\nafter", "para\n\n" + m + "x" + r + "\n\nafter"},
      {"$$ a $$ more words", m + "a" + r + " more words"},
      {"    $$x$$", "\x1b[90m┌─" + r + "\n$$x$$\n\x1b[90m└" + r},
      {"```\n$x$\n```", "\x1b[90m┌─" + r + "\n$x$\n\x1b[90m└" + r},
      // Math put back as written where it cannot be drawn: link targets and
      // a code span that runs over two lines.
      {"[a](http://x/$b$)", "\x1b[34ma http://x/$b$" + r},
      {"`a\n$x$ b`", "\x1b[32ma $x$ b" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderMarkdownAnsi(c.in, 40), c.want) << c.in;
}

TEST_F(MathMarkdown, MathColourFromTheInk) {
  chrome::Ink ink;
  ink.Math = "#00ff00";
  chrome::UseInk(ink);
  EXPECT_EQ(RenderMarkdownAnsi("$x$", 40), "\x1b[38;2;0;255;0mx\x1b[0m");
  chrome::UseInk(chrome::Ink{});
}

}  // namespace
}  // namespace veltra::transcript
