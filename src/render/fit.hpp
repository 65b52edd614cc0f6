// Image fitting: PNG, JPEG and WebP decoded within a memory bound (checked
// from the header before any pixel is decoded), turned upright from their
// EXIF orientation, shrunk with a Lanczos-3 resampler to an edge limit and
// re-encoded within a byte limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace veltra::render {

inline constexpr uint64_t kFitByteLimit = 5242880;
inline constexpr uint32_t kWebPEdgeLimit = 16383;
inline constexpr uint64_t kDecodeMemoryLimit = 536870912;
inline constexpr int kJpegQuality = 90;

enum class ImageFormat { PNG, JPEG, WebP };

// A decoded picture: grey, grey with alpha, RGB or RGBA at 8 or 16 bits.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 3;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  int depth = 8;     // bits per channel: 8 (px8) or 16 (px16)
  std::vector<uint8_t> px8;
  std::vector<uint16_t> px16;

  bool HasAlpha() const { return channels == 2 || channels == 4; }
};

struct FittedImage {
  std::string bytes;
  std::string extension;  // "jpg", "png" or "webp"
  uint32_t width = 0;
  uint32_t height = 0;
};

struct DecodedImage {
  ImageFormat format;
  Picture picture;
};

// Decodes (bounded to memoryLimit bytes of pixels), applies the EXIF
// orientation, and shrinks the picture so its longest edge is at most edge.
Result<DecodedImage> DecodeBounded(std::string_view bytes, uint32_t edge,
                                   uint64_t memoryLimit = kDecodeMemoryLimit);

// The picture at exactly width x height, in its own pixel format.
Picture Resample(const Picture& picture, uint32_t width, uint32_t height);

// Rotates or mirrors the picture for an EXIF orientation (1 to 8).
Picture Orient(const Picture& picture, int orientation);

Result<FittedImage> EncodeWebP(const Picture& picture);
// The same, freeing the picture's pixels once they are converted.
Result<FittedImage> EncodeWebP(Picture&& picture);

Result<FittedImage> FitImage(std::string_view bytes, uint32_t edge);
// The same, freeing the file's bytes once they are decoded.
Result<FittedImage> FitImage(std::string&& bytes, uint32_t edge);

// The size after scaling w x h so that the longest edge is at most edge
// (never enlarged; a half rounds up; no side below 1).
void FitSize(uint32_t w, uint32_t h, uint32_t edge, uint32_t& outW, uint32_t& outH);

}  // namespace veltra::render
