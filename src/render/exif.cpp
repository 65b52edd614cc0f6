/*
 * Walks the first directory of a TIFF structure for tag 0x0112 and returns its value when that is
 * 1 to 8, and 1 in every other case. The byte-order mark decides how the two reading lambdas join
 * bytes. Neither lambda checks bounds, so each offset is tested against n before it is read.
 */
#include "render/exif.hpp"

#include <cstdint>

namespace veltra::render {

int ExifOrientation(std::string_view exif) {
  if (exif.size() >= 6 && exif.substr(0, 6) == std::string_view("Exif\0\0", 6))
    exif.remove_prefix(6);
  const auto* p = reinterpret_cast<const unsigned char*>(exif.data());
  const size_t n = exif.size();
  if (n < 8) return 1;
  bool little;
  if (p[0] == 'I' && p[1] == 'I') {
    little = true;
  } else if (p[0] == 'M' && p[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? (p[at] | (p[at + 1] << 8)) : ((p[at] << 8) | p[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint64_t {
    return little ? (uint64_t{p[at]} | (uint64_t{p[at + 1]} << 8) | (uint64_t{p[at + 2]} << 16) |
                     (uint64_t{p[at + 3]} << 24))
                  : ((uint64_t{p[at]} << 24) | (uint64_t{p[at + 1]} << 16) |
                     (uint64_t{p[at + 2]} << 8) | uint64_t{p[at + 3]});
  };
  if (u16(2) != 42) return 1;
  const uint64_t ifd = u32(4);
  if (ifd > n || n - ifd < 2) return 1;
  const uint32_t entries = u16(ifd);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t at = ifd + 2 + uint64_t{i} * 12;
    if (at > n || n - at < 12) return 1;
    if (u16(at) != 0x0112) continue;
    const uint32_t type = u16(at + 2);
    uint32_t value;
    if (type == 3) {  // SHORT
      // A SHORT fills the first two of the four value bytes: big-endian 00 06 00 00 reads as 6
      // here, but u32 would give 393216.
      value = u16(at + 8);
    } else if (type == 4) {  // LONG
      value = static_cast<uint32_t>(u32(at + 8));
    } else {
      return 1;
    }
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

}  // namespace veltra::render
