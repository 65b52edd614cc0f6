#include "render/highlight.hpp"
#include "render/text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace veltra::render {
namespace {

const RGB kFg{0x1f, 0x23, 0x28};
const RGB kBg{0xff, 0xff, 0xff};

// The colour given to the first byte of needle in text (the foreground
// between spans).
RGB colourAt(const Highlight& h, std::string_view text, std::string_view needle) {
  const size_t at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  for (const StyledSpan& s : h.spans) {
    if (s.start <= at && at < s.end) return s.color;
  }
  return h.foreground;
}

// The built-in grammar of that name (no language when there is none).
Grammar builtinGrammar(std::string_view name) {
  for (const Grammar& g : BuiltinGrammars()) {
    if (g.name == name) return g;
  }
  return Grammar{};
}

std::optional<RGB> themeColour(std::string_view name) {
  const auto names = HighlightNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].name == name) return GitHubLight().styles[i];
  }
  return std::nullopt;
}

// The colour a highlight name resolves to: its own, else its parents'.
RGB resolvedColour(std::string_view name) {
  const auto names = HighlightNames();
  for (size_t step = 0; step <= names.size(); ++step) {
    if (const std::optional<RGB> c = themeColour(name)) return *c;
    std::string_view parent;
    for (const auto& n : names) {
      if (n.name == name) parent = n.parent;
    }
    if (parent.empty()) break;
    for (const auto& n : names) {
      if (n.tag == parent) {
        name = n.name;
        break;
      }
    }
  }
  ADD_FAILURE() << name << " has no colour in the theme";
  return kFg;
}

TEST(HighlightTest, OutcomesCarryTheThemeColours) {
  const Highlight none = HighlightText("x = 1\n", std::nullopt, GitHubLight());
  EXPECT_EQ(none.outcome, Outcome::NoLanguage);
  EXPECT_TRUE(none.spans.empty());
  EXPECT_EQ(none.foreground, kFg);
  EXPECT_EQ(none.background, kBg);

  const Highlight made_up = HighlightText("x", std::string("Klingon 2"), GitHubLight());
  EXPECT_EQ(made_up.outcome, Outcome::NoGrammar);
  EXPECT_EQ(made_up.text, "Klingon 2");
  EXPECT_TRUE(made_up.spans.empty());

  // Names are matched exactly, as typed.
  EXPECT_EQ(HighlightText("x", std::string("Python"), GitHubLight()).outcome, Outcome::NoGrammar);

  const Highlight ok = HighlightText("x = 1\n", std::string("python"), GitHubLight());
  EXPECT_EQ(ok.outcome, Outcome::Highlighted);
  EXPECT_EQ(ok.text, "python");

  // A theme without page colours gives black on white.
  Theme bare;
  bare.styles.resize(HighlightNames().size());
  const Highlight plain = HighlightText("x", std::nullopt, bare);
  EXPECT_EQ(plain.foreground, (RGB{0, 0, 0}));
  EXPECT_EQ(plain.background, (RGB{255, 255, 255}));
}

TEST(HighlightTest, LayerFailuresBecomeHighlightFailed) {
  const Grammar python = builtinGrammar("python");
  ASSERT_NE(python.language, nullptr);
  struct Case {
    std::string query;
    std::string contains;
  };
  const std::vector<Case> cases = {
      {"(no_such_node) @keyword", "unknown node type"},
      {"((identifier) @x (#match? @x \"(\"))", "invalid pattern"},
      // Guards we cannot evaluate are refused, not skipped: skipped, they
      // would colour every identifier.
      {"((identifier) @x (#lua-match? @x \"^%u\"))",
       "the python highlight query uses #lua-match?, which the highlighter does not evaluate"},
      {"((identifier) @x (#has-ancestor? @x call))", "uses #has-ancestor?"},
      {"((identifier) @x (#is? local))", "uses #is?"},
      {"((identifier) @x (#of? @x \"a\"))", "uses #of?"},
  };
  for (const Case& c : cases) {
    const Grammar broken{"python", python.language, c.query};
    const Highlight h =
        HighlightWith("x = 1\n", std::string("python"), GitHubLight(), std::span(&broken, 1));
    EXPECT_EQ(h.outcome, Outcome::HighlightFailed) << c.query;
    EXPECT_NE(h.text.find(c.contains), std::string::npos) << h.text;
    EXPECT_TRUE(h.spans.empty());
  }
}

TEST(HighlightTest, DirectivesAndTheLocalsGuardDoNotStopAPattern) {
  const Grammar python = builtinGrammar("python");
  ASSERT_NE(python.language, nullptr);
  for (const std::string query : {"((identifier) @keyword (#set! \"priority\" 95))",
                                  "((identifier) @keyword (#is-not? local))"}) {
    const Grammar g{"python", python.language, query};
    const std::string text = "x = 1\n";
    const Highlight h = HighlightWith(text, std::string("python"), GitHubLight(), std::span(&g, 1));
    ASSERT_EQ(h.outcome, Outcome::Highlighted) << query << ": " << h.text;
    EXPECT_EQ(colourAt(h, text, "x"), *themeColour("keyword")) << query;
  }
}

TEST(HighlightTest, EveryLanguageColoursItsTokens) {
  struct Case {
    std::string language, text, token, highlight;
  };
  const std::vector<Case> cases = {
      {"bash", "if true; then echo \"hi\"; fi # done\n", "# done", "comment"},
      {"bash", "if true; then echo hi; fi\n", "then", "keyword"},
      {"c", "int main(void) { return 0; } /* c */\n", "return", "keyword"},
      {"cpp", "namespace n { class A {}; }\n", "namespace", "keyword"},
      {"cpp", "auto s = \"str\";\n", "\"str\"", "string"},
      {"css", "a { color: red; } /* c */\n", "/* c */", "comment"},
      {"go", "package main\nfunc f() string { return \"x\" }\n", "func", "keyword"},
      {"go", "package main\nfunc f() string { return \"x\" }\n", "\"x\"", "string"},
      {"html", "<div class=\"a\"><!-- c --></div>\n", "div", "tag"},
      {"html", "<div class=\"a\"><!-- c --></div>\n", "<!-- c -->", "comment"},
      {"java", "class A { void f() { return; } }\n", "class", "keyword"},
      {"javascript", "const f = () => 'x'; // c\n", "const", "keyword"},
      {"javascript", "const f = () => 'x'; // c\n", "'x'", "string"},
      {"json", "{\"a\": \"b\", \"n\": 1}\n", "\"b\"", "string"},
      {"json", "{\"a\": \"b\", \"n\": 1}\n", "1", "number"},
      {"markdown", "# Title\n\ntext\n", "Title", "text.title"},
      {"python", "def f(x):\n    return 'hi'  # c\n", "def", "keyword"},
      {"python", "def f(x):\n    return 'hi'  # c\n", "f(", "function"},
      {"python", "def f(x):\n    return 'hi'  # c\n", "# c", "comment"},
      // #match? on the capitalised name: a constructor, not a variable.
      {"python", "Foo = 1\nfoo = 2\n", "Foo", "constructor"},
      {"python", "print(len(x))\n", "len", "function.builtin"},
      {"rust", "fn main() { let s = \"x\"; }\n", "fn", "keyword"},
      {"rust", "fn main() { let s = \"x\"; }\n", "\"x\"", "string"},
      {"sql", "SELECT a FROM t WHERE b = 'x';\n", "SELECT", "keyword"},
      {"toml", "[table]\nkey = \"v\" # c\n", "\"v\"", "string"},
      {"toml", "[table]\nkey = \"v\" # c\n", "# c", "comment"},
      {"typescript", "interface A { x: number }\nconst a: A = { x: 1 };\n", "interface", "keyword"},
      {"typescript", "let n: number = 1;\n", "number", "type.builtin"},
      {"tsx", "const e = <div>hi</div>;\n", "const", "keyword"},
      {"yaml", "key: \"v\" # c\n", "# c", "comment"},
      {"yaml", "key: \"v\" # c\n", "\"v\"", "string"},
  };
  for (const Case& c : cases) {
    const Highlight h = HighlightText(c.text, c.language, GitHubLight());
    ASSERT_EQ(h.outcome, Outcome::Highlighted) << c.language << ": " << h.text;
    if (c.highlight.empty()) continue;
    // The colour the name resolves to (itself, else its parents).
    std::string_view name = c.highlight;
    std::optional<RGB> want;
    while (!want) {
      want = themeColour(name);
      if (want) break;
      const auto names = HighlightNames();
      std::string_view parentTag;
      for (const auto& n : names) {
        if (n.name == name) parentTag = n.parent;
      }
      ASSERT_FALSE(parentTag.empty()) << c.highlight << " has no colour in the theme";
      for (const auto& n : names) {
        if (n.tag == parentTag) {
          name = n.name;
          break;
        }
      }
    }
    EXPECT_EQ(colourAt(h, c.text, c.token), *want) << c.language << ": " << c.token;
  }
}

// A sample of every language built around what its grammar's external
// scanner reads (raw, multi-line and interpolated strings, heredocs, nested
// comments, indentation, raw text inside markup): under the sanitizer build
// the scanners are instrumented, so a scanner that reads or writes outside
// its state fails here. Each sample names one token after the constructs
// that is coloured as asked only if the scanner came through them in step.
TEST(HighlightTest, ScannerConstructsOfEveryLanguage) {
  struct Sample {
    std::string language, text, token, highlight;
  };
  const std::vector<Sample> samples = {
      {"bash", "cat <<-'EOF' | tr a b\n\tliteral $x\n\tEOF\necho \"a ${b:-c} $(d \"e\")\" <<< s\n",
       "echo", "function"},
      {"c", "/* a\n * b */\nconst char *s = \"x\\n\" \"y\";\n", "/* a", "comment"},
      {"cpp", "auto s = R\"x(raw )\" still)x\";\nint a;\n", "int", "type.builtin"},
      {"css", "a :hover, b > c::before { color: red; }\n/* c */\n", "/* c */", "comment"},
      {"go", "var s = `raw\nline`\n// c\n", "// c", "comment"},
      {"html",
       "<ul><li>a<li>b</ul>\n<script>if (a < b) {}</script>\n<style>a{}</style>\n<p>x<!-- c -->\n",
       "<!-- c -->", "comment"},
      {"java", "class A { String s = \"\"\"\n  text\n  \"\"\"; /* c */ }\n", "/* c */", "comment"},
      {"javascript", "const t = `a ${b + `n${c}`} d`\nlet r = /x\\//g\nx\n++y // c\n", "// c",
       "comment"},
      {"json", "{\"a\": [\"b\\u0041\", 1e5, null]}\n", "null", "constant.builtin"},
      {"markdown", "# T\n\n> q\n\n- a\n  - b\n\n```py\nx\n```\n\n    code\n\n| a |\n|---|\n| b |\n",
       "code", "text.literal"},
      {"python",
       "def f():\n    s = f\"a {x!r:>{w}} b\"\n    t = '''m\nl'''\n    if s:\n        pass\n# c\n",
       "# c", "comment"},
      {"rust", "let s = r#\"raw \"q\" \"#; /* a /* b */ c */ let t = 1.0;\n", "let t", "keyword"},
      {"sql", "CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1 $body$ LANGUAGE sql;\n",
       "LANGUAGE", "keyword"},
      {"toml", "a = \"\"\"\nm\\\nl\"\"\"\nb = '''r'''\n# c\n", "# c", "comment"},
      {"typescript", "let t: string = `a ${f<number>(1)}`;\n// c\n", "// c", "comment"},
      {"tsx", "const e = <div a={`x${y}`}>text {z}</div>;\n// c\n", "// c", "comment"},
      {"yaml", "--- &a\nk: |\n  block\n  text\nf: [a, {b: c}]\nm: >-\n  folded\n# c\n", "# c",
       "comment"},
      {"awk", "/re/ { print $1 \"x\" y } # c\n", "# c", "comment"},
      {"devicetree", "/ {\n\tn: node@0 { reg = <0 1>; };\n}; /* c */\n", "/* c */", "comment"},
      {"elm",
       "module M exposing (..)\n\n{- a {- nested -} b -}\nf x =\n    let\n        y = "
       "\"\"\"m\nl\"\"\"\n    in\n    "
       "y\n-- c\n",
       "-- c", "comment"},
      {"embedded-template", "<% if a %>\n  <%= b -%>\n<%# note %>\n<% end %>\n", "note", "comment"},
      {"make", "a: b\n\t@echo $(x) \\\n\t  more\n# c\n", "# c", "comment"},
      {"openscad", "/* a */ module m() { cube([1, 2, 3]); } // c\n", "// c", "comment"},
      {"powershell", "<# block\ncomment #>\n$s = @\"\nhere $x\n\"@\n# c\n", "# c", "comment"},
      {"properties", "a = one \\\n    two\nb : c\n# c\n", "# c", "comment"},
      {"r", "s <- r\"(raw \"q\")\"\nt <- r\"---[x]---\"\nf(a,\n  b) # c\n", "# c", "comment"},
      {"xml",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a><?pi d?>\n<![CDATA[x < "
       "y]]>t<!-- note --></a>\n",
       "note", "comment"},
      {"csharp",
       "var s = $\"a {b,5:x} c\";\nvar r = \"\"\"\n  raw\n  \"\"\";\nvar t = $$\"\"\"{{x}}\"\"\"; "
       "// c\n",
       "// c", "comment"},
      {"dart",
       "var s = 'a $b ${c.d}';\nvar r = r'raw';\nvar m = '''\nm''';\n/* a /* b */ c */ // e\n",
       "// e", "comment"},
      {"elixir", "s = ~r/x\\//i\nd = \"\"\"\nheredoc #{x}\n\"\"\"\na = :\"q a\"\n# c\n", "# c",
       "comment"},
      {"haskell", "module A where\n\n{- a {- b -} c -}\nf x = y\n  where\n    y = 1\n-- c\n",
       "-- c", "comment"},
      {"jsdoc", "/**\n * @param {Array<{a: string}>} a the name\n * @returns {void}\n */\n",
       "@returns", "keyword"},
      {"lua", "local s = [==[\nlong ]] string]==]\n--[[ long\ncomment ]]\nlocal t = 1 -- c\n",
       "-- c", "comment"},
      {"ocaml", "let s = {id|quoted \"|id} (* a (* b *) c *)\nlet t = 1\n", "(* a", "comment"},
      {"php", "<p>html</p>\n<?php\n$s = <<<EOT\nhere {$a['b']}\nEOT;\n$n = <<<'N'\nnow\nN;\n// c\n",
       "// c", "comment"},
      {"scala",
       "object A:\n  val s = s\"a $b ${c}\"\n  val m = \"\"\"m\nl\"\"\"\n  /* a /* b */ c */\n  // "
       "d\n",
       "// d", "comment"},
      {"scss", "$c: red;\na { &:hover { color: #{$c}; } }\n// c\n", "// c", "comment"},
      {"svelte",
       "<script>if (a < b) {}</script>\n{#if x}<p>{@html "
       "y}</p>{:else}z{/if}\n<style>a{}</style>\n<!-- c "
       "-->\n",
       "<!-- c -->", "comment"},
      {"swift",
       "let s = #\"raw \\#(x) string\"#\nlet m = \"\"\"\n  multi \\(y)\n  \"\"\"\n/* a /* b */ c "
       "*/\nlet t = "
       "a ?? b // c\n",
       "// c", "comment"},
      {"groovy", "def s = \"a ${b} c\"\n/* c */\n", "/* c */", "comment"},
      {"julia", "s = \"a $b $(c + 1)\"\nm = \"\"\"\nm\"\"\"\nc = `ls $d`\n#= a #= b =# c =#\n# e\n",
       "# e", "comment"},
      {"kotlin",
       "val s = \"a $b ${c}\"\nval r = \"\"\"\nraw $d\n\"\"\"\n/* a /* b */ c */\nval t = 1 // e\n",
       "// e", "comment"},
      {"objc", "@interface A : NSObject\n@property int x;\n@end\n/* c */\n", "/* c */", "comment"},
      {"ruby", "s = <<~EOS\n  here #{x}\nEOS\nw = %w[a b]\nr = /x#{y}/\n=begin\nblock\n=end\n# c\n",
       "# c", "comment"},
      {"verilog", "module m;\n  /* a */ assign b = 1'b0; // c\nendmodule\n", "// c", "comment"},
      {"vue",
       "<template>\n  <div :a=\"b\">{{ c }}</div>\n</template>\n<script>if (a < b) "
       "{}</script>\n<!-- c -->\n",
       "<!-- c -->", "comment"},
      {"zig", "const s =\n    \\\\multi\n    \\\\line\n;\n// c\n", "// c", "comment"},
  };
  std::set<std::string> covered;
  for (const Sample& s : samples) {
    covered.insert(s.language);
    const Highlight h = HighlightText(s.text, s.language, GitHubLight());
    ASSERT_EQ(h.outcome, Outcome::Highlighted) << s.language << ": " << h.text;
    uint32_t last = 0;
    for (const StyledSpan& span : h.spans) {
      EXPECT_TRUE(last <= span.start && span.start < span.end && span.end <= s.text.size())
          << s.language;
      last = span.end;
    }
    EXPECT_EQ(colourAt(h, s.text, s.token), resolvedColour(s.highlight))
        << s.language << ": " << s.token;
  }
  for (const Grammar& g : BuiltinGrammars())
    EXPECT_TRUE(covered.contains(std::string(g.name))) << g.name << " has no sample";
}

// Texts that nest what a scanner keeps in its state (string delimiters,
// comment depths, raw-string fences) deeper or longer than the state's
// 1,024 bytes hold: each is highlighted, never taking the program down.
TEST(HighlightTest, NestingDeeperThanAScannerStateHolds) {
  auto times = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kotlin", "val s = " + times("\"${", 1100) + "\n"},
      {"python", "s = " + times("f\"{", 1100) + "\n"},
      {"julia", "s = " + times("\"$(", 1100) + "\n"},
      {"dart", "var s = " + times("'${", 1100) + "\n"},
      {"scala", "val s = " + times("s\"${", 1100) + "\n"},
      {"swift", "let s = " + times("#", 1100) + "\"raw\"" + times("#", 1100) + "\n"},
      {"rust", "let s = r" + times("#", 1100) + "\"raw\"" + times("#", 1100) + ";\n"},
      {"lua", "s = [" + times("=", 1100) + "[long]" + times("=", 1100) + "]\n"},
      {"cpp", "auto s = R\"" + times("d", 1100) + "(raw)" + times("d", 1100) + "\";\n"},
      {"haskell", "module A where\n" + times("{-", 1100) + "\n"},
      {"elm", "module A exposing (..)\n" + times("{-", 1100) + "\n"},
      {"ocaml", "let s = 1 " + times("(*", 1100) + "\n"},
      {"bash", "cat <<" + times("E", 1100) + "\nx\n" + times("E", 1100) + "\n"},
      {"ruby", "s = " + times("\"#{", 1100) + "\n"},
      {"html", times("<div>", 1100) + "\n"},
      {"csharp", "var s = " + times("$\"{", 1100) + "\n"},
  };
  for (const auto& [language, text] : cases) {
    const Highlight h = HighlightText(text, language, GitHubLight());
    EXPECT_EQ(h.outcome, Outcome::Highlighted) << language << ": " << h.text;
  }
}

// Markdown: the block grammar's markers take the theme's markup colours,
// and the inline grammar colours the text of each paragraph and heading on
// its own, without the markers that continue a quote on its later lines.
TEST(HighlightTest, MarkdownMarkersAndInlineSpans) {
  const std::string text =
      "# Head *x*\n"
      "\n"
      "> quote *a\n"
      "> b* **strong**\n"
      "\n"
      "- item `code` [link](http://a.b)\n"
      "  1. sub\n"
      "\n"
      "*open\n"
      "\n"
      "shut* \\* <http://x.y>\n";
  const Highlight h = HighlightText(text, std::string("markdown"), GitHubLight());
  ASSERT_EQ(h.outcome, Outcome::Highlighted) << h.text;
  struct Case {
    std::string needle;
    std::optional<std::string> highlight;  // none: the foreground
  };
  const std::vector<Case> cases = {
      {"# ", "markup.heading"},
      {"Head", "text.title"},
      {"*x*", "markup.italic"},
      {"> quote", "markup.quote"},
      {"*a", "markup.italic"},
      {"> b*", "markup.quote"},  // the quote's, inside the emphasis
      {"b* ", "markup.italic"},
      {"**strong**", "markup.strong"},
      {"- item", "markup.list"},
      {"item", std::nullopt},
      {"`code`", "markup.raw"},
      {"link]", "markup.link"},
      {"http://a.b", "markup.link"},
      {"1. sub", "markup.list"},
      // An emphasis opened in one paragraph is not closed in the next.
      {"*open", std::nullopt},
      {"shut*", std::nullopt},
      {"\\*", "string.escape"},
      {"<http://x.y>", "markup.link"},
  };
  for (const Case& c : cases) {
    const RGB want = c.highlight ? resolvedColour(*c.highlight) : kFg;
    EXPECT_EQ(colourAt(h, text, c.needle), want) << c.needle;
  }
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> colours;
  for (const StyledSpan& s : h.spans) colours.insert({s.color.r, s.color.g, s.color.b});
  EXPECT_GE(colours.size(), 6u);
}

// The grammars whose package queries guard patterns with predicates we do
// not evaluate carry queries of our own: the rewritten guards still hold
// back what they guard.
// Patterns that are one node of a type with a guard at most match every
// node of that type alike; each must still be guarded on its own, keep its
// place in the query's order and leave patterns with more to them alone.
TEST(HighlightTest, PatternsOfOneNodeTypeKeepTheirGuardsAndOrder) {
  const Grammar python = builtinGrammar("python");
  ASSERT_NE(python.language, nullptr);
  const std::string query =
      "((identifier) @type (#eq? @type \"y\"))\n"
      "; built-in names; the list holds a \"(\" and a ';'\n"
      "((identifier) @function.builtin\n"
      "  (#any-of? @function.builtin \"print\" \"len\" \"(\" \"a;b\"))\n"
      "\n"
      "((identifier) @constant (#match? @constant \"^[A-Z][A-Z_]*$\"))\n"
      "(call function: (identifier) @keyword)\n"
      "((identifier) @string (#eq? @string \"len\"))\n"
      "(identifier) @comment\n"
      "((identifier) @variable (#not-eq? @variable \"z\"))\n";
  const Grammar g{"python", python.language, query};
  const std::string text = "z = LEN_MAX\nprint(len(y))\nw = z\n";
  const Highlight h = HighlightWith(text, std::string("python"), GitHubLight(), std::span(&g, 1));
  ASSERT_EQ(h.outcome, Outcome::Highlighted) << h.text;
  struct Case {
    std::string_view token;
    std::optional<RGB> colour;  // none: the foreground
  };
  const Case cases[] = {
      // The last two patterns match every name; a later one wins, an
      // uncoloured one takes the colour away, its guard failing leaves it.
      {"z =", themeColour("comment")},
      {"LEN_MAX", std::nullopt},
      {"w =", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colourAt(h, text, c.token), c.colour.value_or(kFg)) << c.token;
  }
  // Without the two patterns of every name, the earlier guards decide.
  const std::string guarded = query.substr(0, query.find("(identifier) @comment"));
  const Grammar g2{"python", python.language, guarded};
  const Highlight h2 = HighlightWith(text, std::string("python"), GitHubLight(), std::span(&g2, 1));
  ASSERT_EQ(h2.outcome, Outcome::Highlighted) << h2.text;
  const Case guardedCases[] = {
      {"z =", std::nullopt},                 // no guard holds
      {"LEN_MAX", themeColour("constant")},  // its guard, not the first pattern's
      {"print", themeColour("keyword")},     // the call's pattern comes later
      {"len(", themeColour("string")},       // and the last guard later still
      {"y)", themeColour("type")},           // the first pattern's own guard
  };
  for (const Case& c : guardedCases) {
    EXPECT_EQ(colourAt(h2, text, c.token), c.colour.value_or(kFg)) << c.token;
  }
}

// The highlighter matches patterns that are a chain of single child nodes
// itself and leaves the rest to tree-sitter's query cursor, started only at
// the nodes where they begin; either way a pattern keeps the query
// language's meaning: a trailing anchor asks for the last named child (an
// extra such as a comment counts), fields and wildcards are the query's,
// patterns of several nodes or siblings still match wherever they occur,
// nested too, and of two patterns the later wins on the same node.
TEST(HighlightTest, PatternShapesKeepTheirMeaning) {
  const Grammar python = builtinGrammar("python");
  ASSERT_NE(python.language, nullptr);
  struct Case {
    std::string query, text, token;
    std::optional<RGB> colour;  // none: the foreground
  };
  const std::string last = "(argument_list (identifier) @keyword .)";
  const std::string fields =
      "(call function: (identifier) @function)\n"
      "(call arguments: (argument_list (identifier) @string))";
  const std::string grandchild = "(call (_ (identifier) @type))";
  const std::string sequence = "(binary_operator (identifier) @keyword (identifier) @string)";
  const std::string siblings = "((comment) @keyword . (function_definition))";
  const std::vector<Case> cases = {
      {last, "f(a, b)\n", "b)", themeColour("keyword")},
      {last, "f(a, b)\n", "a,", std::nullopt},
      {last, "f(a, b,)\n", "b,", themeColour("keyword")},  // anonymous nodes after it do not count
      {last, "g(c, 's')\n", "c,", std::nullopt},
      {last, "h(d, # note\n)\n", "d,", std::nullopt},  // the comment is a named child
      {fields, "f(x)\n", "f(", themeColour("function")},
      {fields, "f(x)\n", "x)", themeColour("string")},
      {fields, "a.b(c)\n", "a.", std::nullopt},
      {grandchild, "a.b(c)\n", "a.", themeColour("type")},
      {grandchild, "a.b(c)\n", "b(", themeColour("type")},
      {grandchild, "a.b(c)\n", "c)", themeColour("type")},
      {grandchild, "a(c)\n", "a(", std::nullopt},  // a child, not a grandchild
      {"(argument_list (_) @constant)", "f(x, 's')\n", "'s'", themeColour("constant")},
      {"(argument_list (_) @constant)", "f(x, 's')\n", "(x", std::nullopt},
      {"(argument_list _ @constant)", "f(x, 's')\n", "(x", themeColour("constant")},
      {"[\"(\" \")\"] @keyword", "f(x)\n", ")", themeColour("keyword")},
      {sequence, "x = a + g(b + c)\n", "b +", themeColour("keyword")},
      {sequence, "x = a + g(b + c)\n", "c)", themeColour("string")},
      {sequence, "x = a + g(b + c)\n", "a +", std::nullopt},
      {siblings, "# a\ndef f(): pass\n# b\nx = 1\n", "# a", themeColour("keyword")},
      {siblings, "# a\ndef f(): pass\n# b\nx = 1\n", "# b", std::nullopt},
      {siblings, "def g():\n  x = 1\n  # a\n  def f(): pass\n", "# a", themeColour("keyword")},
      // The later of a chain and a pattern tree-sitter runs wins either way.
      {sequence + "\n(binary_operator (identifier) @type)", "a + b\n", "b", themeColour("type")},
      {"(binary_operator (identifier) @type)\n" + sequence, "a + b\n", "b", themeColour("string")},
  };
  for (const Case& c : cases) {
    const Grammar g{"python", python.language, c.query};
    const Highlight h =
        HighlightWith(c.text, std::string("python"), GitHubLight(), std::span(&g, 1));
    ASSERT_EQ(h.outcome, Outcome::Highlighted) << c.query << ": " << h.text;
    EXPECT_EQ(colourAt(h, c.text, c.token), c.colour.value_or(kFg))
        << c.query << " over " << DebugQuote(c.text) << ": " << c.token;
  }
}

TEST(HighlightTest, RewrittenGuardsOfOurOwnQueries) {
  struct Case {
    std::string language, text, token;
    std::optional<RGB> colour;  // none: the foreground
  };
  const std::vector<Case> cases = {
      // #lua-match? as #match?: capitalised names are types, others not.
      {"zig", "var a = Foo.init(bar);\n", "Foo", themeColour("type")},
      {"zig", "var a = Foo.init(bar);\n", "bar", std::nullopt},
      {"zig", "const MAX_N = 1;\n", "MAX_N", themeColour("constant")},
      // #has-ancestor? as a child or grandchild of the index.
      {"julia", "y = x[end]\n", "end", themeColour("variable.builtin")},
      {"julia", "function f()\nend\n", "end", themeColour("keyword")},
      // Without the locals guard a plain name stays a variable.
      {"ruby", "x = 1\nputs x\n", "x", std::nullopt},
      {"ruby", "x = 1\nputs x\n", "puts", themeColour("function")},
      {"objc", "@interface A : NSObject\n@end\n", "@interface", themeColour("keyword")},
  };
  for (const Case& c : cases) {
    const Highlight h = HighlightText(c.text, c.language, GitHubLight());
    ASSERT_EQ(h.outcome, Outcome::Highlighted) << c.language << ": " << h.text;
    EXPECT_EQ(colourAt(h, c.text, c.token), c.colour.value_or(kFg))
        << c.language << ": " << c.token;
  }
}

TEST(HighlightTest, SpansAreOrderedAndDisjoint) {
  const std::string text = "def f(x):\n    \"\"\"doc\"\"\"\n    return {'a': [1, 2.5, None]}\n";
  const Highlight h = HighlightText(text, std::string("python"), GitHubLight());
  ASSERT_FALSE(h.spans.empty());
  uint32_t last = 0;
  for (const StyledSpan& s : h.spans) {
    EXPECT_LE(last, s.start);
    EXPECT_LT(s.start, s.end);
    last = s.end;
  }
  EXPECT_LE(last, text.size());
}

TEST(HighlightTest, ASpanReachingIntoTrailingLineFeedsKeepsItsColour) {
  // A YAML block scalar takes the line feeds after it: its capture ends past
  // the text without its trailing line feeds.
  const std::string text = "key: |\n  text\n\n\n";
  const Highlight h = HighlightText(text, std::string("yaml"), GitHubLight());
  ASSERT_EQ(h.outcome, Outcome::Highlighted);
  EXPECT_EQ(colourAt(h, text, "text"), *themeColour("string"));
  uint32_t reach = 0;
  for (const StyledSpan& s : h.spans) reach = std::max(reach, s.end);
  EXPECT_GT(reach, text.find_last_not_of('\n') + 1);
}

TEST(StyleSpansTest, ParentsLendTheirColourAndUncolouredRangesAreDropped) {
  const std::vector<TaggedRange> ranges = {
      {0, 1, "cb"},  // constant.builtin: no colour of its own, constant's
      {1, 2, "kr"},  // keyword.return: keyword's
      {2, 3, "pb"},  // punctuation.bracket: punctuation has no colour either
      {3, 4, "va"},  // variable: no colour, no parent
      {4, 5, "zz"},  // no such tag
      {5, 6, "st"},
  };
  const std::vector<StyledSpan> spans = StyleSpans(ranges, GitHubLight());
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].start, 0u);
  EXPECT_EQ(spans[0].color, *themeColour("constant"));
  EXPECT_EQ(spans[1].color, *themeColour("keyword"));
  EXPECT_EQ(spans[2].start, 5u);
  EXPECT_EQ(spans[2].color, *themeColour("string"));
}

TEST(DetectLanguageTest, FileNamesAndExtensions) {
  const std::map<std::string, std::optional<std::string>> cases = {
      {"/src/a.py", "python"},
      {"x/y/main.RS", "rust"},
      {"a.tar.gz", std::nullopt},
      {"Makefile", "make"},
      {"src/GNUmakefile", "make"},
      {"rules.mk", "make"},
      {"a.R", "r"},
      {"board.dtsi", "devicetree"},
      {"view.html.erb", "embedded-template"},
      {"Makefile.am", std::nullopt},
      {"Gemfile", "ruby"},
      {"x.gemspec", "ruby"},
      {"Jenkinsfile", "groovy"},
      {"build.gradle.kts", "kotlin"},
      {"top.SV", "verilog"},
      {"App.vue", "vue"},
      {"a.cs", "csharp"},
      {"a.m", "objc"},
      {".bashrc", "bash"},
      {"dir.d/.py", std::nullopt},
      {"h.hpp", "cpp"},
      {"x.h", "c"},
      {"a.yml", "yaml"},
      {"app.tsx", "tsx"},
      {"Cargo.lock", "toml"},
      {"README.md", "markdown"},
      {"q.sql", "sql"},
      {"index.html", "html"},
      {"s.css", "css"},
      {"A.java", "java"},
      {"m.go", "go"},
      {"x.json", "json"},
      {"x.mjs", "javascript"},
      {"t.ts", "typescript"},
      {"run.sh", "bash"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(DetectLanguage(path), want) << path;
  for (const Grammar& g : BuiltinGrammars()) EXPECT_FALSE(g.query.empty()) << g.name;
}

}  // namespace
}  // namespace veltra::render
