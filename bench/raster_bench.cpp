// veltra-render's hot paths, each against a reference in the same run:
// - a full 864x1864 text page (layout, glyphs, PNG) against libpng encoding
//   the same pixels alone (aim: at least half its throughput);
// - highlighting 8 MiB of C against tree-sitter parsing it with the same
//   grammar alone (aim: at most 1.5 times its time).
// Each pair runs interleaved in shuffled rounds (ratio_reporter.hpp).
#include <tree_sitter/api.h>

#include <cstdlib>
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

const Grammar& cGrammar() {
  for (const Grammar& g : BuiltinGrammars()) {
    if (g.name == "c") return g;
  }
  std::abort();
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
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
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
