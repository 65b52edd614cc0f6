// The rasteriser's image decoders (PNG, JPEG, WebP with its demuxer) with
// the EXIF orientation reader and the shrink, on arbitrary bytes. The memory
// bound is lowered so that the fuzzer's own limit is never the one that holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "render/exif.hpp"
#include "render/fit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int orientation = veltra::render::ExifOrientation(bytes);
  if (orientation < 1 || orientation > 8) __builtin_trap();
  auto decoded = veltra::render::DecodeBounded(bytes, 64, 16 << 20);
  if (decoded.ok()) {
    const auto& p = decoded->picture;
    if (p.width > 64 || p.height > 64) __builtin_trap();
  }
  return 0;
}
