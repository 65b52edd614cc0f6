// A pasted picture on arbitrary bytes, as the chat takes one from the
// clipboard: its header, the fitting under what a prompt may carry, and the
// thumbnail sent to the terminal (the chat's own PNG and JPEG codecs and
// resampler, not the rasteriser's). Nothing may crash, and what is attached
// keeps within the limits of an attachment.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base64.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Pictures up to 2^28 pixels are decoded, a gibibyte of pixels: the harness
// keeps to sixteen mebibytes of them, so that an input costs milliseconds.
constexpr int64_t kHarnessPixels = int64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  using namespace veltra::chat;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto shape = pictureShape(bytes);
  if (shape.ok()) {
    check(shape->width > 0 && shape->height > 0);
    if (shape->width * shape->height > kHarnessPixels) return 0;
  }
  if (auto picture = decodePicture(bytes); picture.ok()) {
    check(picture->width > 0 && picture->height > 0);
    check(picture->pix.size() == static_cast<size_t>(picture->width * picture->height * 4));
    const rgbaImage small = shrink(*picture, kThumbPixels);
    check(small.width <= kThumbPixels && small.height <= kThumbPixels);
    check(small.pix.size() == static_cast<size_t>(small.width * small.height * 4));
  }
  auto attached = attachPicture(bytes);
  if (!attached.ok()) return 0;
  check(shape.ok());
  const daemon::ImageAttachment& a = *attached;
  check(a.MimeType == "image/png" || a.MimeType == "image/jpeg" || a.MimeType == "image/webp");
  check(a.Width > 0 && a.Height > 0 && a.Width <= kMaxSentSide && a.Height <= kMaxSentSide);
  check(a.Width * a.Height <= kMaxSentArea);
  check(a.Bytes > 0 && a.Bytes <= kMaxSentBytes);
  auto sent = Base64Decode(a.Data);
  check(sent.ok() && static_cast<int64_t>(sent->size()) == a.Bytes);
  for (bool wrapped : {false, true}) {
    auto thumb = transmitThumbnail(true, wrapped, a);
    if (!thumb) continue;
    check(thumb->thumb.cols > 0 && thumb->thumb.rows > 0);
    check(!thumb->transmit.empty());
    check(placeholderRows(thumb->thumb).size() == static_cast<size_t>(thumb->thumb.rows));
  }
  return 0;
}
