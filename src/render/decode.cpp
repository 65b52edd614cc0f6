// Decoding PNG, JPEG and WebP within a memory bound checked from the header
// before any pixel is decoded, the recognition of the formats that are not
// supported, and the EXIF orientation.
#include <fmt/format.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "render/detail/codecs.hpp"
#include "render/exif.hpp"
#include "render/fit.hpp"
#include "render/png.hpp"

namespace veltra::render {

namespace detail {

// The cast back to JpegError holds because cinfo->err points at mgr, the first member of that
// struct. libjpeg requires error_exit not to return, so control leaves through the jump buffer,
// which must already have been set by setjmp in a frame that is still running.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // The message is formatted before the jump, since the setjmp branch copies it out before it
  // destroys cinfo.
  longjmp(err->jump, 1);
}

void jpegOutput(j_common_ptr) {}

}  // namespace detail

namespace {

using detail::JpegError;
using detail::jpegErrorExit;
using detail::jpegOutput;

// Gives decoding failures one common prefix; the reply for bytes of no known format is built
// without it.
Error decodeError(std::string_view why) { return Errorf("cannot decode the image: {}", why); }

// Size of the decoded pixels, not of the file. It is computed in 64 bits, so a 4000x3000 picture
// with 4 channels of 16 bits gives 4000 * 3000 * 4 * 2 = 96000000 bytes. The depth must be 8 or
// 16, because depth / 8 would make smaller depths count as zero.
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
  // Offset of the next unread byte; it never passes size, so size - pos cannot wrap.
  size_t pos;
  uint64_t limit;
  Picture* picture;
  std::string* exif;
  // Stays empty when decoding fails without the error callback having run, which the caller
  // reports as out of memory.
  char message[256];
};

// Feeds libpng from the byte range in PngRead. The length is compared with what remains rather
// than added to pos, so a huge len cannot overflow. png_error does not return, so a short file
// never reaches the memcpy.
void pngReadData(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (r->size - r->pos < len) png_error(png, "the file ends early");
  std::memcpy(out, r->data + r->pos, len);
  r->pos += len;
}

// libpng needs its error handler not to return. The text is copied into PngRead, cut to fit the
// buffer, because it has to outlive the png struct that the setjmp branch destroys.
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
  // Volatile because it changes between setjmp and a possible longjmp; an ordinary local would
  // have an indeterminate value in the cleanup branch.
  png_bytep* volatile rows = nullptr;
  // The null test comes first, so no jump buffer is set up on a failed info struct. Later libpng
  // errors come back here, where the row table and both structs are released.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_read_fn(png, &r, pngReadData);
  // Lifts libpng's own cap on each side, so that the memory bound below decides which pictures are
  // too large.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Predicts the layout after the transformations below, so the bound can be checked before any
  // pixel memory is taken. Palette types carry the colour bit and count as 3 channels, and a tRNS
  // chunk adds one for alpha: a 2-bit palette file with tRNS becomes 4 channels of 8 bits, a
  // 16-bit grey file stays 1 channel of 16.
  int channels = (colorType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  if ((colorType & PNG_COLOR_MASK_ALPHA) || trns) ++channels;
  const int depth = bitDepth == 16 ? 16 : 8;
  const uint64_t need = pictureBytes(w, h, channels, depth);
  if (need > r.limit) {
    // The caller recognises this case by the return value -2 and builds its own message, so this
    // text is not shown.
    std::snprintf(r.message, sizeof r.message, "LIMIT");
    png_destroy_read_struct(&png, &info, nullptr);
    return -2;
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // PNG stores 16-bit samples with the high byte first, while px16 holds them as native words.
  if (depth == 16) png_set_swap(png);
#endif
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The buffer is sized from the predicted layout, so libpng's real row size must match it
  // exactly; otherwise the rows would overlap or run past the end.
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
  // An extra slot for zero height keeps malloc(0), which may return null, from looking like a lack
  // of memory.
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (h == 0 ? 1 : h)));
  if (rows == nullptr) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = base + size_t{y} * stride;
  png_read_image(png, rows);
  std::free(rows);
  // Cleared at once, because an error in png_read_end jumps back to the cleanup branch, which
  // would free the table a second time.
  rows = nullptr;
  png_read_end(png, info);
#ifdef PNG_eXIf_SUPPORTED
  png_uint_32 exifLen = 0;
  png_bytep exif = nullptr;
  // Asked for after png_read_end, since the eXIf chunk may follow the pixel data. The bytes belong
  // to info, so they are copied before it is destroyed.
  if (png_get_eXIf_1(png, info, &exifLen, &exif) != 0 && exif != nullptr) {
    r.exif->assign(reinterpret_cast<const char*>(exif), exifLen);
  }
#endif
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegRead {
  const unsigned char* data;
  size_t size;
  uint64_t limit;
  Picture* picture;
  std::string* exif;
  // Filled from the header before the limit check, so that the caller can name the size of a
  // refused picture.
  uint64_t width, height;
  char message[JMSG_LENGTH_MAX + 64];
};

// Returns 0 on success, -1 with a message when libjpeg fails and -2 when the pixels would exceed
// the limit, the same codes as decodePngInto.
int decodeJpegInto(JpegRead& r) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.output_message = jpegOutput;
  err.message[0] = 0;
  // Holds one row of CMYK samples and stays null for other pictures; volatile for the same reason
  // as the PNG row table.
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
  // libjpeg discards APP1 markers unless asked to keep them, so this must come before the header
  // is read.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool isCmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but not into RGB, so both four-ink forms are taken as CMYK and
  // converted by hand below. That is why channels is 3 for them.
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : isCmyk ? JCS_CMYK : JCS_RGB;
  r.width = cinfo.image_width;
  r.height = cinfo.image_height;
  const int channels = grey ? 1 : 3;
  if (pictureBytes(r.width, r.height, channels, 8) > r.limit) {
    jpeg_destroy_decompress(&cinfo);
    return -2;
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    // APP1 is also used for other metadata such as XMP, hence the signature test, with the length
    // checked first. The saved bytes keep their six-byte prefix, and the first match wins.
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
        // With inverted samples 255 means no ink, so K scales the colour: C = 200 and K = 128 give
        // a red of 200 * 128 / 255 = 100, and K = 0 gives black.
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
  // An error in jpeg_finish_decompress would return to the cleanup branch, so the freed pointer
  // must not remain.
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
  // Reads only the header, so animation and excessive size are refused before the pixel buffer
  // exists.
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
  // Decodes straight into the picture's buffer; the channel count chosen from has_alpha must match
  // the function called, as the stride depends on it.
  const uint8_t* ok = channels == 4
                          ? WebPDecodeRGBAInto(data, bytes.size(), p.px8.data(), need, stride)
                          : WebPDecodeRGBInto(data, bytes.size(), p.px8.data(), need, stride);
  if (ok == nullptr) return decodeError("the WebP data is damaged");
  WebPData whole{data, bytes.size()};
  // EXIF is optional here: if the container cannot be demuxed or has no such chunk, exif stays
  // empty and the picture is still returned.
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

// Judges by leading bytes alone. otherName is set only when the result is Other, and it points at
// literals, so it stays valid after the call.
Sniffed sniff(std::string_view b, std::string_view& otherName) {
  auto starts = [&](std::string_view sig) {
    return b.size() >= sig.size() && b.substr(0, sig.size()) == sig;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return Sniffed::PNG;
  if (starts("\xff\xd8\xff")) return Sniffed::JPEG;
  // Bytes 4 to 7 hold the RIFF length and are skipped; RIFF alone would also match WAV and AVI
  // files.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return Sniffed::WebP;
  struct Known {
    std::string_view sig, name;
  };
  // Signatures containing a zero byte are given an explicit length, because a plain literal would
  // end at the first zero.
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
  // An ISO media file begins with a four-byte box size, so the type sits at offset 4 and the major
  // brand at offset 8.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp" &&
      (b.substr(8, 4) == "avif" || b.substr(8, 4) == "avis")) {
    otherName = "AVIF";
    return Sniffed::Other;
  }
  return Sniffed::None;
}
}  // namespace

Picture Orient(const Picture& p, int orientation) {
  // Orientation 1 means upright, and values outside 1 to 8 are treated the same way.
  if (orientation < 2 || orientation > 8) return p;
  // Values 5 to 8 involve a quarter turn or a transposition, so the sides change places.
  const bool swap = orientation >= 5;
  Picture out;
  out.width = swap ? p.height : p.width;
  out.height = swap ? p.width : p.height;
  out.channels = p.channels;
  out.depth = p.depth;
  const uint32_t W = p.width, H = p.height;
  const size_t ch = static_cast<size_t>(p.channels);
  // Maps an output pixel back to the index of its first sample in the source. For orientation 6
  // and a 3x2 RGB source the output is 2x3, and its pixel (0, 0) comes from sx = 0, sy = 2 - 1 - 0
  // = 1, the bottom left corner: index (1 * 3 + 0) * 3 = 3 * 3 = 9. This is a clockwise quarter
  // turn.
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

// Chooses a decoder from the leading bytes, then turns the picture upright and fits it to edge.
// The limit is applied inside each decoder, and out.format records the source format even after
// the pixels have been resampled.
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
    // An empty message means that a libpng struct could not be created.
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
  // Turning comes before fitting, so that FitSize sees the width and height as they will be
  // displayed.
  if (!exif.empty()) out.picture = Orient(out.picture, ExifOrientation(exif));
  uint32_t w = 0, h = 0;
  FitSize(out.picture.width, out.picture.height, edge, w, h);
  // A picture that already has the fitted size keeps its decoded pixels untouched.
  if (w != out.picture.width || h != out.picture.height) out.picture = Resample(out.picture, w, h);
  return out;
}

}  // namespace veltra::render
