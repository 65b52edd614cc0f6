// The sessions page with 10,000 sessions: one keystroke's refiltering of the
// list against a plain substring scan of the same titles, and one frame of
// the page against a frame with 100 sessions (drawing should cost only the
// visible rows). Before the timings, the memory the preview cache holds
// after previewing 2,000 sessions (a 16-entry page each) is printed: it is
// bounded, whatever the number previewed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <string>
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
  };
  return bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5}) ? 0 : 1;
}
