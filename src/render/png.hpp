// PNG encoding into memory with libpng: the header, the image data and the
// end chunk, nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.hpp"

namespace veltra::render {

struct PngSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 8;      // 1, 8 or 16
  int colorType = 2;     // PNG colour type: 0 grey, 2 RGB, 4 grey+alpha, 6 RGBA
  int level = 6;         // deflate level; -1 for libpng's default
  bool adaptive = true;  // adaptive per-row filtering, else libpng's default
};

// pixels: height rows of stride bytes; 16-bit samples in host order.
Result<std::string> EncodePNG(const PngSettings& settings, const uint8_t* pixels, size_t stride);

// The width and height of a PNG file's header (the big-endian numbers at
// offsets 16 and 20); zeros when the bytes are too short.
void PngSize(const std::string& png, uint32_t& width, uint32_t& height);

}  // namespace veltra::render
