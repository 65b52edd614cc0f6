// The fuzzy matcher on a picker's keystroke: a 3-character query ranked over
// 5,000 item names (every name matched, the matches sorted best first),
// against a plain case-insensitive substring filter over the same names.
// Matching runs for every item on every keystroke, on the terminal loop, so
// it must stay within a small factor of the plainest filter.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pickersearch/match.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace veltra::pickersearch;

constexpr size_t kItems = 5000;
constexpr std::string_view kQuery = "riv";

// Names like a model, host or session picker shows: two or three words
// joined by separators, some with version numbers, some in capitals.
const std::vector<std::string>& names() {
  static const std::vector<std::string> list = [] {
    static const char* const kFirst[] = {"blue",   "deep",  "quiet", "rapid", "silver", "amber",
                                         "north",  "lucky", "misty", "Grand", "Little", "Cedar",
                                         "driven", "open",  "solar", "Prime", "swift",  "urban"};
    static const char* const kSecond[] = {"river",  "lake",   "harbor", "summit", "forest",
                                          "canyon", "meadow", "Island", "valley", "ridge",
                                          "Delta",  "shore",  "brook",  "plains", "arrival"};
    static const char* const kSep[] = {"-", " ", "_", ".", "/"};
    std::vector<std::string> out;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    while (out.size() < kItems) {
      std::string name = kFirst[next(std::size(kFirst))];
      name += kSep[next(std::size(kSep))];
      name += kSecond[next(std::size(kSecond))];
      switch (next(3)) {
        case 0:
          name += fmt::format("-{}.{}", next(9), next(10));
          break;
        case 1:
          name += fmt::format(" {}", kSecond[next(std::size(kSecond))]);
          break;
        default:
          break;
      }
      out.push_back(std::move(name));
    }
    return out;
  }();
  return list;
}

struct ranked {
  size_t index;
  Rank rank;
};

size_t rankAll(const std::vector<std::string>& words, std::vector<ranked>& out) {
  out.clear();
  const std::vector<std::string>& list = names();
  for (size_t i = 0; i < list.size(); ++i) {
    MatchResult r = Match(words, {list[i]});
    if (r.matched) out.push_back({i, r.rank});
  }
  // Best first; equal ranks keep the list's order.
  std::sort(out.begin(), out.end(), [](const ranked& a, const ranked& b) {
    const int c = a.rank.Compare(b.rank);
    return c != 0 ? c > 0 : a.index < b.index;
  });
  return out.size();
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

size_t substringFilter(std::string_view query, std::vector<size_t>& out) {
  out.clear();
  const std::vector<std::string>& list = names();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& name = list[i];
    const auto it = std::search(name.begin(), name.end(), query.begin(), query.end(),
                                [](char a, char b) { return fold(a) == fold(b); });
    if (it != name.end()) out.push_back(i);
  }
  return out.size();
}

void BM_Rank(benchmark::State& state) {
  std::vector<ranked> out;
  out.reserve(kItems);
  for (auto _ : state) {
    // The query's words are part of each keystroke's work.
    const std::vector<std::string> words = Words(kQuery);
    benchmark::DoNotOptimize(rankAll(words, out));
  }
  state.counters["matched"] = static_cast<double>(out.size());
}

void BM_SubstringFilter(benchmark::State& state) {
  std::vector<size_t> out;
  out.reserve(kItems);
  for (auto _ : state) benchmark::DoNotOptimize(substringFilter(kQuery, out));
  state.counters["matched"] = static_cast<double>(out.size());
}

BENCHMARK(BM_Rank)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubstringFilter)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {fmt::format("a 3-character query over {} names", kItems),
       {"BM_Rank", "Rank"},
       {"BM_SubstringFilter", "a substring filter"},
       false,
       "aim: 3.00x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
