// The level look-ups of an editor's model settings: a model's effort names
// and window sizes, found under its own key or, failing that, under the one
// other provider's key for the same model.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/detail/service.hpp"
#include "app/service.hpp"

namespace veltra::app {
namespace detail {

namespace {

// The part after the first "/", and whether there was one.
std::pair<std::string_view, bool> modelPart(std::string_view key) {
  const size_t slash = key.find('/');
  if (slash == std::string_view::npos) {
    return {{}, false};
  }
  return {key.substr(slash + 1), true};
}

}  // namespace

template <typename Level>
std::vector<Level> levelsFor(std::string_view model,
                             const std::map<std::string, std::vector<Level>>& levels) {
  if (auto exact = levels.find(std::string(model));
      exact != levels.end() && !exact->second.empty()) {
    return exact->second;
  }
  const auto [wanted, hasSlash] = modelPart(model);
  if (!hasSlash || wanted.empty()) {
    return {};
  }
  // Only an unambiguous match counts: two providers listing the same model
  // under different levels give no answer rather than an arbitrary one.
  const std::vector<Level>* found = nullptr;
  for (const auto& [key, list] : levels) {
    if (list.empty()) {
      continue;
    }
    const auto [part, keyHasSlash] = modelPart(key);
    if (!keyHasSlash || part != wanted) {
      continue;
    }
    if (found != nullptr) {
      return {};
    }
    found = &list;
  }
  return found != nullptr ? *found : std::vector<Level>{};
}

template std::vector<std::string> levelsFor(std::string_view,
                                            const std::map<std::string, std::vector<std::string>>&);
template std::vector<int64_t> levelsFor(std::string_view,
                                        const std::map<std::string, std::vector<int64_t>>&);

}  // namespace detail

std::vector<std::string> ACPSettings::EffortLevels() const {
  return detail::levelsFor(Model, Efforts);
}

std::vector<int64_t> ACPSettings::WindowLevels() const { return detail::levelsFor(Model, Windows); }

}  // namespace veltra::app
