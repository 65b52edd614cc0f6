// Composing the chat's history viewport, which runs on every change and
// every streamed token batch, against composing the same window from a
// plain list of the same rows (the scroll limit, the offset clamped, the
// window's rows copied out): at 1,000 settled rows while following the
// bottom and at 8,000 while reading older rows (aim 3x or less). And a keystroke in the composer
// through to the drawn frame with 8,000 history rows, against the same keystroke with an empty
// history (aim 1.5x or less).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/chat.hpp"
#include "daemon/stream/history.hpp"
#include "ratio_reporter.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chrome/hints.hpp"

namespace {

using namespace veltra;

// A chat whose settled rows number at least rows, following or reading.
chat::chatRecord chatWith(size_t rows, bool follow) {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  chat::chatRecord c = chat::probe::Record(
      chat::NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-bench")));
  c.History->MaxEntries = 1 << 20;
  c.History->MaxBytes = int64_t{1} << 34;
  c.SetSize(120, 50);
  c.Follow = follow;
  for (int i = 0; c.settledLines.size() + static_cast<size_t>(c.droppedSettledLines) < rows; ++i) {
    transcript::HistoryEntry e;
    e.Kind = i % 2 == 0 ? "user" : "assistant";
    e.ID = fmt::format("e{}", i);
    e.Speaker = i % 2 == 0 ? "You" : "veltra";
    e.Timestamp = 1'700'000'000'000 + i * 1000;
    e.Text = fmt::format("line one of {}\n\nline two with `code` {}\n\n- a point\n- another", i, i);
    c.appendSettledEntry(e);
  }
  if (!follow) c.scrollOffset = 0;
  c.refreshViewportContent();
  return c;
}

void compose(benchmark::State& state, size_t rows, bool follow) {
  chat::chatRecord c = chatWith(rows, follow);
  for (auto _ : state) benchmark::DoNotOptimize(c.refreshViewportContent());
  state.counters["rows"] = static_cast<double>(c.frameLines.size());
}

// The same window composed from a plain row list: what the viewport must
// do at least, with no history, header or live rows to look at.
void plainWindow(benchmark::State& state, size_t rows, bool follow) {
  const chat::chatRecord c = chatWith(rows, follow);
  const std::vector<std::string> list(c.frameLines.begin(), c.frameLines.end());
  const int height = std::max(c.Viewport.Height(), 1);
  int offset = c.scrollOffset;
  std::vector<std::string> window;
  for (auto _ : state) {
    const int total = static_cast<int>(list.size());
    const int limit = std::max(total - height, 0);
    offset = follow ? limit : std::clamp(offset, 0, limit);
    const int end = std::min(offset + height, total);
    window.assign(list.begin() + offset, list.begin() + end);
    benchmark::DoNotOptimize(window.data());
    benchmark::DoNotOptimize(limit);
  }
  if (window != c.Viewport.rows)
    state.SkipWithError("the plain window differs from the viewport's");
}

// One typed letter and its deletion, each drawn as the screen would draw it.
void keystroke(benchmark::State& state, size_t rows) {
  chat::chatRecord c = chatWith(rows, false);
  c.Status.Idle = true;
  const chrome::FooterRenderer footer = chrome::FooterLine;
  cellvane::KeyPressEvent letter;
  letter.Code = 'a';
  letter.Text = "a";
  cellvane::KeyPressEvent erase;
  erase.Code = cellvane::KeyBackspace;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Update(letter));
    benchmark::DoNotOptimize(c.ViewWithFooter(footer));
    benchmark::DoNotOptimize(c.Update(erase));
    benchmark::DoNotOptimize(c.ViewWithFooter(footer));
  }
}

void BM_ComposeFollowing(benchmark::State& s) { compose(s, 1000, true); }
void BM_PlainFollowing(benchmark::State& s) { plainWindow(s, 1000, true); }
void BM_ComposeReading(benchmark::State& s) { compose(s, 8000, false); }
void BM_PlainReading(benchmark::State& s) { plainWindow(s, 8000, false); }
BENCHMARK(BM_ComposeFollowing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFollowing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeReading)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReading)->Unit(benchmark::kMicrosecond);
void BM_KeystrokeLongHistory(benchmark::State& s) { keystroke(s, 8000); }
void BM_KeystrokeEmptyHistory(benchmark::State& s) { keystroke(s, 0); }
BENCHMARK(BM_KeystrokeLongHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeEmptyHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  const std::vector<Comparison> comparisons{
      {"viewport at 1,000 rows, following",
       {"BM_ComposeFollowing", "compose"},
       {"BM_PlainFollowing", "the same window from a plain row list"},
       false,
       "aim: 3x or less"},
      {"viewport at 8,000 rows, reading",
       {"BM_ComposeReading", "compose"},
       {"BM_PlainReading", "the same window from a plain row list"},
       false,
       "aim: 3x or less"},
      {"a keystroke in the composer to its frame, 8,000 history rows",
       {"BM_KeystrokeLongHistory", "8,000 rows"},
       {"BM_KeystrokeEmptyHistory", "empty history"},
       false,
       "aim: 1.5x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons) ? 0 : 1;
}
