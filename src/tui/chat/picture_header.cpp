// A pasted picture made an attachment as it is: its format and size read
// from its header, its bytes carried in base64. Pictures are neither
// decoded nor fitted here; the picture pipeline that checks limits, fits and
// re-encodes them takes this function's place.
#include <cstdint>
#include <string>

#include "platform/base64.hpp"
#include "tui/chat/detail/clipboard.hpp"

namespace veltra::chat {

namespace {

uint32_t be32(std::string_view s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}
uint32_t be16(std::string_view s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 8) | uint32_t(uint8_t(s[at + 1]));
}

// The width and height in a JPEG's first frame header, or 0 × 0.
std::pair<uint32_t, uint32_t> jpegSize(std::string_view s) {
  size_t i = 2;
  while (i + 4 <= s.size()) {
    if (uint8_t(s[i]) != 0xFF) return {0, 0};
    const uint8_t marker = uint8_t(s[i + 1]);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const uint32_t length = be16(s, i + 2);
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && i + 9 <= s.size()) return {be16(s, i + 7), be16(s, i + 5)};
    i += 2 + length;
  }
  return {0, 0};
}

}  // namespace

Result<daemon::ImageAttachment> attachPicture(std::string_view data) {
  daemon::ImageAttachment image;
  if (data.size() >= 24 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n" &&
      data.substr(12, 4) == "IHDR") {
    image.MimeType = "image/png";
    image.Width = be32(data, 16);
    image.Height = be32(data, 20);
  } else if (data.size() >= 4 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xD8) {
    auto [w, h] = jpegSize(data);
    image.MimeType = "image/jpeg";
    image.Width = w;
    image.Height = h;
  } else {
    return New("is not a PNG or JPEG picture");
  }
  if (image.Width <= 0 || image.Height <= 0) return New("is invalid or incomplete");
  image.Bytes = static_cast<int64_t>(data.size());
  image.Data = Base64Encode(data);
  return image;
}

}  // namespace veltra::chat
