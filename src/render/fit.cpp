#include "render/fit.hpp"

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "render/exif.hpp"
#include "render/png.hpp"

namespace veltra::render {

namespace {

Error decodeError(std::string_view why) { return Errorf("cannot decode the image: {}", why); }

uint64_t pictureBytes(uint64_t w, uint64_t h, int channels, int depth) {
  return w * h * static_cast<uint64_t>(channels) * static_cast<uint64_t>(depth / 8);
}

Error memoryError(uint64_t w, uint64_t h, uint64_t need, uint64_t limit) {
  return decodeError(fmt::format(
      "a {}x{} picture needs {} bytes, more than the {}-byte memory limit", w, h, need, limit));
}

// ---- PNG ----------------------------------------------------------------

struct PngRead {
  const unsigned char* data;
  size_t size;
  size_t pos;
  uint64_t limit;
  Picture* picture;
  std::string* exif;
  char message[256];
};

void pngReadData(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (r->size - r->pos < len) png_error(png, "the file ends early");
  std::memcpy(out, r->data + r->pos, len);
  r->pos += len;
}

void pngReadError(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", message);
  png_longjmp(png, 1);
}

void pngReadWarning(png_structp, png_const_charp) {}

// No local with a destructor lives across the setjmp: a longjmp out of
// libpng skips nothing. The pixel buffer belongs to the caller's Picture.
int decodePngInto(PngRead& r) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngReadError, pngReadWarning);
  if (png == nullptr) return -1;
  png_infop info = png_create_info_struct(png);
  png_bytep* volatile rows = nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, &r, pngReadData);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  int channels = (colorType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  if ((colorType & PNG_COLOR_MASK_ALPHA) || trns) ++channels;
  const int depth = bitDepth == 16 ? 16 : 8;
  const uint64_t need = pictureBytes(w, h, channels, depth);
  if (need > r.limit) {
    std::snprintf(r.message, sizeof r.message, "LIMIT");
    png_destroy_read_struct(&png, &info, nullptr);
    return -2;
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (depth == 16) png_set_swap(png);
#endif
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != channels ||
      png_get_rowbytes(png, info) != size_t{w} * channels * (depth / 8)) {
    png_error(png, "unexpected pixel layout");
  }
  Picture& p = *r.picture;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.depth = depth;
  const size_t stride = size_t{w} * channels * (depth / 8);
  unsigned char* base;
  if (depth == 16) {
    p.px16.resize(size_t{w} * h * channels);
    base = reinterpret_cast<unsigned char*>(p.px16.data());
  } else {
    p.px8.resize(size_t{w} * h * channels);
    base = p.px8.data();
  }
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (h == 0 ? 1 : h)));
  if (rows == nullptr) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = base + size_t{y} * stride;
  png_read_image(png, rows);
  std::free(rows);
  rows = nullptr;
  png_read_end(png, info);
#ifdef PNG_eXIf_SUPPORTED
  png_uint_32 exifLen = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifLen, &exif) != 0 && exif != nullptr) {
    r.exif->assign(reinterpret_cast<const char*>(exif), exifLen);
  }
#endif
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void jpegOutput(j_common_ptr) {}

struct JpegRead {
  const unsigned char* data;
  size_t size;
  uint64_t limit;
  Picture* picture;
  std::string* exif;
  uint64_t width, height;
  char message[JMSG_LENGTH_MAX + 64];
};

int decodeJpegInto(JpegRead& r) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegOutput;
  err.message[0] = 0;
  unsigned char* volatile cmyk = nullptr;
  if (setjmp(err.jump)) {
    std::free(cmyk);
    std::snprintf(r.message, sizeof r.message, "%s", err.message);
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg's working memory (a progressive file keeps every coefficient)
  // counts against the same bound as the pixels.
  cinfo.mem->max_memory_to_use = static_cast<long>(r.limit);
  jpeg_mem_src(&cinfo, r.data, static_cast<unsigned long>(r.size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool isCmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : isCmyk ? JCS_CMYK : JCS_RGB;
  r.width = cinfo.image_width;
  r.height = cinfo.image_height;
  const int channels = grey ? 1 : 3;
  if (pictureBytes(r.width, r.height, channels, 8) > r.limit) {
    jpeg_destroy_decompress(&cinfo);
    return -2;
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      r.exif->assign(reinterpret_cast<const char*>(m->data), m->data_length);
      break;
    }
  }
  jpeg_start_decompress(&cinfo);
  Picture& p = *r.picture;
  p.width = cinfo.output_width;
  p.height = cinfo.output_height;
  p.channels = channels;
  p.depth = 8;
  p.px8.resize(size_t{p.width} * p.height * channels);
  if (isCmyk) cmyk = static_cast<unsigned char*>(std::malloc(size_t{p.width} * 4));
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* row = p.px8.data() + size_t{cinfo.output_scanline} * p.width * channels;
    if (isCmyk) {
      JSAMPROW rowp = cmyk;  // NOLINT: read once per row
      jpeg_read_scanlines(&cinfo, &rowp, 1);
      // Adobe's CMYK JPEGs store inverted values: each channel times K.
      for (uint32_t x = 0; x < p.width; ++x) {
        const unsigned k = cmyk[x * 4 + 3];
        for (int c = 0; c < 3; ++c)
          row[x * 3 + c] = static_cast<unsigned char>(cmyk[x * 4 + c] * k / 255);
      }
    } else {
      JSAMPROW rowp = row;
      jpeg_read_scanlines(&cinfo, &rowp, 1);
    }
  }
  std::free(cmyk);
  cmyk = nullptr;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// ---- WebP ---------------------------------------------------------------

std::string_view vp8StatusName(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature (an animated WebP?)";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
    default:
      return "unknown error";
  }
}

Result<Picture> decodeWebp(std::string_view bytes, uint64_t limit, std::string& exif) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
  if (status != VP8_STATUS_OK) return decodeError(vp8StatusName(status));
  if (features.has_animation) return decodeError("animated WebP images are not supported");
  const int channels = features.has_alpha ? 4 : 3;
  const auto w = static_cast<uint64_t>(features.width), h = static_cast<uint64_t>(features.height);
  const uint64_t need = pictureBytes(w, h, channels, 8);
  if (need > limit) return memoryError(w, h, need, limit);
  Picture p;
  p.width = static_cast<uint32_t>(w);
  p.height = static_cast<uint32_t>(h);
  p.channels = channels;
  p.depth = 8;
  p.px8.resize(need);
  const int stride = static_cast<int>(w) * channels;
  const uint8_t* ok = channels == 4
                          ? WebPDecodeRGBAInto(data, bytes.size(), p.px8.data(), need, stride)
                          : WebPDecodeRGBInto(data, bytes.size(), p.px8.data(), need, stride);
  if (ok == nullptr) return decodeError("the WebP data is damaged");
  WebPData whole{data, bytes.size()};
  if (WebPDemuxer* demux = WebPDemux(&whole)) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
      exif.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
  }
  return p;
}

// ---- Recognition --------------------------------------------------------

enum class Sniffed { PNG, JPEG, WebP, Other, None };

Sniffed sniff(std::string_view b, std::string_view& otherName) {
  auto starts = [&](std::string_view sig) {
    return b.size() >= sig.size() && b.substr(0, sig.size()) == sig;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return Sniffed::PNG;
  if (starts("\xff\xd8\xff")) return Sniffed::JPEG;
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Sniffed::WebP;
  struct Known {
    std::string_view sig, name;
  };
  static constexpr Known kOthers[] = {{"GIF87a", "GIF"},
                                      {"GIF89a", "GIF"},
                                      {"BM", "BMP"},
                                      {std::string_view("II*\0", 4), "TIFF"},
                                      {std::string_view("MM\0*", 4), "TIFF"},
                                      {std::string_view("\0\0\1\0", 4), "ICO"},
                                      {"qoif", "QOI"},
                                      {"8BPS", "PSD"},
                                      {"#?RADIANCE", "HDR"},
                                      {"\x76\x2f\x31\x01", "OpenEXR"}};
  for (const Known& k : kOthers) {
    if (starts(k.sig)) {
      otherName = k.name;
      return Sniffed::Other;
    }
  }
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp" &&
      (b.substr(8, 4) == "avif" || b.substr(8, 4) == "avis")) {
    otherName = "AVIF";
    return Sniffed::Other;
  }
  return Sniffed::None;
}

// ---- Resampling ---------------------------------------------------------

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Taps {
  std::vector<uint32_t> first;  // per output: first source index
  std::vector<uint32_t> count;  // per output: number of taps
  std::vector<float> weights;   // per output: maxCount weights
  uint32_t maxCount = 0;
};

Taps makeTaps(uint32_t src, uint32_t dst) {
  Taps t;
  const double scale = double(src) / dst;
  const double filterScale = std::max(scale, 1.0);
  const double support = 3.0 * filterScale;
  t.maxCount = static_cast<uint32_t>(std::ceil(support) * 2 + 1);
  t.first.resize(dst);
  t.count.resize(dst);
  t.weights.assign(size_t{dst} * t.maxCount, 0.f);
  for (uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
    const int64_t hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(center + support)));
    double sum = 0;
    uint32_t n = 0;
    float* w = &t.weights[size_t{i} * t.maxCount];
    for (int64_t s = lo; s < hi && n < t.maxCount; ++s, ++n) {
      const double v = lanczos3((s + 0.5 - center) / filterScale);
      w[n] = static_cast<float>(v);
      sum += v;
    }
    if (sum != 0) {
      for (uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    }
    t.first[i] = static_cast<uint32_t>(lo);
    t.count[i] = n;
  }
  return t;
}

// One source row as floats in 0..1: C channels (alpha pictures: premultiplied
// RGBA, grey spread to three channels).
void readRow(const Picture& p, uint32_t y, bool premultiply, float* out) {
  const int ch = p.channels;
  const float maxv = p.depth == 16 ? 65535.f : 255.f;
  auto sample = [&](size_t i) -> float {
    return (p.depth == 16 ? float(p.px16[i]) : float(p.px8[i])) / maxv;
  };
  const size_t base = size_t{y} * p.width * ch;
  for (uint32_t x = 0; x < p.width; ++x) {
    const size_t i = base + size_t{x} * ch;
    if (!premultiply) {
      for (int c = 0; c < ch; ++c) out[size_t{x} * ch + c] = sample(i + c);
      continue;
    }
    float r, g, b, a;
    if (ch == 2) {
      r = g = b = sample(i);
      a = sample(i + 1);
    } else {
      r = sample(i);
      g = sample(i + 1);
      b = sample(i + 2);
      a = sample(i + 3);
    }
    float* o = out + size_t{x} * 4;
    o[0] = r * a;
    o[1] = g * a;
    o[2] = b * a;
    o[3] = a;
  }
}

void writePixel(Picture& p, size_t index, const float* v, bool premultiplied) {
  const int ch = p.channels;
  const float maxv = p.depth == 16 ? 65535.f : 255.f;
  auto put = [&](size_t i, float f) {
    f = std::clamp(f, 0.f, 1.f) * maxv + 0.5f;
    if (p.depth == 16) {
      p.px16[i] = static_cast<uint16_t>(f);
    } else {
      p.px8[i] = static_cast<uint8_t>(f);
    }
  };
  const size_t i = index * ch;
  if (!premultiplied) {
    for (int c = 0; c < ch; ++c) put(i + c, v[c]);
    return;
  }
  float r = std::clamp(v[0], 0.f, 1.f), g = std::clamp(v[1], 0.f, 1.f),
        b = std::clamp(v[2], 0.f, 1.f);
  const float a = std::clamp(v[3], 0.f, 1.f);
  if (a > 0) {
    r /= a;
    g /= a;
    b /= a;
  } else {
    r = g = b = 0;
  }
  if (ch == 2) {
    put(i, 0.2126f * std::min(r, 1.f) + 0.7152f * std::min(g, 1.f) + 0.0722f * std::min(b, 1.f));
    put(i + 1, a);
  } else {
    put(i, r);
    put(i + 1, g);
    put(i + 2, b);
    put(i + 3, a);
  }
}

}  // namespace

void FitSize(uint32_t w, uint32_t h, uint32_t edge, uint32_t& outW, uint32_t& outH) {
  const uint64_t m = std::max(w, h);
  if (m <= edge || m == 0) {
    outW = w;
    outH = h;
    return;
  }
  outW = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{w} * edge + m / 2) / m));
  outH = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{h} * edge + m / 2) / m));
}

Picture Resample(const Picture& src, uint32_t width, uint32_t height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.channels = src.channels;
  out.depth = src.depth;
  const size_t elements = size_t{width} * height * src.channels;
  if (src.depth == 16) {
    out.px16.resize(elements);
  } else {
    out.px8.resize(elements);
  }
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return out;
  const bool premultiply = src.HasAlpha();
  const int C = premultiply ? 4 : src.channels;
  const Taps tx = makeTaps(src.width, width), ty = makeTaps(src.height, height);

  // Rows filtered horizontally are kept in a ring just deep enough for the
  // vertical taps of one output row.
  const uint32_t ringSize = ty.maxCount + 1;
  std::vector<float> ring(size_t{ringSize} * width * C);
  std::vector<int64_t> ringRow(ringSize, -1);
  std::vector<float> srcRow(size_t{src.width} * C);
  auto filtered = [&](uint32_t y) -> const float* {
    const uint32_t slot = y % ringSize;
    float* dst = &ring[size_t{slot} * width * C];
    if (ringRow[slot] == y) return dst;
    readRow(src, y, premultiply, srcRow.data());
    for (uint32_t x = 0; x < width; ++x) {
      const float* w = &tx.weights[size_t{x} * tx.maxCount];
      float acc[4] = {0, 0, 0, 0};
      const float* s = &srcRow[size_t{tx.first[x]} * C];
      for (uint32_t k = 0; k < tx.count[x]; ++k, s += C) {
        for (int c = 0; c < C; ++c) acc[c] += w[k] * s[c];
      }
      for (int c = 0; c < C; ++c) dst[size_t{x} * C + c] = acc[c];
    }
    ringRow[slot] = y;
    return dst;
  };
  std::vector<float> acc(size_t{width} * C);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.f);
    const float* w = &ty.weights[size_t{y} * ty.maxCount];
    for (uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* row = filtered(ty.first[y] + k);
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * row[i];
    }
    for (uint32_t x = 0; x < width; ++x) {
      float v[4];
      for (int c = 0; c < C; ++c) v[c] = std::clamp(acc[size_t{x} * C + c], 0.f, 1.f);
      writePixel(out, size_t{y} * width + x, v, premultiply);
    }
  }
  return out;
}

Picture Orient(const Picture& p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const bool swap = orientation >= 5;
  Picture out;
  out.width = swap ? p.height : p.width;
  out.height = swap ? p.width : p.height;
  out.channels = p.channels;
  out.depth = p.depth;
  const uint32_t W = p.width, H = p.height;
  const size_t ch = static_cast<size_t>(p.channels);
  auto source = [&](uint32_t x, uint32_t y) -> size_t {
    uint32_t sx = x, sy = y;
    switch (orientation) {
      case 2:
        sx = W - 1 - x;
        break;
      case 3:
        sx = W - 1 - x;
        sy = H - 1 - y;
        break;
      case 4:
        sy = H - 1 - y;
        break;
      case 5:
        sx = y;
        sy = x;
        break;
      case 6:
        sx = y;
        sy = H - 1 - x;
        break;
      case 7:
        sx = W - 1 - y;
        sy = H - 1 - x;
        break;
      case 8:
        sx = W - 1 - y;
        sy = x;
        break;
      default:
        break;
    }
    return (size_t{sy} * W + sx) * ch;
  };
  if (p.depth == 16) {
    out.px16.resize(p.px16.size());
  } else {
    out.px8.resize(p.px8.size());
  }
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      const size_t s = source(x, y), d = (size_t{y} * out.width + x) * ch;
      if (p.depth == 16) {
        std::copy_n(&p.px16[s], ch, &out.px16[d]);
      } else {
        std::copy_n(&p.px8[s], ch, &out.px8[d]);
      }
    }
  }
  return out;
}

Result<DecodedImage> DecodeBounded(std::string_view bytes, uint32_t edge, uint64_t memoryLimit) {
  std::string_view otherName;
  const Sniffed kind = sniff(bytes, otherName);
  if (kind == Sniffed::None) return New("not a PNG, JPEG, or WebP image");
  if (kind == Sniffed::Other)
    return decodeError(fmt::format("the {} format is not supported", otherName));
  DecodedImage out{ImageFormat::PNG, {}};
  std::string exif;
  if (kind == Sniffed::PNG) {
    Picture picture;
    PngRead r{reinterpret_cast<const unsigned char*>(bytes.data()),
              bytes.size(),
              0,
              memoryLimit,
              &picture,
              &exif,
              {0}};
    const int rc = decodePngInto(r);
    if (rc == -2) {
      // The header was read; its size is in the file at offsets 16 and 20.
      uint32_t w = 0, h = 0;
      PngSize(std::string(bytes.substr(0, 24)), w, h);
      return decodeError(fmt::format("a {}x{} picture needs more than the {}-byte memory limit", w,
                                     h, memoryLimit));
    }
    if (rc != 0) return decodeError(r.message[0] != 0 ? r.message : "out of memory");
    out.picture = std::move(picture);
  } else if (kind == Sniffed::JPEG) {
    out.format = ImageFormat::JPEG;
    Picture picture;
    JpegRead r{reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size(),
               memoryLimit,
               &picture,
               &exif,
               0,
               0,
               {0}};
    const int rc = decodeJpegInto(r);
    if (rc == -2) {
      return decodeError(fmt::format("a {}x{} picture needs more than the {}-byte memory limit",
                                     r.width, r.height, memoryLimit));
    }
    if (rc != 0) return decodeError(r.message);
    out.picture = std::move(picture);
  } else {
    out.format = ImageFormat::WebP;
    VELTRA_ASSIGN_OR_RETURN(out.picture, decodeWebp(bytes, memoryLimit, exif));
  }
  if (!exif.empty()) out.picture = Orient(out.picture, ExifOrientation(exif));
  uint32_t w = 0, h = 0;
  FitSize(out.picture.width, out.picture.height, edge, w, h);
  if (w != out.picture.width || h != out.picture.height) out.picture = Resample(out.picture, w, h);
  return out;
}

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
  JpegError err;
};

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
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  // The conversion WebPEncode makes for sharp YUV, made here so that the
  // words can go before encoding.
  const int converted = WebPPictureSharpARGBToYUVA(&pic);
  pic.argb = nullptr;
  std::vector<uint32_t>().swap(argb);
  if (!converted || !WebPEncode(&config, &pic)) {
    const WebPEncodingError e = converted ? pic.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY;
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return Errorf("cannot encode WebP: {}", webpErrorName(e));
  }
  FittedImage out;
  out.bytes.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
  out.extension = "webp";
  out.width = width;
  out.height = height;
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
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

Result<FittedImage> FitImage(std::string_view bytes, uint32_t edge) {
  if (edge == 0) return New("the edge limit must be positive");
  VELTRA_ASSIGN_OR_RETURN(DecodedImage decoded, DecodeBounded(bytes, edge));
  FittedImage first;
  const Picture& p = decoded.picture;
  switch (decoded.format) {
    case ImageFormat::JPEG: {
      VELTRA_ASSIGN_OR_RETURN(first.bytes, encodeJpeg(p));
      first.extension = "jpg";
      break;
    }
    case ImageFormat::PNG: {
      VELTRA_ASSIGN_OR_RETURN(first.bytes, encodePngPicture(p));
      first.extension = "png";
      break;
    }
    case ImageFormat::WebP: {
      VELTRA_ASSIGN_OR_RETURN(first, EncodeWebP(p));
      break;
    }
  }
  first.width = p.width;
  first.height = p.height;
  if (first.bytes.size() <= kFitByteLimit) return first;

  const uint32_t w0 = p.width, h0 = p.height, m0 = std::max(w0, h0);
  uint32_t e = std::min(m0, kWebPEdgeLimit);
  if (decoded.format == ImageFormat::WebP) e = std::max<uint32_t>(1, 3 * e / 4);
  Picture current = std::move(decoded.picture);
  while (true) {
    uint32_t w = w0, h = h0;
    if (m0 > e) FitSize(w0, h0, e, w, h);
    if (w != current.width || h != current.height) current = Resample(current, w, h);
    VELTRA_ASSIGN_OR_RETURN(FittedImage webp, EncodeWebP(current));
    if (webp.bytes.size() <= kFitByteLimit) return webp;
    if (e == 1) return Errorf("cannot fit the image within {} bytes", kFitByteLimit);
    e = 3 * e / 4;
    if (e == 0) e = 1;
  }
}

}  // namespace veltra::render
