/*
 * Checks that highlighting gives one styled line for each line of code, in the same order. The
 * tests pick a lexer by file name or language, pass it to HighlightLines and look either at the
 * raw escape sequences or at the text left by StripEscapes. Colours come from the ink last given
 * to chrome::UseInk, which is shared state and not an argument, so UseInk has to run before the
 * lines are styled. The last argument is an optional cache; most calls pass null and go without
 * one.
 */
#include "tui/transcript/highlight.hpp"

#include <gtest/gtest.h>

#include "cellvane/styled_string.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/transcript/detail/highlight.hpp"

namespace veltra::transcript {
namespace {

class Highlight : public ::testing::Test {
 protected:
  // The colour codes expected below belong to the default ink, so an ink left behind by an earlier
  // test would break them.
  void SetUp() override { chrome::UseInk(chrome::Ink{}); }
};

TEST_F(Highlight, LexersByFileNameAndLanguage) {
  const std::pair<const char*, const char*> names[] = {
      {"main.go", "Go"},  {"src/a.cpp", "C++"}, {"x.h", "C++"},        {"app.tsx", "JavaScript"},
      {"lib.rs", "Rust"}, {"A.java", "Java"},   {"s.py", "Python"},    {"run.sh", "Bash"},
      {"p.json", "JSON"}, {"c.yml", "YAML"},    {"fix.patch", "Diff"}, {"README", ""},
      {"notes.txt", ""},  {"dir.d/", ""},
  };
  // For a file without a lexer, such as README, lexerName must accept what lexerFor returned and
  // give an empty string.
  for (const auto& [file, lexer] : names) EXPECT_EQ(lexerName(lexerFor(file)), lexer) << file;
  EXPECT_EQ(lexerName(lexerForLanguage("Golang")), "Go");
  EXPECT_EQ(lexerName(lexerForLanguage("c++")), "C++");
  EXPECT_EQ(lexerForLanguage("brainfuck"), nullptr);
}

TEST_F(Highlight, EachLineAloneWithItsTextKept) {
  const std::vector<std::string> lines = {"func main() { // start", "/* open comment",
                                          "x := \"a\\\"b\" + 0x1F", "", "}"};
  const auto out = HighlightLines(lines, lexerFor("m.go"), nullptr);
  ASSERT_EQ(out.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(cellvane::StripEscapes(out[i]), lines[i]) << i;
  // Monokai: keyword, function name, comment, string, number.
  EXPECT_TRUE(out[0].starts_with("\x1b[38;5;81mfunc\x1b[0m")) << out[0];
  EXPECT_NE(out[0].find("\x1b[38;5;148mmain"), std::string::npos) << out[0];
  EXPECT_NE(out[0].find("\x1b[38;5;242m// start"), std::string::npos) << out[0];
  EXPECT_NE(out[2].find("\x1b[38;5;186m\"a"), std::string::npos) << out[2];
  // This also proves that the escaped quote did not end the string: if it had, the last quote
  // would open a new string and swallow 0x1F.
  EXPECT_NE(out[2].find("\x1b[38;5;141m0x1F"), std::string::npos) << out[2];
  // A block comment opened on one line does not run into the next: each
  // line is tokenised alone.
  EXPECT_NE(out[1].find("\x1b[38;5;242m/* open comment"), std::string::npos) << out[1];
  EXPECT_EQ(out[3], "");
  EXPECT_EQ(out[4].find("242"), std::string::npos);
}

TEST_F(Highlight, LanguagesTable) {
  const struct {
    // Holds a file name, which lexerFor turns into the lexer.
    const char* lexer;
    std::string line;
    std::string expectPart;  // the styled token that must appear
  } cases[] = {
      {"a.py", "def f(x):  # note", "\x1b[38;5;81mdef"},
      {"a.py", "@decorator", "\x1b[38;5;148m@decorator"},
      {"a.sh", "echo \"$HOME\" # c", "\x1b[38;5;242m# c"},
      {"a.json", "{\"k\": 1.5, \"s\": null}", "\x1b[38;5;197m\"k\""},
      {"a.yaml", "name: value # c", "\x1b[38;5;197mname"},
      {"a.diff", "+added line", "\x1b[38;5;148m+added line"},
      {"a.diff", "-removed", "\x1b[38;5;197m-removed"},
      {"a.rs", "fn main() -> i32 {", "\x1b[38;5;81mfn"},
  };
  for (const auto& c : cases) {
    const auto out = HighlightLines({c.line}, lexerFor(c.lexer), nullptr);
    EXPECT_NE(out[0].find(c.expectPart), std::string::npos) << c.lexer << ": " << out[0];
    EXPECT_EQ(cellvane::StripEscapes(out[0]), c.line);
  }
}

TEST_F(Highlight, NoLexerUnknownBytesAndCache) {
  const std::vector<std::string> lines = {"plain\ttext", "\xff\xfe broken"};
  // Without a lexer the lines come back unstyled, with the tab still a tab.
  EXPECT_EQ(HighlightLines(lines, nullptr, nullptr), lines);
  const auto odd = HighlightLines(lines, lexerFor("a.go"), nullptr);
  EXPECT_EQ(cellvane::StripEscapes(odd[1]), "\xff\xfe broken");
  // Escapes in code from outside reach the terminal, with or without a
  // lexer, only as text.
  const std::vector<std::string> hostile = {"x \x1b]52;c;QUFB\x07 \x1b[2J y\r"};
  for (const Lexer* lexer : {lexerFor("a.go"), static_cast<const Lexer*>(nullptr)}) {
    const auto out = HighlightLines(hostile, lexer, nullptr);
    EXPECT_EQ(cellvane::StripEscapes(out[0]), "x   y");
    // The comparison above sees only stripped text, so it could not tell a removed sequence from
    // one still present. These two look at the raw output.
    EXPECT_EQ(out[0].find("\x1b]"), std::string::npos);
    EXPECT_EQ(out[0].find("\x1b[2J"), std::string::npos);
  }

  HighlightCache cache;
  const std::vector<std::string> code = {"int x = 1;", "return x;"};
  const auto cold = HighlightLines(code, lexerFor("a.c"), &cache);
  // The key is lexer name, style name and line. With the style in it, a line coloured under one
  // ink is not handed out under another.
  EXPECT_EQ(cache.get("C++", "monokai", "int x = 1;"), cold[0]);
  EXPECT_EQ(HighlightLines(code, lexerFor("a.c"), &cache), cold);
  // Both the plain line and its styled form count. The total is taken after the second run, so it
  // also shows that hits add nothing.
  EXPECT_EQ(cache.bytes(), code[0].size() + cold[0].size() + code[1].size() + cold[1].size());
  // A store that would pass the bound empties the cache first.
  cache.put("C++", "monokai", "big", std::string(HighlightCache::kMaxBytes, 'x'));
  EXPECT_FALSE(cache.get("C++", "monokai", "int x = 1;"));
  // The value alone fills the bound and its key adds three bytes, yet it is stored: one oversized
  // item is kept once the cache is empty.
  EXPECT_TRUE(cache.get("C++", "monokai", "big"));
}

TEST_F(Highlight, InkStyleIsNamedFromItsColours) {
  chrome::Ink ink;
  ink.Code = "#dddddd";
  ink.Secondary = "#888888";
  ink.BrandFrom = "#ff0000";
  ink.BrandTo = "#00ff00";
  const std::string name = detail::codeTheme(ink);
  // Seven characters for the prefix "veltra-" and twelve after it.
  ASSERT_EQ(name.size(), 7u + 12u);
  EXPECT_TRUE(name.starts_with("veltra-"));
  EXPECT_TRUE(detail::lookupStyle(name));
  EXPECT_EQ(detail::codeTheme(chrome::Ink{}), "monokai");
  // HighlightLines takes no ink, so the new one must be in use before the call.
  chrome::UseInk(ink);
  const auto out = HighlightLines({"func f() // c"}, lexerFor("a.go"), nullptr);
  // Pure red maps to 196 in the 256-colour cube: 16 + 36*5.
  EXPECT_TRUE(out[0].starts_with("\x1b[38;5;196mfunc")) << out[0];  // keyword in BrandFrom
  // #888888 has channels of 136, nearest to cube level 2 (135): 16 + 36*2 + 6*2 + 2 = 102.
  EXPECT_NE(out[0].find("\x1b[3;38;5;102m// c"), std::string::npos) << out[0];  // italic comment
  chrome::UseInk(chrome::Ink{});
}

}  // namespace
}  // namespace veltra::transcript
