#include "tui/transcript/markdown.hpp"

#include <gtest/gtest.h>

#include "tui/chrome/ink.hpp"
#include "tui/transcript/detail/ansi.hpp"
#include "tui/transcript/detail/md_render.hpp"
#include "tui/transcript/marks.hpp"

namespace veltra::transcript {
namespace {

// Every test starts from the terminal's own palette (no ink).
class Markdown : public ::testing::Test {
 protected:
  void SetUp() override { chrome::UseInk(chrome::Ink{}); }
};

std::vector<std::string> rowsOf(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(s.substr(start, nl - start));
  }
  out.push_back(s.substr(start));
  return out;
}

TEST_F(Markdown, GoldenBlocks) {
  const struct {
    const char* name;
    std::string in;
    int width;
    std::string want;
  } cases[] = {
      {"empty", "", 40, ""},
      {"heading without marks", "## Title *it*", 40,
       "\x1b[1m\x1b[35mTitle\x1b[0m \x1b[1m\x1b[35m\x1b[3mit\x1b[0m"},
      {"emphasis strong code", "*a* **b** `c`", 40,
       "\x1b[3ma\x1b[0m \x1b[1m\x1b[33mb\x1b[0m \x1b[32mc\x1b[0m"},
      {"link shows its url", "[t](http://x.org)", 40, "\x1b[34mt http://x.org\x1b[0m"},
      {"autolink once", "see www.a.org", 40, "see \x1b[34mwww.a.org\x1b[0m"},
      {"line breaks stay", "one\ntwo", 40, "one\ntwo"},
      {"paragraphs", "one\n\ntwo", 40, "one\n\ntwo"},
      {"quote", "> q\n>\n> > deep", 40,
       "\x1b[90m│ \x1b[0mq\n\x1b[90m│ \x1b[0m\n\x1b[90m│ \x1b[0m\x1b[90m│ \x1b[0mdeep"},
      {"tight nested list", "- a\n  - b\n- c", 40, "• a\n  • b\n• c"},
      {"ordered from 3", "3. x\n4. y", 40, "3. x\n4. y"},
      {"tasks", "- [x] done\n- [ ] todo", 40, "[x] done\n[ ] todo"},
      {"strikethrough", "~~gone~~", 40, "~~gone~~"},
      {"rule", "a\n\n---\n\nb", 40, "a\n\n\n────────────\n\n\nb"},
      {"code block", "```\nx = 1\n```", 40, "\x1b[90m┌─\x1b[0m\nx = 1\n\x1b[90m└\x1b[0m"},
      {"indented code", "    $x$ code", 40, "\x1b[90m┌─\x1b[0m\n$x$ code\n\x1b[90m└\x1b[0m"},
      {"table", "| a | bb |\n|---|----|\n| 1 | 2 |", 40, "a | bb\n--|---\n1 | 2"},
      {"definition list", "Term\n: meaning", 40, "\x1b[1m\x1b[33mTerm\x1b[0m\n  meaning"},
      {"image", "![alt](http://i.png)", 40, "Image: alt → \x1b[34mhttp://i.png\x1b[0m"},
      {"html stays text", "<b>x</b> &amp; y", 40, "<b>x</b> & y"},
      {"tab after two characters", "ab\tc", 40, "ab  c"},
      {"tab after a wide character", "界\tc", 40, "界  c"},
      {"invalid UTF-8 beside a tab", "a\t\xff", 40, "a   \xEF\xBF\xBD"},
      {"long word cut at the width", "abcdefghij klm", 4, "abcd\nefgh\nij\nklm"},
      {"wide characters wrap whole", "界界界 界", 5, "界界\n界 界"},
      {"combining marks take no column", "e\u0301e\u0301e\u0301 x", 4, "e\u0301e\u0301e\u0301\nx"},
      {"wrapped list item hangs", "- aaa bbb ccc", 9, "• aaa bbb\n  ccc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderMarkdownAnsi(c.in, c.width), c.want) << c.name;
  }
}

TEST_F(Markdown, WidthZeroMeansEighty) {
  const std::string words = std::string(50, 'a') + " " + std::string(50, 'b');
  EXPECT_EQ(rowsOf(RenderMarkdownAnsi(words, 0)).size(), 2u);
  EXPECT_EQ(rowsOf(renderGrowing(words, -3)).size(), 2u);
  EXPECT_EQ(rowsOf(detail::renderBlocks(words, 0, true)).size(), 1u);  // no wrapping
}

TEST_F(Markdown, OutsideTextRendersInert) {
  const std::string hostile =
      "x \x1b[31mred\x1b]52;c;QUFB\x07 \x1b_veltra:chrome\x1b\\ **b** \x9b"
      "2J \x1b]8;;http://e\x1b\\l";
  for (int width : {0, 20, 80}) {
    const std::string out = detail::renderBlocks(hostile, width, true);
    EXPECT_EQ(out.find("\x1b]"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b_"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
    EXPECT_EQ(rowAction(out).first, "");
    // Every escape left is one of our SGR sequences.
    for (const auto& t : detail::tokenize(out)) {
      if (t.escape) {
        EXPECT_TRUE(detail::isSgr(t.text)) << out;
      }
    }
  }
  // Text that fails to cut is rendered whole, and sanitised there too.
  const std::string ref = "[r]: http://x\n\x1b]52;c;AA\x07 text";
  EXPECT_EQ(RenderMarkdownAnsi(ref, 40).find("\x1b]"), std::string::npos);
  // The placeholder characters of the math pre-pass in the text itself.
  EXPECT_EQ(RenderMarkdownAnsi("a \xEE\x80\x80"
                               "0\xEE\x80\x81 $x$",
                               40),
            "a \xEE\x80\x80"
            "0\xEE\x80\x81 \x1b[36mx\x1b[0m");
}

// Lines built to make a naive scanner rescan the rest of the line at every
// opener; each render must stay far below the test's time limit.
TEST_F(Markdown, HostileLinesRenderInLinearWork) {
  std::string dollars, ticks, braces;
  for (int i = 0; i < 30000; ++i) dollars += "$a ";
  for (int i = 1; i < 400; ++i) ticks += std::string(static_cast<size_t>(i), '`') + " x ";
  braces = "$" + std::string(100000, '{') + "$";
  for (const std::string* text : {&dollars, &ticks, &braces}) {
    const std::string out = RenderMarkdownAnsi(*text, 80);
    EXPECT_FALSE(out.empty());
  }
  EXPECT_NE(RenderMarkdownAnsi(braces, 0).find("{{{"), std::string::npos);  // shown as source
}

// A wide table is parsed as tables of a few columns side by side and drawn
// as one; cut into pieces of two columns, every table here must come out as
// it does parsed whole, and the texts that must not be cut come out as they
// were too.
TEST_F(Markdown, CutTablesDrawAsTheWholeTable) {
  const detail::markdownStyle style = detail::buildStyle(chrome::Ink{});
  const std::string docs[] = {
      // inline markup, rows shorter and longer than the header, empty cells
      "| a | **b** | `c` | [d](http://x.org) | e |\n|---|:-:|--:|:--|---|\n"
      "| 1 | 2 |\n| 1 | 2 | 3 | 4 | 5 | 6 | 7 |\n|| | x |  |y|\n"
      "| 日本 | é | $x^2$ | 👩‍💻 | ~~s~~ |",
      // at the very end without a line break, after a paragraph and a blank line
      "intro\n\n| h1 | h2 | h3 |\n|----|----|----|\n| a | b | c |",
      // followed by a paragraph after a blank line, and a second table
      "| h1 | h2 | h3 |\n|---|---|---|\n| a | b | c |\n\nafter\n\n| x | y | z | w |\n"
      "|-|-|-|-|\n| 1 | 2 | 3 | 4 |\n",
      // header only
      "| h1 | h2 | h3 | h4 | h5 |\n|---|---|---|---|---|\n",
      // a pipe inside a code span still cuts the cell
      "| `a | b` | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n",
      // not cut: a paragraph line right before, a line right after, an
      // escaped pipe, a fence, raw HTML, a header and delimiter that differ
      "para\n| h1 | h2 | h3 |\n|---|---|---|\n| a | b | c |",
      "| h1 | h2 | h3 |\n|---|---|---|\n| a | b | c |\nlazy line",
      "| h1 | h2 | h3 |\n|---|---|---|\n| a \\| b | c | d |",
      "```\n| h1 | h2 | h3 |\n|---|---|---|\n```\n",
      "<div>\n\n| h1 | h2 | h3 |\n|---|---|---|\n| a | b | c |\n\n</div>",
      "| h1 | h2 | h3 |\n|---|---|\n| a | b | c |",
      "  | h1 | h2 | h3 |\n  |---|---|---|\n  | a | b | c |",
      "- item\n\n| h1 | h2 | h3 |\n|---|---|---|\n| a | b | c |",
  };
  for (const std::string& doc : docs) {
    for (int width : {0, 12, 80}) {
      const auto whole = detail::renderDocument(doc, width, style, 0);
      const auto cut = detail::renderDocument(doc, width, style, 2);
      ASSERT_TRUE(whole.ok() && cut.ok());
      EXPECT_EQ(*cut, *whole) << doc << " at " << width;
    }
  }
  // One wide table through the entry points: the default cut, the copyable
  // rendering with its wrap marks and the whole parse agree.
  std::string wide = "|", sep = "|", row = "|";
  for (int c = 0; c < 300; ++c) {
    wide += " h" + std::to_string(c) + " |";
    sep += "---|";
    row += c % 7 == 0 ? " |" : " *v" + std::to_string(c) + "* |";
  }
  const std::string table = wide + "\n" + sep + "\n" + row + "\n" + row;
  for (int width : {0, 40, 100}) {
    EXPECT_EQ(*detail::renderDocument(table, width, style),
              *detail::renderDocument(table, width, style, 0));
  }
  EXPECT_EQ(rowsOf(RenderMarkdownAnsi(table, 100)).size(), 4u);
  EXPECT_EQ(rowsOf(renderCopyable(table, 100)).size(), 4u);
}

TEST_F(Markdown, CopyableMarksWrappedRows) {
  const std::string out = renderCopyable("alpha beta gamma delta\n\nabcdefghij", 11);
  const auto rows = rowsOf(out);
  ASSERT_EQ(rows.size(), 4u) << out;
  EXPECT_EQ(rows[0], "alpha beta");
  EXPECT_EQ(rows[1], std::string(WrapMark) + "gamma delta");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "abcdefghij");
  EXPECT_EQ(rowsOf(renderCopyable("abcdefghijklm", 5))[1], std::string(SplitMark) + "fghij");
}

// A long answer of every block kind.
std::string longAnswer() {
  std::string s;
  for (int i = 0; i < 6; ++i) {
    s += "## Part " + std::to_string(i) + "\n\nSome *text* with `code` and a formula $x_" +
         std::to_string(i) + "$ that runs on for a while to wrap.\n\n";
    s += "- item one\n- item **two**\n\n> quoted\n> more\n\n";
    s += "```python\ndef f(x):\n\n    return x  # c\n```\n\n";
    s += "$$\n\\frac{a}{b}\n$$\n\n| h | i |\n|---|---|\n| 1 | 2 |\n\n1. first\n2. second\n\n";
    s += "Term\n: def\n\nplain ~~s~~ www.a.org\n\n---\n\n";
  }
  return s;
}

TEST_F(Markdown, GrowingMatchesAWholeRenderAtEveryStep) {
  const std::string text = longAnswer();
  for (int width : {24, 100}) {
    GrowingMarkdown g;
    std::string shown;  // the completed pieces so far
    for (size_t end = 0; end <= text.size(); end += 7) {
      const std::string_view prefix = std::string_view(text).substr(0, end);
      auto r = g.grow(prefix, width, false);
      ASSERT_TRUE(r.ok) << end;
      for (const auto& p : r.pieces) shown += p;
      std::string whole = detail::renderMarkdown(prefix, width);
      while (!whole.empty() && (whole.back() == '\n' || whole.back() == ' ')) whole.pop_back();
      while (!whole.empty() && (whole.front() == '\n' || whole.front() == ' ')) whole.erase(0, 1);
      std::string got = shown + r.tail;
      while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
      ASSERT_EQ(got, whole) << "width " << width << " at byte " << end;
    }
    auto last = g.grow(text, width, true);
    ASSERT_TRUE(last.ok);
  }
}

TEST_F(Markdown, BlockCutting) {
  // Two paragraphs make two blocks; the separation belongs to the second.
  GrowingMarkdown g;
  auto r = g.grow("one\n\ntwo\n", 40, true);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.pieces.size(), 1u);
  EXPECT_EQ(r.pieces[0], "one");
  EXPECT_EQ(r.tail, "\n\ntwo");

  const struct {
    std::string line;
    bool opens;
  } starts[] = {{"# h", true},          {"word", true},   {"- x", false},  {"* x", false},
                {"+ x", false},         {"> q", false},   {"| t", false},  {" x", false},
                {"\tx", false},         {"12. x", false}, {"3) x", false}, {"1.", false},
                {"1234567890. x", true}};
  for (const auto& s : starts) {
    GrowingMarkdown h;
    auto res = h.grow("para\n\n" + s.line + "\n", 40, true);
    ASSERT_TRUE(res.ok) << s.line;
    EXPECT_EQ(res.pieces.size(), s.opens ? 1u : 0u) << s.line;
  }

  // Fences and display math are never cut inside.
  for (const std::string text : {"```\na\n\nb\n~~~\n\nc\n```\n\nafter\n",
                                 "`````\na\n\nb\n`````\n\nafter\n", "$$\na\n\nb\n$$\n\nafter\n"}) {
    GrowingMarkdown f;
    auto res = f.grow(text, 40, true);
    ASSERT_TRUE(res.ok) << text;
    EXPECT_EQ(res.pieces.size(), 1u) << text;
  }
  GrowingMarkdown t;
  auto notClosed = t.grow("```\na\n``` x\n\nb\n", 40, true);
  EXPECT_TRUE(notClosed.pieces.empty());  // a run with text after it closes nothing

  // While streaming, the unterminated last line never starts a block.
  GrowingMarkdown s;
  auto streaming = s.grow("one\n\ntwo", 40, false);
  EXPECT_TRUE(streaming.pieces.empty());
  EXPECT_EQ(streaming.tail, "one\n\ntwo");
}

TEST_F(Markdown, UncuttableTextsAndRefusedGrows) {
  for (const char* text : {"[ref]: http://x\n\ntext [ref]\n", "  <!-- c -->\n\nx\n",
                           "<PRE>\n\nx\n</pre>\n", "<script>\n"}) {
    GrowingMarkdown g;
    EXPECT_FALSE(g.grow(text, 40, true).ok) << text;
    EXPECT_TRUE(g.unsplit);
    EXPECT_FALSE(g.grow(text, 40, true).ok);
    EXPECT_FALSE(RenderMarkdownAnsi(text, 40).empty());
  }
  GrowingMarkdown g;
  ASSERT_TRUE(g.grow("one\n\ntwo\n", 40, false).ok);
  EXPECT_FALSE(g.grow("one\n\ntwo\n", 41, false).ok);       // another width
  EXPECT_FALSE(g.grow("ONE\n\ntwo\nthree", 40, false).ok);  // not the scanned prefix
  EXPECT_FALSE(g.unsplit);
  EXPECT_TRUE(g.grow("one\n\ntwo\nthree", 40, false).ok);
}

TEST_F(Markdown, PaletteChangeRendersAgainInNewColours) {
  const std::string text = "**b**\n\n```go\nfunc f() {}\n```\n";
  const std::string before = RenderMarkdownAnsi(text, 40);
  chrome::Ink ink;
  ink.Strong = "#ff0000";
  ink.Code = "#eeeeee";
  ink.Secondary = "#777777";
  ink.BrandFrom = "#00ff00";
  ink.BrandTo = "#0000ff";
  chrome::UseInk(ink);
  const std::string after = RenderMarkdownAnsi(text, 40);
  EXPECT_NE(before, after);
  EXPECT_NE(after.find("\x1b[38;2;255;0;0m"), std::string::npos) << after;
  EXPECT_NE(after.find("\x1b[38;5;21m"), std::string::npos) << after;  // func name in BrandTo
  chrome::UseInk(chrome::Ink{});
  EXPECT_EQ(RenderMarkdownAnsi(text, 40), before);
}

}  // namespace
}  // namespace veltra::transcript
