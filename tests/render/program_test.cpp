// veltra-render run as the daemon runtime runs it: arguments, files written,
// the report on standard output and the one-line failures on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "render/highlight.hpp"
#include "render/png.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltra {
namespace {

using testsupport::RunProgram;
using testsupport::RunResult;

class RenderProgramTest : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args) {
    // The first argument is the program's own name. The list is taken by value, so the caller's
    // copy stays as it was.
    args.insert(args.begin(), "veltra-render");
    return RunProgram(VELTRA_RENDER_PATH, args, {});
  }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = temp_ / name;
    // Binary mode writes the bytes as given, NUL and invalid UTF-8 included. The stream is a
    // temporary, so the file is closed before the path is returned and a program started next sees
    // all of it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  bool exists(const std::string& name) {
    struct stat st;
    return ::stat((out_ + "/" + name).c_str(), &st) == 0;
  }
  // A failure is exit code 1, nothing on standard output and exactly one prefixed line on standard
  // error.
  void expectFailure(const std::vector<std::string>& args, const std::string& message) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "veltra-render: " + message + "\n") << ::testing::PrintToString(args);
  }

  testsupport::TempDir temp_{"veltra-render-"};
  // Runs while the fixture is built, after temp_, which must stay declared before it. The program
  // does not create a missing output directory, so this one has to exist before a run that writes
  // images.
  std::string out_ = [this] {
    const std::string d = temp_ / "out";
    ::mkdir(d.c_str(), 0700);
    return d;
  }();
};

std::string lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(RenderProgramTest, FailuresAreOneLineOnStandardError) {
  const std::string text = write("a.txt", lines(3));
  const std::string empty = write("empty.txt", "");
  expectFailure({}, "a file to render is required");
  expectFailure({text}, "--out DIR is required");
  expectFailure({text, "--out"}, "--out needs a value");
  expectFailure({text, "--columns", "19"},
                R"(--columns must be an integer from 20 to 400, not "19")");
  expectFailure({text, "--start", "0", "--fit", "10"},
                R"(--start must be an integer from 1 to 18446744073709551615, not "0")");
  expectFailure({text, "--start=5"}, "unknown option --start=5");
  expectFailure({text, "b.txt"}, R"(unexpected argument "b.txt")");
  expectFailure({text, "--out", out_, "--start", "9", "--end", "5"}, "--end 5 is before --start 9");
  expectFailure({text, "--out", out_, "--start", "4", "--end", "9"},
                text + " has 3 lines; --start 4 is past the end");
  expectFailure({empty, "--out", out_, "--start", "1", "--end", "1"},
                empty + " has 0 lines; --start 1 is past the end");
  // The options are valid here and the failure comes from the content, which is text and not an
  // image.
  expectFailure({text, "--out", out_, "--fit", "10"}, "not a PNG, JPEG, or WebP image");
  expectFailure({text, "--out", out_, "--start", "1", "--end", "1", "--start-row", "2"},
                text + ": --start-row 2 is past the end of line 1");
  // This directory is never made; the message names the image that could not be written there.
  const std::string missingDir = temp_ / "nowhere";
  expectFailure({text, "--out", missingDir, "--start", "1", "--end", "1"},
                missingDir + "/view-1.png: no such file or directory");
  EXPECT_FALSE(exists("view-1.png"));
}

TEST_F(RenderProgramTest, SizeAndBinaryChecksOfTextPages) {
  // 8388607 letters and the line feed make 8388608 bytes, exactly the limit, and the second file
  // is one byte over it.
  const std::string exact = write("exact.txt", std::string(8388607, 'a') + "\n");
  const std::string over = write("over.txt", std::string(8388609, 'a'));
  // The NUL sits at offset 8191, the last of the first 8192 bytes, and in the other text at 8192,
  // just behind them. The first is refused as binary and the second is drawn.
  std::string nul8191 = std::string(8191, 'a') + '\0' + "\n";
  std::string nul8192 = std::string(8192, 'a') + '\0' + "\n";
  const std::string early = write("early.txt", nul8191), late = write("late.txt", nul8192);
  // One image is enough: the file at the limit is a single line that wraps into far more rows than
  // a page holds.
  const std::vector<std::string> range = {"--out", out_, "--start",      "1",
                                          "--end", "1",  "--max-images", "1"};
  auto with = [&](const std::string& path) {
    std::vector<std::string> a = range;
    a.push_back(path);
    return a;
  };
  expectFailure(with(over), over + " is 8388609 bytes; at most 8388608 can be rendered");
  expectFailure(with(early), early + " looks binary (it contains NUL bytes)");
  EXPECT_EQ(run(with(late)).code, 0);
  const RunResult ok = run(with(exact));
  EXPECT_EQ(ok.code, 0) << ok.err;
}

TEST_F(RenderProgramTest, TextPagesReportBalancedPagesAndWhereToContinue) {
  const std::string text = write("notes.unknownext", lines(200));
  const RunResult r =
      run({"--out", out_, "--start", "1", "--end", "900", "--max-images", "2", text});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "language plain unknown file type\n"
            "image " +
                out_ +
                "/view-1.png 1 67 864x1565\n"
                "image " +
                out_ +
                "/view-2.png 68 134 864x1565\n"
                "remaining 135 200\n");
  EXPECT_TRUE(exists("view-1.png"));
  EXPECT_FALSE(exists("view-3.png"));

  // Continuing from the remaining line draws the rest.
  const RunResult rest = run({"--out", out_, "--start", "135", "--end", "200", text});
  ASSERT_EQ(rest.code, 0) << rest.err;
  // Image numbers start again at 1 in a new run, so this view-1.png replaces the earlier one. The
  // 66 lines fit one page, and no remaining line follows.
  EXPECT_EQ(rest.out,
            "language plain unknown file type\n"
            "image " +
                out_ + "/view-1.png 135 200 864x1542\n");
}

TEST_F(RenderProgramTest, WrappedRowsContinueWithAStartRow) {
  // One line of 300 characters at 20 columns is 15 rows; 4 rows a page.
  const std::string text = write("long.py", "x = '" + std::string(294, 'a') + "'\n");
  const RunResult r = run({"--out", out_, "--start", "1", "--end", "1", "--columns", "20",
                           "--max-rows", "4", "--max-images", "1", "--no-line-numbers", text});
  ASSERT_EQ(r.code, 0) << r.err;
  // When a page ends inside a line, remaining has a third number, the row of that line to go on
  // with. Rows 1 to 4 were drawn, so it is 5.
  EXPECT_EQ(r.out,
            "language python\n"
            "image " +
                out_ +
                "/view-1.png 1 1 254x116\n"
                "remaining 1 1 5\n");
  // That number goes back in as --start-row, counted from 1: rows 5 to 8 are drawn and 9 comes
  // next. The columns have to stay the same, since another width would wrap the line into
  // different rows.
  const RunResult next =
      run({"--out", out_, "--start", "1", "--end", "1", "--start-row", "5", "--columns", "20",
           "--max-rows", "4", "--max-images", "1", "--no-line-numbers", text});
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.out,
            "language python\n"
            "image " +
                out_ +
                "/view-1.png 1 1 254x116\n"
                "remaining 1 1 9\n");
  // A named language wins over the .py ending, and one without a grammar is reported as plain with
  // the reason.
  const RunResult language =
      run({"--out", out_, "--start", "1", "--end", "1", "--language", "cobol", text});
  EXPECT_EQ(language.out.substr(0, language.out.find('\n')), "language plain no grammar for cobol");
}

TEST_F(RenderProgramTest, CompactAndChunkDirectoryModes) {
  const std::string text = write("a.txt", "hello\nworld");
  // The slash after the directory is not doubled in the reported path. Two rows at the default
  // pitch of 16 make the height 32.
  const RunResult one = run({"--snapcompact", "--out", out_ + "/", text});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "image " + out_ + "/snap-1.png 1568x32\n");

  const std::string dir = temp_ / "chunks";
  ::mkdir(dir.c_str(), 0700);
  // Six files but three images: b.txt, a.txt and a10.txt have a name before a lower-case .txt. The
  // report does not tell which chunk an image came from, so their order is not checked here.
  for (const char* name : {"b.txt", "a.txt", "notes.md", ".txt", "a.TXT", "a10.txt"}) {
    std::ofstream(dir + "/" + name) << name;
  }
  const RunResult chunks = run({"--snapcompact-dir", "--out", out_, "--width", "256", dir});
  ASSERT_EQ(chunks.code, 0) << chunks.err;
  EXPECT_EQ(chunks.out, "image " + out_ +
                            "/snap-1.png 256x16\n"
                            "image " +
                            out_ +
                            "/snap-2.png 256x16\n"
                            "image " +
                            out_ + "/snap-3.png 256x16\n");

  // 501 line feeds make 502 rows, as compact mode also counts the empty rest after the last one:
  // 502 * 16 = 8032. 500 rows would be exactly 8000.
  const std::string tall = write("tall.txt", std::string(501, '\n'));
  expectFailure({"--snapcompact", "--out", out_, tall},
                "8032px exceeds the 8000px image edge; chunk the text into smaller frames");
  const std::string latin1 = write("latin1.txt", "caf\xe9");
  const RunResult bad = run({"--snapcompact", "--out", out_, latin1});
  EXPECT_EQ(bad.code, 1);
  // Compares just the start of the message, up to the path; the wording after it is left open.
  EXPECT_EQ(bad.err.rfind("veltra-render: " + latin1 + ": ", 0), 0u) << bad.err;
  const std::string none = temp_ / "none";
  ::mkdir(none.c_str(), 0700);
  expectFailure({"--snapcompact-dir", "--out", out_, none}, none + ": no .txt chunks");
  expectFailure({"--snapcompact-dir", "--out", out_, text}, text + ": not a directory");
}

TEST_F(RenderProgramTest, TallTextsAreRefusedWithTheirWholeHeight) {
  // 300,000 lines are 300,001 rows (the text ends in a line feed).
  std::string many;
  for (int i = 0; i < 300000; ++i) many += "a\n";
  const std::string text = write("many.txt", many);
  // 300001 * 16 = 4800016, and with a pitch of 10 it is 3000010: the full height is reported, not
  // the point where the limit was passed.
  expectFailure({"--snapcompact", "--out", out_, text},
                "4800016px exceeds the 8000px image edge; chunk the text into smaller frames");
  expectFailure({"--snapcompact", "--pitch", "10", "--out", out_, text},
                "3000010px exceeds the 8000px image edge; chunk the text into smaller frames");
  EXPECT_FALSE(exists("snap-1.png"));
  // The same text as pages: 300,000 lines, the first pages drawn.
  const RunResult pages = run({"--out", out_, "--start", "1", "--end", "300000", text});
  ASSERT_EQ(pages.code, 0) << pages.err;
  // The defaults allow 4 images of 80 rows, so 320 lines are drawn and 321 is next.
  EXPECT_NE(pages.out.find("remaining 321 300000\n"), std::string::npos) << pages.out;
}

TEST_F(RenderProgramTest, FitModeWritesABoundedCopy) {
  auto png = [&](const std::string& name, uint32_t w, uint32_t h) {
    render::PngSettings s;
    s.width = w;
    s.height = h;
    // Colour type 0 is greyscale in PNG, so the buffer has one byte a pixel and a row of it is w
    // bytes long.
    s.colorType = 0;
    std::vector<uint8_t> grey(size_t{w} * h, 90);
    return write(name, *render::EncodePNG(s, grey.data(), w));
  };
  const std::string small = png("small.png", 40, 30);
  // The longer edge goes from 40 to 20 and the shorter follows from 30 to 15. --columns is
  // accepted in this mode and does not change the size.
  const RunResult fit = run({"--fit", "20", "--out", out_, small, "--columns", "400"});
  ASSERT_EQ(fit.code, 0) << fit.err;
  EXPECT_EQ(fit.out, "image " + out_ + "/fit.png 20x15\n");

  // Wider than WebP can hold: --webp brings it to 16383 even with 16384.
  const std::string wide = png("wide.png", 16400, 1);
  const RunResult webp = run({"--fit", "16384", "--webp", "--out", out_, wide});
  ASSERT_EQ(webp.code, 0) << webp.err;
  EXPECT_EQ(webp.out, "image " + out_ + "/fit.webp 16383x1\n");
  // Without --webp the same image gets the requested 16384. Its height stays 1 in both runs,
  // though scaling alone would make it slightly less.
  const RunResult plain = run({"--fit", "16384", "--out", out_, wide});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, "image " + out_ + "/fit.png 16384x1\n");

  expectFailure({"--fit", "10", "--out", out_, write("x.gif", "GIF89a")},
                "cannot decode the image: the GIF format is not supported");
  expectFailure({"--fit", "10", "--out", out_, temp_.path()}, temp_.path() + ": not a file");
}

// A small sample of every language the program carries, named so that the
// language is detected from the file name: the report names the language
// and the sample takes more than one colour.
TEST_F(RenderProgramTest, EveryLanguageIsDetectedAndHighlighted) {
  struct Sample {
    std::string language, file, text;
  };
  // A sample needs at least two kinds of token, such as a keyword and a string, or a working
  // grammar could not give two colours. The file name has to lead to the language without
  // --language.
  const std::vector<Sample> samples = {
      {"bash", "run.sh", "if true; then echo \"hi\"; fi # c\n"},
      {"c", "a.c", "int main(void) { return 0; } /* c */\n"},
      {"cpp", "a.cpp", "namespace n { auto s = \"x\"; }\n"},
      {"css", "a.css", "a { color: red; } /* c */\n"},
      {"go", "a.go", "package main\nfunc f() string { return \"x\" }\n"},
      {"html", "a.html", "<div class=\"a\"><!-- c --></div>\n"},
      {"java", "A.java", "class A { String f() { return \"x\"; } }\n"},
      {"javascript", "a.js", "const f = () => 'x'; // c\n"},
      {"json", "a.json", "{\"a\": \"b\", \"n\": 1}\n"},
      {"markdown", "a.md", "# Title\n\n```\ncode\n```\n"},
      {"python", "a.py", "def f(x):\n    return 'hi'  # c\n"},
      {"rust", "a.rs", "fn main() { let s = \"x\"; }\n"},
      {"sql", "a.sql", "SELECT a FROM t WHERE b = 'x';\n"},
      {"toml", "a.toml", "[table]\nkey = \"v\" # c\n"},
      {"typescript", "a.ts", "let n: number = 1; // c\n"},
      {"tsx", "a.tsx", "const e = <div>hi</div>; // c\n"},
      {"yaml", "a.yaml", "key: \"v\" # c\n"},
      {"awk", "a.awk", "BEGIN { x = \"hi\"; print x } # c\n"},
      {"devicetree", "board.dts", "/dts-v1/;\n/ { compatible = \"acme,board\"; }; // c\n"},
      {"elm", "Main.elm", "module Main exposing (main)\n\nmain = text \"hi\" -- c\n"},
      {"embedded-template", "page.erb", "<% if x %>\n<%= y %>\n<%# c %>\n<% end %>\n"},
      {"make", "Makefile", "# c\nall: main.o\n\t$(CC) -o app main.o\n"},
      {"openscad", "box.scad", "module box(size = 2) { cube(size); } // c\n"},
      {"powershell", "a.ps1", "function Get-X { param($a) return \"hi\" } # c\n"},
      {"properties", "app.properties", "# c\nkey = value\n"},
      {"r", "a.R", "f <- function(x) { return(\"hi\") } # c\n"},
      {"xml", "a.xml", "<?xml version=\"1.0\"?>\n<a b=\"c\"><!-- c --></a>\n"},
      {"csharp", "A.cs", "class A { string F() { return \"x\"; } } // c\n"},
      {"dart", "a.dart", "void main() { var s = 'x'; } // c\n"},
      {"elixir", "a.ex", "defmodule A do\n  def f, do: \"x\" # c\nend\n"},
      {"haskell", "A.hs", "module A where\n\nf :: Int -> String\nf _ = \"x\" -- c\n"},
      {"jsdoc", "a.jsdoc", "/**\n * @param {string} a the name\n */\n"},
      {"lua", "a.lua", "local function f() return \"x\" end -- c\n"},
      {"ocaml", "a.ml", "let f x = \"s\" (* c *)\n"},
      {"php", "a.php", "<?php\nfunction f() { return \"x\"; } // c\n"},
      {"scala", "A.scala", "object A { def f: String = \"x\" } // c\n"},
      {"scss", "a.scss", "$c: red;\na { color: $c; } // c\n"},
      {"svelte", "A.svelte", "<script>let x = 1;</script>\n<h1 class=\"a\">{x}</h1>\n<!-- c -->\n"},
      {"swift", "a.swift", "func f() -> String { return \"x\" } // c\n"},
      {"groovy", "build.gradle", "def f() { return \"x\" } // c\n"},
      {"julia", "a.jl", "function f(x)\n    return x[end] # c\nend\n"},
      {"kotlin", "a.kt", "fun f(): String { return \"x\" } // c\n"},
      {"objc", "a.m", "@interface A : NSObject\n- (void)f;\n@end\n// c\n"},
      {"ruby", "a.rb", "def f(x)\n  puts \"hi\" # c\nend\n"},
      {"verilog", "top.sv", "module top(input wire a);\n  assign b = 1'b0; // c\nendmodule\n"},
      {"vue", "A.vue", "<template>\n  <div :class=\"a\">{{ x }}</div>\n</template>\n<!-- c -->\n"},
      {"zig", "a.zig", "const std = @import(\"std\");\npub fn main() void {} // c\n"},
  };
  std::set<std::string> covered;
  for (const Sample& s : samples) {
    covered.insert(s.language);
    const std::string path = write(s.file, s.text);
    // An end past the last line is allowed, so 100 suits these short samples. The runs share one
    // output directory and overwrite the same image.
    const RunResult r = run({"--out", out_, "--start", "1", "--end", "100", path});
    ASSERT_EQ(r.code, 0) << s.language << ": " << r.err;
    // The whole first line has to match, so a reason after the name, as plain text gets, would
    // fail.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "language " + s.language);
    // The colours its visible characters take: neither all plain nor all
    // one colour (as a pattern with a skipped guard would paint them).
    const render::Highlight h = render::HighlightText(s.text, s.language, render::GitHubLight());
    // The report carries no colours, so the library is called directly with the same text and the
    // expected language.
    std::set<std::tuple<uint8_t, uint8_t, uint8_t>> colours;
    for (size_t i = 0; i < s.text.size(); ++i) {
      if (s.text[i] == ' ' || s.text[i] == '\n' || s.text[i] == '\t') continue;
      // Starts as plain, and a span that covers the byte replaces it; if spans overlapped, the
      // last one would count.
      render::RGB c = h.foreground;
      for (const render::StyledSpan& span : h.spans) {
        if (span.start <= i && i < span.end) c = span.color;
      }
      colours.insert({c.r, c.g, c.b});
    }
    EXPECT_GE(colours.size(), 2u) << s.language << " is not highlighted: " << h.text;
  }
  // Ties the table to the grammars: each grammar has a sample, no language appears twice, and
  // there are 47. Adding a grammar means adding a sample and raising that number.
  for (const render::Grammar& g : render::BuiltinGrammars())
    EXPECT_TRUE(covered.contains(std::string(g.name))) << g.name << " has no sample";
  EXPECT_EQ(covered.size(), samples.size()) << "one sample a language";
  EXPECT_EQ(render::BuiltinGrammars().size(), 47u);
}

}  // namespace
}  // namespace veltra
