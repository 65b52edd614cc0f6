// The sessions page with 10,000 sessions: one keystroke's refiltering of the
// list against a plain substring scan of the same titles, one frame of the
// page against a frame with 100 sessions (drawing should cost only the
// visible rows), and, for comparison, the page taking a new list (as it does
// at every change of the daemon's) against the least any taker does with it:
// index the sessions by identifier and order them by their activity. Before
// the timings, the memory the preview cache holds after previewing 2,000
// sessions (a 16-entry page each) is printed: it is bounded, whatever the
// number previewed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ratio_reporter.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/sessions/viewer.hpp"

namespace {

using namespace veltra;

constexpr int64_t kNow = 2'000'000'000;

std::vector<daemon::Session> sessionsOf(int n) {
  std::vector<daemon::Session> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    daemon::Session s;
    s.ID = fmt::format("s{:05}", i);
    s.Title = fmt::format("{} the {} service, round {}", i % 3 ? "deploy" : "review",
                          i % 5 ? "billing" : "search", i);
    s.Workspace = fmt::format("/srv/project-{}", i % 40);
    s.Model = "m-large";
    s.LastAssistantAt = kNow - 3600 * (i % 500);
    s.TranscriptCount = 10;
    s.Opens = i % 11;
    s.Pinned = i % 997 == 0;
    out.push_back(std::move(s));
  }
  return out;
}

sessions::SessionViewer viewerOf(int n) {
  sessions::SessionViewer v = sessions::NewSessionViewer("/srv/project-1");
  v.now = [] { return std::chrono::system_clock::from_time_t(kNow); };
  v.SetSessions(sessionsOf(n), nullptr);
  v.SetSize(160, 40);
  v.ensure();
  return v;
}

const std::vector<std::string> kQueries = {"d",      "de",       "dep",       "depl",      "deplo",
                                           "deploy", "deploy b", "deploy bi", "deploy bil"};

void BM_Filter10000(benchmark::State& state) {
  sessions::SessionViewer v = viewerOf(10000);
  size_t i = 0;
  for (auto _ : state) {
    v.SearchInput.SetValue(kQueries[i++ % kQueries.size()]);
    v.refilter();
    benchmark::DoNotOptimize(v.Filtered.size());
  }
}

void BM_SubstringScan10000(benchmark::State& state) {
  const std::vector<daemon::Session> list = sessionsOf(10000);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& q = kQueries[i++ % kQueries.size()];
    size_t hits = 0;
    for (const daemon::Session& s : list) hits += s.Title.find(q) != std::string::npos;
    benchmark::DoNotOptimize(hits);
  }
}

// Each iteration takes a list of its own, copied while the clock is paused.
void BM_TakeList10000(benchmark::State& state) {
  sessions::SessionViewer v = viewerOf(10000);
  const std::vector<daemon::Session> list = sessionsOf(10000);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<daemon::Session> copy = list;
    state.ResumeTiming();
    v.SetSessions(std::move(copy), nullptr);
    v.ensure();
    benchmark::DoNotOptimize(v.Filtered.size());
  }
}

void BM_IndexList10000(benchmark::State& state) {
  const std::vector<daemon::Session> list = sessionsOf(10000);
  std::vector<daemon::Session> held;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<daemon::Session> copy = list;
    state.ResumeTiming();
    held = std::move(copy);
    std::unordered_map<std::string_view, size_t> byID;
    byID.reserve(held.size());
    std::vector<const daemon::Session*> order;
    order.reserve(held.size());
    for (size_t i = 0; i < held.size(); ++i) {
      byID.emplace(held[i].ID, i);
      order.push_back(&held[i]);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
      return a->LastAssistantAt.value_or(0) > b->LastAssistantAt.value_or(0);
    });
    benchmark::DoNotOptimize(byID.size() + order.size());
  }
}

void frame(benchmark::State& state, int n) {
  sessions::SessionViewer v = viewerOf(n);
  const chrome::Chrome theme = chrome::pageTheme();
  for (auto _ : state) {
    std::string page = v.filterOverlay(v.Page().Render(160, 40, theme));
    benchmark::DoNotOptimize(page);
  }
}
void BM_Frame10000(benchmark::State& state) { frame(state, 10000); }
void BM_Frame100(benchmark::State& state) { frame(state, 100); }

BENCHMARK(BM_Filter10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubstringScan10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeList10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexList10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame100)->Unit(benchmark::kMicrosecond);

// A page of 16 history events: eight prompts and their replies.
daemon::HistoryPage pageOf(const std::string& id) {
  daemon::HistoryPage page;
  page.Older = "before:100";
  for (int64_t p = 1; p <= 16; ++p) {
    daemon::StreamEvent e;
    e.Type = p % 2 ? "user" : daemon::EventMessage;
    e.Text = fmt::format("{} message {} with a few words of text in it", id, p);
    e.Replayed = true;
    e.Position = p;
    e.EntryID = fmt::format("{}-e{}", id, p);
    e.Timestamp = p * 1000;
    page.Events.push_back(std::move(e));
  }
  return page;
}

void previewMemory() {
  sessions::SessionViewer v = viewerOf(2000);
  v.Fetch = [](std::string_view id, std::string_view) -> Result<daemon::HistoryPage> {
    return pageOf(std::string(id));
  };
  malloc_trim(0);
  const size_t before = mallinfo2().uordblks;
  for (const daemon::Session& s : *v.raw) {
    terminalui::Cmd read = v.fetchPreview(s.ID);
    if (!read) continue;
    terminalui::Msg reply = read();
    (void)v.handlePreviewMsg(*reply.As<sessions::SessionPreviewMsg>());
  }
  const size_t after = mallinfo2().uordblks;
  const double mb = static_cast<double>(after - before) / (1 << 20);
  fmt::print(
      "preview cache after previewing {} sessions: {:.1f} MiB, {} previews cached ({:.1f} KiB "
      "each) (aim: 8 MiB or less: {})\n",
      v.raw->size(), mb, v.previews.size(), mb * 1024 / static_cast<double>(v.previews.size()),
      mb <= 8 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  previewMemory();
  const std::vector<bench::Comparison> comparisons = {
      {"one keystroke's filtering of 10,000 sessions",
       {"BM_Filter10000", "the page's filter", false},
       {"BM_SubstringScan10000", "a substring scan of the titles", false},
       false,
       "aim: 3.00x or less"},
      {"a frame of the sessions page with 10,000 sessions",
       {"BM_Frame10000", "10,000 sessions", false},
       {"BM_Frame100", "100 sessions", false},
       false,
       "aim: 1.50x or less"},
      {"the sessions page taking a new list of 10,000 sessions",
       {"BM_TakeList10000", "the page's update", false},
       {"BM_IndexList10000", "the list indexed by identifier and ordered by activity", false},
       false,
       ""},
  };
  return bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5}) ? 0 : 1;
}
