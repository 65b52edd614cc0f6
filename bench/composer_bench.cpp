// Text typed into the chat's composer key by key (a terminal without
// bracketed paste delivers a paste this way too): every key goes through the
// chat's Update, which re-syncs the layout and re-evaluates the completion
// menu, and every 64th key is drawn as a frame. The cost per byte of 64 KiB
// and of 16 KiB against that of 1 KiB (the same number of bytes each
// iteration, typed into a composer emptied each time): flat when no step of
// a key grows with the text already typed (aim 1.5x or less).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "daemon/core/chat.hpp"
#include "ratio_reporter.hpp"
#include "tui/chat/chat.hpp"
#include "tui/chat/detail/probe.hpp"
#include "tui/chrome/hints.hpp"

namespace {

using namespace veltra;

constexpr size_t kTotal = 64 * 1024;

chat::chatRecord idleChat() {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  chat::chatRecord c = chat::probe::Record(
      chat::NewChatModel(s, std::make_shared<daemon::ChatClient>(nullptr, "s1", "cli-bench")));
  c.SetSize(120, 40);
  c.Status.Idle = true;
  return c;
}

// Prose of words of two to nine letters, with a "$" price now and then.
std::vector<cellvane::KeyPressEvent> keysOf(size_t n) {
  std::vector<cellvane::KeyPressEvent> keys;
  keys.reserve(n);
  for (size_t i = 0; keys.size() < n; ++i) {
    const size_t len = 2 + (i * 7) % 8;
    for (size_t k = 0; k < len && keys.size() < n; ++k) {
      cellvane::KeyPressEvent key;
      const char ch = i % 50 == 7 && k == 0 ? '$' : static_cast<char>('a' + (i + k * 3) % 26);
      key.Code = ch;
      key.Text = std::string(1, ch);
      keys.push_back(std::move(key));
    }
    if (keys.size() < n) {
      cellvane::KeyPressEvent space;
      space.Code = cellvane::KeySpace;
      space.Text = " ";
      keys.push_back(std::move(space));
    }
  }
  return keys;
}

void typeText(benchmark::State& state, size_t bytes) {
  chat::chatRecord c = idleChat();
  const std::vector<cellvane::KeyPressEvent> keys = keysOf(bytes);
  const chrome::FooterRenderer footer = chrome::FooterLine;
  for (auto _ : state) {
    for (size_t round = 0; round < kTotal / bytes; ++round) {
      c.TextArea.Reset();
      c.syncLayout();
      for (size_t i = 0; i < keys.size(); ++i) {
        benchmark::DoNotOptimize(c.Update(keys[i]));
        if (i % 64 == 63) benchmark::DoNotOptimize(c.ViewWithFooter(footer));
      }
      if (c.TextArea.Length() != static_cast<int>(bytes)) {
        state.SkipWithError("the composer did not take every key");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Type1KiB(benchmark::State& s) { typeText(s, 1024); }
void BM_Type16KiB(benchmark::State& s) { typeText(s, 16 * 1024); }
void BM_Type64KiB(benchmark::State& s) { typeText(s, 64 * 1024); }
BENCHMARK(BM_Type1KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type16KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  const veltra::bench::Side small{"BM_Type1KiB", "64 texts of 1 KiB"};
  const std::vector<Comparison> comparisons{
      {"typed text, cost per byte at 16 KiB",
       {"BM_Type16KiB", "4 texts of 16 KiB"},
       small,
       false,
       "aim: 1.5x or less"},
      {"typed text, cost per byte at 64 KiB",
       {"BM_Type64KiB", "one text of 64 KiB"},
       small,
       false,
       "aim: 1.5x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 3})
             ? 0
             : 1;
}
