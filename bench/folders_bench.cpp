// The folder picker on a large listing: drawing after a keystroke is
// windowed, so 5,000 entries should cost about what 50 do; rebuilding the
// rows filters every entry, so 5,000 should cost about ten times 500.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "ratio_reporter.hpp"
#include "tui/chrome/guides.hpp"
#include "tui/chrome/hints.hpp"
#include "tui/folders/folders.hpp"

namespace {

using namespace veltra;
using namespace veltra::folders;

// Times the folder picker alone, on listings put straight into its state. This source answers each
// call at once with an empty success, so no disk or network work enters the figures. listing
// prepares a picker outside the timed loops; drawAfterKeys then alternates arrow keys and renders,
// while rebuildOn alternates queries. main compares a large and a small listing for each.
class quietSource final : public folderSource {
 public:
  Result<daemon::HostStatus> Host(const Context&, std::string_view) const override {
    return daemon::HostStatus{};
  }
  Result<std::vector<daemon::KnownHost>> Hosts(const Context&) const override {
    return std::vector<daemon::KnownHost>{};
  }
  Result<daemon::FolderList> List(const Context&, std::string_view) const override {
    return daemon::FolderList{};
  }
  bool Local() const override { return true; }
  Result<daemon::Session> Move(const Context&, std::string_view, std::string_view) const override {
    return daemon::Session{};
  }
  Result<daemon::FolderPreview> Preview(const Context&, std::string_view) const override {
    return daemon::FolderPreview{};
  }
  Result<std::optional<daemon::Repo>> Repo(const Context&, std::string_view) const override {
    return std::optional<daemon::Repo>{};
  }
  Result<std::vector<daemon::Session>> Sessions(const Context&) const override {
    return std::vector<daemon::Session>{};
  }
  Result<daemon::HostStatus> Warm(const Context&, std::string_view) const override {
    return daemon::HostStatus{};
  }
};

// A picker listing /w with n folders, the query at the listing.
FolderPicker listing(int n) {
  daemon::Session s;
  s.ID = "s1";
  s.Workspace = "/w";
  FolderPicker p = NewFolderPicker(std::make_shared<quietSource>(), std::nullopt, s);
  // A fixed clock keeps entry ages the same from run to run: entry 0 is 10,000 older than now and
  // entry 4,999 is 5,001 older, so none lies in the future.
  p.now = [] { return int64_t{1'700'000'000}; };
  p.SetSize(120, 40);
  folderListing l;
  l.Path = "/w";
  l.List.Path = "/w";
  for (int i = 0; i < n; ++i) {
    daemon::FolderEntry e;
    // Every seventh name ends in api, the rest in web, which gives the query in rebuildOn a small
    // share to keep: 715 of 5,000 names or 72 of 500.
    e.Name = fmt::format("project-{:05}-{}", i, i % 7 == 0 ? "api" : "web");
    e.Modified = 1'699'990'000 + i;
    l.List.Entries.push_back(std::move(e));
  }
  // The listing has to be in place, and marked as asked for, before setQuery builds the rows from
  // it.
  p.listings["/w"] = l;
  p.asked.insert("list:/w");
  p.setQuery("/w/");
  return p;
}

cellvane::KeyPressEvent arrow(bool down) {
  cellvane::KeyPressEvent k;
  k.Code = down ? cellvane::KeyDown : cellvane::KeyUp;
  return k;
}

void drawAfterKeys(benchmark::State& state, int n) {
  FolderPicker p = listing(n);
  // Starting in the middle, at 2,500 or 25, and stepping down and up in turn keeps the cursor away
  // from both ends, so each key really moves it. Even 50 folders outnumber the 40 lines drawn.
  p.cursor = n / 2;
  bool down = true;
  const chrome::Chrome look = chrome::pageTheme();
  for (auto _ : state) {
    (void)p.Update(arrow(down));
    down = !down;
    benchmark::DoNotOptimize(p.PageWithFooter(chrome::FooterLine).Render(120, 40, look));
  }
}

void rebuildOn(benchmark::State& state, int n) {
  FolderPicker p = listing(n);
  bool flip = false;
  for (auto _ : state) {
    // No iteration repeats the query before it, so the rows have to change each time: pro occurs
    // in every name, api in one of seven.
    p.setQuery(flip ? "/w/pro" : "/w/api");
    flip = !flip;
    benchmark::DoNotOptimize(p.rows.size());
  }
}

void BM_Draw5000(benchmark::State& state) { drawAfterKeys(state, 5000); }
void BM_Draw50(benchmark::State& state) { drawAfterKeys(state, 50); }
void BM_Rebuild5000(benchmark::State& state) { rebuildOn(state, 5000); }
void BM_Rebuild500(benchmark::State& state) { rebuildOn(state, 500); }

BENCHMARK(BM_Draw5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Draw50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rebuild500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Ten times the entries at a strictly linear cost would give 10.00x, so the second aim leaves a
  // fifth on top. The names must match the functions registered above.
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"a keystroke and a draw of the folder picker",
       {"BM_Draw5000", "on 5,000 folders"},
       {"BM_Draw50", "on 50 folders"},
       false,
       "aim: 1.50x or less"},
      {"rebuilding the folder picker's rows",
       {"BM_Rebuild5000", "on 5,000 folders"},
       {"BM_Rebuild500", "on 500 folders"},
       false,
       "aim: 12.00x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
