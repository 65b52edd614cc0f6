// A colour of the rasteriser's pictures: red, green and blue bytes.
#pragma once

#include <cstdint>

namespace veltra::render {

struct RGB {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

}  // namespace veltra::render
