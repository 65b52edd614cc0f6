// The theme's inner pieces: the rebuild from an ink, the gradient, the fading
// rule and the cache of gradient renderings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/chrome/ink.hpp"

namespace veltra::chrome::detail {

// Rebuilds the colour styles from the ink; UseInk calls it after making the
// ink active.
void applyThemeInk(const Ink& ink);
// Puts every style back to its ANSI default (module start-up state); for
// tests that switch inks.
void resetThemeStyles();

// The gradient colour "#rrggbb" at x (clamped to 0..1) from BrandFrom to
// BrandTo of the active ink; none when either does not parse.
std::optional<std::string> gradient(double x);

// n cells of "─": the first 35% fading from BrandTo into Decor when both
// parse, the rest (or all of it) in RuleStyle.
std::string fadeRule(int n);

// What a cached rendering is keyed on: gradient text (rule 0) or a fade rule
// of the given length (empty text).
struct rampKey {
  std::string text;
  bool bold = false;
  int rule = 0;
  friend bool operator<(const rampKey& a, const rampKey& b) {
    if (a.text != b.text) return a.text < b.text;
    if (a.bold != b.bold) return a.bold < b.bold;
    return a.rule < b.rule;
  }
};

// The most renderings the cache holds before it is dropped whole.
inline constexpr std::size_t kRampCacheLimit = 256;

// The cached rendering for the key, computed with make on a miss. The cache
// empties itself when the active ink differs from the one it was filled
// under, or when it holds more than kRampCacheLimit entries.
std::string ramp(const rampKey& key, const std::function<std::string()>& make);
// Entries in the cache now (tests).
std::size_t rampCacheSize();

// The colour of a language in the table, empty when it is not there.
std::string_view languageColour(std::string_view language);

// FNV-1a 32 of the bytes.
uint32_t fnv1a32(std::string_view bytes);

}  // namespace veltra::chrome::detail
