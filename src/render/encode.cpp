// Encoding a picture as JPEG 90, as PNG in its own format, and as lossy WebP
// 85 from ARGB words that are dropped once the picture is in YUV.
#include <webp/encode.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/detail/codecs.hpp"
#include "render/fit.hpp"
#include "render/png.hpp"

namespace veltra::render {

namespace {

// The picture as 8-bit RGB (alpha dropped, grey spread) or RGBA.
std::vector<uint8_t> toRGB8(const Picture& p, bool alpha) {
  const size_t n = size_t{p.width} * p.height;
  const int outC = alpha ? 4 : 3;
  std::vector<uint8_t> out(n * outC);
  for (size_t i = 0; i < n; ++i) {
    auto s = [&](int c) -> uint8_t {
      const size_t at = i * p.channels + c;
      return p.depth == 16 ? static_cast<uint8_t>((p.px16[at] * 255u + 32767u) / 65535u)
                           : p.px8[at];
    };
    uint8_t r, g, b, a = 255;
    if (p.channels <= 2) {
      r = g = b = s(0);
      if (p.channels == 2) a = s(1);
    } else {
      r = s(0);
      g = s(1);
      b = s(2);
      if (p.channels == 4) a = s(3);
    }
    uint8_t* o = &out[i * outC];
    o[0] = r;
    o[1] = g;
    o[2] = b;
    if (alpha) o[3] = a;
  }
  return out;
}

struct JpegSink {
  jpeg_compress_struct cinfo;
  detail::JpegError err;
};

}  // namespace

namespace detail {

Result<std::string> encodeJpeg(const Picture& p) {
  const std::vector<uint8_t> rgb = toRGB8(p, false);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  JpegSink s;
  s.cinfo.err = jpeg_std_error(&s.err.mgr);
  s.err.mgr.error_exit = jpegErrorExit;
  s.err.mgr.output_message = jpegOutput;
  s.err.message[0] = 0;
  if (setjmp(s.err.jump)) {
    jpeg_destroy_compress(&s.cinfo);
    std::free(mem);
    return New(s.err.message);
  }
  jpeg_create_compress(&s.cinfo);
  jpeg_mem_dest(&s.cinfo, &mem, &size);
  s.cinfo.image_width = p.width;
  s.cinfo.image_height = p.height;
  s.cinfo.input_components = 3;
  s.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s.cinfo);
  jpeg_set_quality(&s.cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&s.cinfo, TRUE);
  while (s.cinfo.next_scanline < s.cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t{s.cinfo.next_scanline} * p.width * 3]);
    jpeg_write_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_compress(&s.cinfo);
  jpeg_destroy_compress(&s.cinfo);
  std::string out(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return out;
}

Result<std::string> encodePngPicture(const Picture& p) {
  PngSettings s;
  s.width = p.width;
  s.height = p.height;
  s.bitDepth = p.depth;
  s.colorType = p.channels == 1 ? 0 : p.channels == 2 ? 4 : p.channels == 3 ? 2 : 6;
  s.level = -1;
  s.adaptive = false;
  const size_t stride = size_t{p.width} * p.channels * (p.depth / 8);
  const auto* data = p.depth == 16 ? reinterpret_cast<const uint8_t*>(p.px16.data()) : p.px8.data();
  return EncodePNG(s, data, stride);
}

}  // namespace detail

namespace {

std::string_view webpErrorName(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
      return "VP8_ENC_ERROR_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "VP8_ENC_ERROR_NULL_PARAMETER";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "VP8_ENC_ERROR_BAD_DIMENSION";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "VP8_ENC_ERROR_BAD_WRITE";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "VP8_ENC_ERROR_FILE_TOO_BIG";
    case VP8_ENC_ERROR_USER_ABORT:
      return "VP8_ENC_ERROR_USER_ABORT";
    default:
      return "VP8_ENC_ERROR_LAST";
  }
}

}  // namespace

namespace {

// One pixel as 8-bit red, green, blue and alpha (grey spread, alpha 255
// where the picture has none), as toRGB8 gives them.
struct RGBA8 {
  uint8_t r, g, b, a;
};
RGBA8 pixel8(const Picture& p, size_t i) {
  auto s = [&](int c) -> uint8_t {
    const size_t at = i * p.channels + c;
    return p.depth == 16 ? static_cast<uint8_t>((p.px16[at] * 255u + 32767u) / 65535u) : p.px8[at];
  };
  if (p.channels <= 2) {
    const uint8_t v = s(0);
    return {v, v, v, p.channels == 2 ? s(1) : uint8_t{255}};
  }
  return {s(0), s(1), s(2), p.channels == 4 ? s(3) : uint8_t{255}};
}

bool anyTranslucent(const Picture& p) {
  if (!p.HasAlpha()) return false;
  const size_t n = size_t{p.width} * p.height;
  if (p.channels == 4 && p.depth == 8) {
    for (size_t i = 3; i < p.px8.size(); i += 4) {
      if (p.px8[i] != 255) return true;
    }
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (pixel8(p, i).a != 255) return true;
  }
  return false;
}

// libwebp's writer: the bytes go straight into the result, so that the
// encoding is never held twice (a memory writer's buffer and its copy).
int appendToString(const uint8_t* data, size_t size, const WebPPicture* picture) {
  static_cast<std::string*>(picture->custom_ptr)->append(reinterpret_cast<const char*>(data), size);
  return 1;
}

// Encodes from ARGB words that the caller has filled; the words are dropped
// as soon as the picture is in YUV, before the encoder's own buffers grow.
Result<FittedImage> encodeARGB(std::vector<uint32_t>& argb, uint32_t width, uint32_t height) {
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.f))
    return New("cannot initialize WebP config");
  config.lossless = 0;
  config.quality = 85;
  config.method = 6;
  config.alpha_compression = 1;
  config.use_sharp_yuv = 1;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return New("cannot initialize WebP config");
  pic.use_argb = 1;
  pic.width = static_cast<int>(width);
  pic.height = static_cast<int>(height);
  // The words stay ours: the picture only points at them.
  pic.argb = argb.data();
  pic.argb_stride = static_cast<int>(width);
  FittedImage out;
  pic.writer = appendToString;
  pic.custom_ptr = &out.bytes;
  // The conversion WebPEncode makes for sharp YUV, made here so that the
  // words can go before encoding.
  const int converted = WebPPictureSharpARGBToYUVA(&pic);
  pic.argb = nullptr;
  std::vector<uint32_t>().swap(argb);
  if (!converted || !WebPEncode(&config, &pic)) {
    const WebPEncodingError e = converted ? pic.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY;
    WebPPictureFree(&pic);
    return Errorf("cannot encode WebP: {}", webpErrorName(e));
  }
  WebPPictureFree(&pic);
  out.extension = "webp";
  out.width = width;
  out.height = height;
  return out;
}

// The picture as ARGB words: opaque pictures with alpha 255 throughout, as
// an import from RGB gives them.
std::vector<uint32_t> toARGB(const Picture& p) {
  const bool alpha = anyTranslucent(p);
  const size_t n = size_t{p.width} * p.height;
  std::vector<uint32_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const RGBA8 v = pixel8(p, i);
    const uint32_t a = alpha ? v.a : 255u;
    out[i] = (a << 24) | (uint32_t{v.r} << 16) | (uint32_t{v.g} << 8) | v.b;
  }
  return out;
}

}  // namespace

Result<FittedImage> EncodeWebP(const Picture& p) {
  std::vector<uint32_t> argb = toARGB(p);
  return encodeARGB(argb, p.width, p.height);
}

Result<FittedImage> EncodeWebP(Picture&& p) {
  std::vector<uint32_t> argb = toARGB(p);
  const uint32_t width = p.width, height = p.height;
  p = Picture{};  // its pixels are in the words now
  return encodeARGB(argb, width, height);
}

}  // namespace veltra::render
