// Colour operations of the colour events, also for the terminal UI runtime.
#pragma once

#include <optional>
#include <string>

#include "cellvane/events.hpp"

namespace veltra::cellvane {

// "#rrggbb" (lower-case hexadecimal) from the 16-bit channels: a channel
// below 256 is used as it is, a larger one divided by 256. Empty for no colour.
std::string colorToHex(const std::optional<Color>& c);

// HSL lightness of the 8-bit channels, rounded to three decimals, below 0.5.
// True for no colour.
bool isDarkColor(const std::optional<Color>& c);

struct hsl {
  double h = 0;  // degrees, 0 to 360
  double s = 0;  // 0 to 1, rounded to three decimals
  double l = 0;  // 0 to 1, rounded to three decimals
};
// Hue, saturation and lightness of 8-bit channels.
hsl rgbToHSL(uint8_t r, uint8_t g, uint8_t b);

}  // namespace veltra::cellvane
