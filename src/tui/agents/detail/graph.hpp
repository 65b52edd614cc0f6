// Helpers the graph's parts share: the id hash and colour, edge keys, the
// palette in force and the package's sanitised, cut labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tui/chrome/ink.hpp"

namespace veltra::agents::detail {

// FNV-1a over the bytes.
uint32_t hashOf(std::string_view text);
// The palette hue at hashOf(id) modulo the hue count.
chrome::RGB hueFor(std::string_view id);
// The text made safe for the terminal and on one line.
std::string safeLine(std::string_view text);
// The text cut to width display columns, ending in "…" when cut.
std::string cut(std::string_view text, int width);
// The display width of a text.
int widthOf(std::string_view text);

inline constexpr std::string_view kYou = "you";
inline constexpr std::string_view kFoldPrefix = "fold:";

}  // namespace veltra::agents::detail
