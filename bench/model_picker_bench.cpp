// The model picker's rebuild on a keystroke: refilter over 20 profiles of
// 500 models each (every model matched against the query, the rows ranked
// per profile and the profiles ranked by their best row), against a plain
// case-insensitive substring scan of the same 10,000 identifiers for a query
// that finds about as many of them. The
// rebuild runs on the terminal loop for every key typed into the query.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ratio_reporter.hpp"
#include "tui/pickers/pickers.hpp"

namespace {

using namespace veltra;

constexpr int kProfiles = 20;
constexpr int kModels = 500;
constexpr std::string_view kQuery = "son4";
// The reference's query: a substring that, like kQuery for the picker, finds
// a few hundred of the identifiers (250 against the picker's 245 rows, its
// 20 typed-model rows among them), so that both sides keep and count as
// many.
constexpr std::string_view kSubstringQuery = "sonnet-pro";

// Identifiers like a provider lists: a family, a size and a version.
std::string modelID(int profile, int i) {
  static const char* const kFamily[] = {"gpt",    "sonnet", "opus",    "haiku",
                                        "gemini", "llama",  "mistral", "qwen"};
  static const char* const kSize[] = {"mini", "large", "pro", "flash", "nano"};
  return fmt::format("{}-{}-{}.{}", kFamily[(i + profile) % 8], kSize[i % 5], i % 7, i);
}

// The label a provider gives the same model: words and a version.
std::string labelOf(int profile, int i) {
  static const char* const kFamily[] = {"GPT",    "Sonnet", "Opus",    "Haiku",
                                        "Gemini", "Llama",  "Mistral", "Qwen"};
  static const char* const kSize[] = {"Mini", "Large", "Pro", "Flash", "Nano"};
  return fmt::format("{} {} {}.{}", kFamily[(i + profile) % 8], kSize[i % 5], i % 7, i);
}

pickers::ModelPickerModel& picker() {
  static pickers::ModelPickerModel p = [] {
    config::Profiles profiles;
    for (int k = 0; k < kProfiles; ++k) profiles.Providers[fmt::format("profile-{:02}", k)] = {};
    pickers::ModelPickerModel m =
        pickers::NewModelPickerModel(nullptr, profiles, "", "profile-00", "");
    for (int k = 0; k < kProfiles; ++k) {
      pickers::modelCatalogLoadedMsg reply;
      reply.Profile = fmt::format("profile-{:02}", k);
      reply.Generation = m.Generation;
      for (int i = 0; i < kModels; ++i) {
        daemon::Model model;
        model.ID = modelID(k, i);
        model.Label = labelOf(k, i);
        model.CapKey = "cap/" + model.ID;
        model.Efforts = {"low", "medium", "high"};
        reply.Models.push_back(std::move(model));
      }
      (void)m.Update(reply);
    }
    m.search.SetValue(kQuery);
    return m;
  }();
  return p;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

size_t substringScan(std::string_view query, std::vector<const daemon::Model*>& out) {
  out.clear();
  for (const pickers::profileCatalog& c : picker().catalogs) {
    for (const daemon::Model& m : *c.models) {
      const auto it = std::search(m.ID.begin(), m.ID.end(), query.begin(), query.end(),
                                  [](char a, char b) { return fold(a) == fold(b); });
      if (it != m.ID.end()) out.push_back(&m);
    }
  }
  return out.size();
}

void BM_Refilter(benchmark::State& state) {
  pickers::ModelPickerModel& p = picker();
  for (auto _ : state) {
    p.refilter(true);
    benchmark::DoNotOptimize(p.rows.size());
  }
  state.counters["rows"] = static_cast<double>(p.rows.size());
}

void BM_SubstringScan(benchmark::State& state) {
  std::vector<const daemon::Model*> out;
  out.reserve(kProfiles * kModels);
  for (auto _ : state) benchmark::DoNotOptimize(substringScan(kSubstringQuery, out));
  state.counters["rows"] = static_cast<double>(out.size());
}

BENCHMARK(BM_Refilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubstringScan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<veltra::bench::Comparison> comparisons = {
      {fmt::format("one keystroke over {} profiles of {} models", kProfiles, kModels),
       {"BM_Refilter", "refilter"},
       {"BM_SubstringScan", "a substring scan"},
       false,
       "aim: 3.00x or less"},
  };
  return veltra::bench::RunInterleaved(argc, argv, comparisons, {}, {.warmups = 1, .rounds = 5})
             ? 0
             : 1;
}
