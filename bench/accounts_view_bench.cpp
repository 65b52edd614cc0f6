// Building the accounts view: the page's list rebuilt from 500 accounts
// over five services against the same from 50, then one frame drawn at
// 100x40. Grouping, rotation order and rows are made once per account, so
// the build should grow about linearly; the two sizes run in interleaved
// rounds and the program prints their ratio (aim: 12x or less).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/probe.hpp"

namespace {

using namespace veltra;

accounts::signInsLoadedMsg loaded(int n, int64_t gen) {
  accounts::signInsLoadedMsg msg;
  msg.Gen = gen;
  msg.Loaded = true;
  const std::vector<std::string> providers = {"openai", "claude", "gemini", "grok", "copilot"};
  for (const std::string& p : providers) {
    daemon::SignIn s;
    s.Provider = p;
    s.Label = p;
    s.Flows = {"browser"};
    msg.Listed.Logins.push_back(s);
  }
  config::Profiles profiles;
  profiles.ETag = "\"p\"";
  for (int i = 0; i < n; ++i) {
    daemon::Account a;
    a.ID = fmt::format("acct-{:04}", i);
    a.Provider = providers[static_cast<size_t>(i) % providers.size()];
    a.Label = fmt::format("account {}", i);
    a.Kind = "oauth";
    a.Plan = "pro";
    msg.Listed.Accounts.push_back(a);
    config::Settings& team = profiles.Providers[a.Provider + "-team"];
    team.Extension = a.Provider;
    team.AccountIDs.push_back(a.ID);
    team.Rotation = "failover";
  }
  msg.Profiles = profiles;
  return msg;
}

template <int N>
void BM_AccountsView(benchmark::State& state) {
  accounts::LoginModel page = accounts::NewLoginModel(nullptr, "", nullptr);
  accounts::detail::loginRecord& record = accounts::detail::recordOf(page);
  page.SetSize(100, 40);
  (void)page.Update(loaded(N, record.Generation));
  if (record.Accounts.size() != static_cast<size_t>(N)) state.SkipWithError("accounts not taken");
  const chrome::Chrome look{};
  for (auto _ : state) {
    record.buildChoosePicker();
    const chrome::Page frame = page.Page();
    benchmark::DoNotOptimize(frame.Render(100, 40, look));
  }
}

BENCHMARK_TEMPLATE(BM_AccountsView, 50)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_AccountsView, 500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {"the accounts view built and drawn, 500 accounts against 50",
       {"BM_AccountsView<500>", "500 accounts"},
       {"BM_AccountsView<50>", "50 accounts"},
       false,
       "aim: 12.00x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
