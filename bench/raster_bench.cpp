// veltra-render's hot paths, each against a reference in the same run:
// - a full 864x1864 text page (layout, glyphs, PNG) against libpng encoding
//   the same pixels alone (aim: at least half its throughput);
// - highlighting 8 MiB of C against tree-sitter parsing it with the same
//   grammar alone (aim: at most 1.5 times its time), and 8 MiB of each of a
//   few of the large grammars against their parse alone (the same aim);
//   beside each, tree-sitter's own share of highlighting: the parse and a
//   bare run of the grammar's whole highlight query over the tree, every
//   match taken and dropped, no guard evaluated.
// Each pair runs interleaved in shuffled rounds (ratio_reporter.hpp).
#include <tree_sitter/api.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "render/highlight.hpp"
#include "render/layout.hpp"
#include "render/page.hpp"
#include "render/png.hpp"

namespace {

using namespace veltra::render;

constexpr std::string_view kSnippet =
    "static int count_words(const char *text, size_t len) {\n"
    "  int words = 0; /* words seen so far */\n"
    "  for (size_t i = 0; i < len; ++i) {\n"
    "    if (text[i] == ' ' && i > 0 && text[i - 1] != ' ') words += 1;\n"
    "  }\n"
    "  return words + (len > 0 ? 1 : 0);  // the last word\n"
    "}\n\n";

std::string repeatTo(size_t size) {
  std::string s;
  while (s.size() + kSnippet.size() <= size) s += kSnippet;
  return s;
}

struct PageFixture {
  std::string text = repeatTo(8000);
  Highlight highlight = HighlightText(text, std::string("c"), GitHubLight());
  std::vector<LineRef> lines = SplitLines(text);
  std::vector<TextRow> rows;
  std::unique_ptr<PageFont> font = PageFont::Prepare();
  PageSettings settings;
  PageImage image;
  PageFixture() {
    rows = WrapLines(std::span(lines).subspan(0, 80), 101, highlight, 79, 4);
    rows.resize(80);
    settings.rows = rows;
    settings.gutterDigits = 3;
    settings.foreground = highlight.foreground;
    settings.background = highlight.background;
    image = DrawPageImage(*font, settings);
  }
};

PageFixture& page() {
  static PageFixture f;
  return f;
}

void BM_Page(benchmark::State& state) {
  PageFixture& f = page();
  for (auto _ : state) benchmark::DoNotOptimize(DrawPage(*f.font, f.settings));
}

void BM_LibpngAlone(benchmark::State& state) {
  PageFixture& f = page();
  PngSettings s;
  s.width = f.image.width;
  s.height = f.image.height;
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodePNG(s, f.image.rgb.data(), size_t{s.width} * 3));
}

const std::string& bigText() {
  static const std::string text = repeatTo(8 << 20);
  return text;
}

const Grammar& grammar(std::string_view name) {
  for (const Grammar& g : BuiltinGrammars()) {
    if (g.name == name) return g;
  }
  std::abort();
}

const Grammar& cGrammar() { return grammar("c"); }

// Samples of large grammars, repeated to 8 MiB as the C is.
struct LargeSample {
  std::string_view language, snippet;
};
constexpr LargeSample kLarge[] = {
    {"csharp",
     "namespace App {\n  public class Counter {\n    private int n = 0; // count\n"
     "    public string Next(string s) { n += 1; return $\"{s}: {n}\"; }\n  }\n}\n"},
    {"julia",
     "function count_words(text::String)::Int\n    words = split(text, ' ')  # words\n"
     "    return length(words[begin:end]) + 1\nend\n"},
    {"kotlin",
     "class Counter(private var n: Int = 0) {\n  fun next(s: String): String {\n"
     "    n += 1 // count\n    return \"$s: $n\"\n  }\n}\n"},
    {"ruby",
     "class Counter\n  def initialize\n    @n = 0 # count\n  end\n\n"
     "  def next_word(s)\n    @n += 1\n    \"#{s}: #{@n}\"\n  end\nend\n"},
    {"swift",
     "struct Counter {\n  var n = 0 // count\n  mutating func next(_ s: String) -> String {\n"
     "    n += 1\n    return \"\\(s): \\(n)\"\n  }\n}\n"},
};

std::string repeatSnippet(std::string_view snippet, size_t size) {
  std::string s;
  while (s.size() + snippet.size() <= size) s += snippet;
  return s;
}

// The parse and the grammar's whole highlight query run over the tree, each
// match taken and dropped: what a highlighter that runs the whole query
// through tree-sitter's query cursor costs at the least. Ours goes below it
// by matching the patterns that are chains of single nodes in a walk of its
// own, leaving the cursor only the rest.
void parseAndQuery(benchmark::State& state, const Grammar& g, const std::string& text) {
  const auto* language = static_cast<const TSLanguage*>(g.language());
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, language);
  for (auto _ : state) {
    TSTree* tree =
        ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
    uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query = ts_query_new(language, g.query.data(), static_cast<uint32_t>(g.query.size()),
                                  &offset, &error);
    if (query == nullptr) {
      state.SkipWithError("the highlight query does not load");
      ts_tree_delete(tree);
      break;
    }
    TSQueryCursor* cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree));
    TSQueryMatch match;
    size_t matches = 0;
    while (ts_query_cursor_next_match(cursor, &match)) ++matches;
    benchmark::DoNotOptimize(matches);
    ts_query_cursor_delete(cursor);
    ts_query_delete(query);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
}

void registerLarge() {
  for (const LargeSample& l : kLarge) {
    const std::string name(l.language);
    auto text = std::make_shared<std::string>(repeatSnippet(l.snippet, 8 << 20));
    benchmark::RegisterBenchmark(
        ("BM_Highlight_" + name).c_str(),
        [name, text](benchmark::State& state) {
          for (auto _ : state) benchmark::DoNotOptimize(HighlightText(*text, name, GitHubLight()));
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(
        ("BM_ParseAlone_" + name).c_str(),
        [name, text](benchmark::State& state) {
          TSParser* parser = ts_parser_new();
          ts_parser_set_language(parser, static_cast<const TSLanguage*>(grammar(name).language()));
          for (auto _ : state) {
            TSTree* tree = ts_parser_parse_string(parser, nullptr, text->data(),
                                                  static_cast<uint32_t>(text->size()));
            benchmark::DoNotOptimize(tree);
            ts_tree_delete(tree);
          }
          ts_parser_delete(parser);
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(
        ("BM_ParseAndQuery_" + name).c_str(),
        [name, text](benchmark::State& state) { parseAndQuery(state, grammar(name), *text); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

void BM_Highlight(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(HighlightText(bigText(), std::string("c"), GitHubLight()));
}

void BM_ParseAlone(benchmark::State& state) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, static_cast<const TSLanguage*>(cGrammar().language()));
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, bigText().data(),
                                          static_cast<uint32_t>(bigText().size()));
    benchmark::DoNotOptimize(tree);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
}

BENCHMARK(BM_Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Highlight)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseAndQuery(benchmark::State& state) { parseAndQuery(state, cGrammar(), bigText()); }
BENCHMARK(BM_ParseAndQuery)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  registerLarge();
  std::vector<veltra::bench::Comparison> comparisons = {
      {"a text page's throughput",
       {"BM_Page", "the page"},
       {"BM_LibpngAlone", "libpng encoding its pixels alone"},
       true,
       "aim: 0.50x or more"},
      {"highlighting 8 MiB of C",
       {"BM_Highlight", "the highlighter"},
       {"BM_ParseAlone", "tree-sitter parsing it alone"},
       false,
       "aim: 1.50x or less"},
      {"highlighting 8 MiB of C, tree-sitter's parse and query",
       {"BM_ParseAndQuery", "tree-sitter's parse and bare query"},
       {"BM_ParseAlone", "tree-sitter parsing it alone"},
       false,
       "tree-sitter's own share"},
      {"highlighting 8 MiB of C, against tree-sitter's parse and query",
       {"BM_Highlight", "the highlighter"},
       {"BM_ParseAndQuery", "tree-sitter's parse and bare query"},
       false,
       "for comparison"},
  };
  for (const LargeSample& l : kLarge) {
    const std::string name(l.language);
    comparisons.push_back({"highlighting 8 MiB of " + name,
                           {"BM_Highlight_" + name, "the highlighter"},
                           {"BM_ParseAlone_" + name, "tree-sitter parsing it alone"},
                           false,
                           "aim: 1.50x or less"});
    comparisons.push_back({"highlighting 8 MiB of " + name + ", tree-sitter's parse and query",
                           {"BM_ParseAndQuery_" + name, "tree-sitter's parse and bare query"},
                           {"BM_ParseAlone_" + name, "tree-sitter parsing it alone"},
                           false,
                           "tree-sitter's own share"});
    comparisons.push_back(
        {"highlighting 8 MiB of " + name + ", against tree-sitter's parse and query",
         {"BM_Highlight_" + name, "the highlighter"},
         {"BM_ParseAndQuery_" + name, "tree-sitter's parse and bare query"},
         false,
         "for comparison"});
  }
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
