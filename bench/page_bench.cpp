// A key press on a page: the picker's cursor moved down and up again over
// 100, 1,000 and 10,000 items, as its screen delivers the keys. A cursor key
// changes one number, so its cost must not depend on how many items the
// picker holds; the sizes run in interleaved rounds and the program prints
// the per-key time at 10,000 items (and 1,000) against that at 100 (flat:
// close to 1).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <string>
#include <vector>

#include "cellvane/events.hpp"
#include "ratio_reporter.hpp"
#include "tui/client/picker.hpp"

namespace {

using namespace veltra;

// Items like a model or persona picker shows: a label, a detail and a few
// extra search words each.
std::vector<terminalclient::PickerItem> items(int n) {
  std::vector<terminalclient::PickerItem> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    out.push_back({.ID = fmt::format("item-{:05}", i),
                   .Label = fmt::format("Item number {}", i),
                   .Detail = "a description of the item",
                   .Search = {"alpha", "beta"}});
  }
  return out;
}

cellvane::KeyPressEvent key(int32_t code) {
  cellvane::KeyPressEvent k;
  k.Code = code;
  return k;
}

// The page's key handling as its screen calls it.
terminalui::Cmd press(terminalclient::PickerModel& picker, const terminalui::Msg& msg) {
  return picker.Update(msg);
}

template <int N>
void BM_PickerKeys(benchmark::State& state) {
  terminalclient::PickerModel picker = terminalclient::NewPickerModel("Bench", items(N), true, "");
  picker.SetSize(100, 40);
  const terminalui::Msg down = key(cellvane::KeyDown);
  const terminalui::Msg up = key(cellvane::KeyUp);
  for (auto _ : state) {
    benchmark::DoNotOptimize(press(picker, down));
    benchmark::DoNotOptimize(press(picker, up));
  }
  // Two key presses per iteration.
  state.SetItemsProcessed(state.iterations() * 2);
  if (picker.Cursor != 0) state.SkipWithError("the cursor did not come back");
}

BENCHMARK_TEMPLATE(BM_PickerKeys, 100)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PickerKeys, 1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PickerKeys, 10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"a cursor key on a picker, 10,000 items against 100",
       {"BM_PickerKeys<10000>", "10,000 items"},
       {"BM_PickerKeys<100>", "100 items"},
       false,
       "aim: 2.00x or less"},
      {"a cursor key on a picker, 1,000 items against 100",
       {"BM_PickerKeys<1000>", "1,000 items"},
       {"BM_PickerKeys<100>", "100 items"},
       false,
       "aim: 2.00x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
