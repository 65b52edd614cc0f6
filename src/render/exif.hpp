// The orientation tag (0x0112) of EXIF metadata, read with bounds checks.
#pragma once

#include <string_view>

namespace veltra::render {

// The orientation (1 to 8) in an EXIF block: a TIFF structure, optionally
// after the "Exif\0\0" header that JPEG and some WebP files put before it.
// 1 (upright) when there is none or the block is damaged.
int ExifOrientation(std::string_view exif);

}  // namespace veltra::render
