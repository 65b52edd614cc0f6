// A wide markdown table in a settled reply, rendered as the transcript
// renders a settled message (renderCopyable: the rendering at the width, the
// unwrapped one and the wrap marks between them), every time anew as for a
// piece too large for the piece cache. The cost per cell of tables of
// 10,000 and 40,000 columns against that of 5,000 (the same number of cells
// each iteration; aim 1.5x or less), and the 40,000-column table against
// the same bytes as one paragraph (aim 3x or less).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "tui/chrome/ink.hpp"
#include "tui/transcript/markdown.hpp"

namespace {

using namespace veltra;

constexpr int kCells = 40000;  // columns rendered per iteration, in one table or several
constexpr int kWidth = 100;

// A header, its delimiter row and one row of values: about 14 bytes a column.
std::string tableOf(int columns) {
  std::string header = "|", delimiter = "|", row = "|";
  for (int c = 0; c < columns; ++c) {
    header += " c" + std::to_string(c % 1000) + " |";
    delimiter += "---|";
    row += " v" + std::to_string(c % 100) + " |";
  }
  return header + "\n" + delimiter + "\n" + row + "\n";
}

// The same bytes with nothing of a table left: one paragraph.
std::string paragraphOf(std::string text) {
  for (char& ch : text) {
    if (ch == '|' || ch == '\n') ch = ' ';
    if (ch == '-') ch = 'x';
  }
  return text;
}

// A text no cache has seen: the first line differs every time.
std::string fresh(const std::string& body) {
  static long n = 0;
  return "reply " + std::to_string(++n) + "\n\n" + body;
}

void render(benchmark::State& state, const std::string& body, int times) {
  chrome::UseInk(chrome::Ink{});
  for (auto _ : state) {
    for (int i = 0; i < times; ++i) {
      benchmark::DoNotOptimize(transcript::renderCopyable(fresh(body), kWidth));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * times *
                          static_cast<int64_t>(body.size()));
}

void BM_Table5k(benchmark::State& s) { render(s, tableOf(5000), kCells / 5000); }
void BM_Table10k(benchmark::State& s) { render(s, tableOf(10000), kCells / 10000); }
void BM_Table40k(benchmark::State& s) { render(s, tableOf(40000), 1); }
void BM_Paragraph40k(benchmark::State& s) { render(s, paragraphOf(tableOf(40000)), 1); }
BENCHMARK(BM_Table5k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table40k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paragraph40k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  const veltra::bench::Side small{"BM_Table5k", "8 tables of 5,000 columns"};
  const std::vector<Comparison> comparisons{
      {"wide table, cost per cell at 10,000 columns",
       {"BM_Table10k", "4 tables of 10,000 columns"},
       small,
       false,
       "aim: 1.5x or less"},
      {"wide table, cost per cell at 40,000 columns",
       {"BM_Table40k", "one table of 40,000 columns"},
       small,
       false,
       "aim: 1.5x or less"},
      {"a 40,000-column table against its bytes as one paragraph",
       {"BM_Table40k", "the table"},
       {"BM_Paragraph40k", "the paragraph"},
       false,
       "aim: 3x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 3})
             ? 0
             : 1;
}
