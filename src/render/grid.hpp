// Compact glyph-grid images: a text drawn one character per fixed cell from
// the built-in 8x13 bitmap font, as a 1-bit greyscale PNG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"

namespace veltra::render {

struct Glyph {
  std::vector<uint16_t> rows;  // top row first; leftmost pixel in bit 8*ceil(width/8)-1 (mod 16)
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t xOffset = 0;
  int32_t yOffset = 0;  // of the lower-left corner from the baseline, upwards
};

using GridFont = std::unordered_map<char32_t, Glyph>;

struct GridImage {
  std::string png;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reads BDF font text: ENCODING, BBX, BITMAP and ENDCHAR records.
Result<GridFont> ParseBDF(std::string_view text);

inline constexpr uint32_t kGridEdgeLimit = 8000;

Result<GridImage> RenderGrid(std::string_view text, uint64_t advance, uint64_t pitch,
                             uint64_t width);

}  // namespace veltra::render
