// PNG and JPEG through libpng and libjpeg-turbo: the header alone, full
// decoding to straight 8-bit RGBA, and encoding. Both libraries report
// errors by longjmp; every function that arms setjmp keeps only trivially
// destructible locals between the jump and its return, and the objects that
// own memory live in the caller.
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <cstdio>

#include <csetjmp>
#include <cstring>

#include "fmt/format.h"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {
namespace {

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool isPNG(std::string_view b) {
  return b.size() >= 8 && std::memcmp(b.data(), kPNGSignature, 8) == 0;
}
bool isJPEG(std::string_view b) {
  return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
         static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

// ---- libpng ----
struct pngReader {
  std::string_view bytes;
  size_t at = 0;
  jmp_buf jump;
  char message[200] = {};
};

void pngError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<pngReader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "png: %s", msg);
  std::longjmp(r->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<pngReader*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->at < n) png_error(png, "unexpected end of file");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

// Reads the header and, when pixels is not null, the picture: whole into
// pixels (resized there once the size is known and checked), or, with a
// sink, row by row through pixels as a one-row buffer. tooLarge is set when
// the size is refused.
bool pngDecode(pngReader& r, pictureInfo& info, std::vector<uint8_t>* pixels,
               std::vector<png_bytep>* rows, rowSink* sink, bool& tooLarge) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngError, pngWarning);
  if (png == nullptr) {
    std::snprintf(r.message, sizeof r.message, "png: out of memory");
    return false;
  }
  png_infop pi = png_create_info_struct(png);
  if (pi == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(r.message, sizeof r.message, "png: out of memory");
    return false;
  }
  if (setjmp(r.jump)) {
    png_destroy_read_struct(&png, &pi, nullptr);
    return false;
  }
  png_set_read_fn(png, &r, pngRead);
  // The limits we apply ourselves; libpng's own default width cap would
  // refuse sizes our header reading must still report.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, pi);
  info.format = "png";
  info.width = png_get_image_width(png, pi);
  info.height = png_get_image_height(png, pi);
  if (pixels == nullptr) {
    png_destroy_read_struct(&png, &pi, nullptr);
    return true;
  }
  if (info.width == 0 || info.height == 0 || info.width * info.height > kMaxDecodedPixels) {
    tooLarge = true;
    png_destroy_read_struct(&png, &pi, nullptr);
    return false;
  }
  // Everything to 8-bit RGBA: palettes and low depths expanded, 16-bit
  // samples reduced to their high byte, grey made RGB, tRNS made alpha and
  // an opaque filler where there is no alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, pi);
  if (png_get_rowbytes(png, pi) != static_cast<size_t>(info.width) * 4) {
    png_error(png, "unexpected row layout");
  }
  if (sink != nullptr && passes == 1) {
    pixels->resize(static_cast<size_t>(info.width) * 4);
    sink->begin(info.width, info.height);
    for (int64_t y = 0; y < info.height; ++y) {
      png_read_row(png, pixels->data(), nullptr);
      sink->row(pixels->data());
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &pi, nullptr);
    return true;
  }
  pixels->resize(static_cast<size_t>(info.width * info.height) * 4);
  rows->resize(static_cast<size_t>(info.height));
  for (int64_t y = 0; y < info.height; ++y) {
    (*rows)[y] = pixels->data() + static_cast<size_t>(y * info.width) * 4;
  }
  for (int p = 0; p < passes; ++p) {
    png_read_rows(png, rows->data(), nullptr, static_cast<png_uint_32>(info.height));
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &pi, nullptr);
  if (sink != nullptr) {
    sink->begin(info.width, info.height);
    for (png_bytep row : *rows) sink->row(row);
  }
  return true;
}

struct pngWriter {
  std::string* out;
  jmp_buf jump;
  char message[200] = {};
};
void pngWriteError(png_structp png, png_const_charp msg) {
  auto* w = static_cast<pngWriter*>(png_get_error_ptr(png));
  std::snprintf(w->message, sizeof w->message, "png: %s", msg);
  std::longjmp(w->jump, 1);
}
void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<pngWriter*>(png_get_io_ptr(png));
  w->out->append(reinterpret_cast<const char*>(data), n);
}
void pngFlush(png_structp) {}

bool opaque(const rgbaImage& img) {
  for (size_t i = 3; i < img.pix.size(); i += 4) {
    if (img.pix[i] != 0xFF) return false;
  }
  return true;
}

// Writes width x height straight RGBA pixels, as RGB when rgb is set. With
// rowReady, row y is written only once rowReady(y) says it is there; false
// gives the encoding up.
bool pngEncode(pngWriter& w, const uint8_t* pix, int64_t width, int64_t height, bool rgb,
               const std::function<bool(int64_t)>* rowReady) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, pngWriteError, pngWarning);
  if (png == nullptr) {
    std::snprintf(w.message, sizeof w.message, "png: out of memory");
    return false;
  }
  png_infop pi = png_create_info_struct(png);
  if (pi == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(w.message, sizeof w.message, "png: out of memory");
    return false;
  }
  if (setjmp(w.jump)) {
    png_destroy_write_struct(&png, &pi);
    return false;
  }
  png_set_write_fn(png, &w, pngWrite, pngFlush);
  png_set_IHDR(png, pi, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, pi);
  // An opaque picture is written as RGB: the filler byte of each pixel is
  // dropped on the way out.
  if (rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int64_t y = 0; y < height; ++y) {
    if (rowReady != nullptr && !(*rowReady)(y)) {
      std::snprintf(w.message, sizeof w.message, "png: given up");
      png_destroy_write_struct(&png, &pi);
      return false;
    }
    png_write_row(png, pix + static_cast<size_t>(y * width) * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &pi);
  return true;
}

// ---- libjpeg ----
struct jpegFailure {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 8] = {};
};
void jpegError(j_common_ptr c) {
  auto* f = reinterpret_cast<jpegFailure*>(c->err);
  char buf[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, buf);
  std::snprintf(f->message, sizeof f->message, "jpeg: %s", buf);
  std::longjmp(f->jump, 1);
}
void jpegQuiet(j_common_ptr, int) {}
// The error manager of one libjpeg run: errors jump back to f.jump, warnings
// are dropped.
jpeg_error_mgr* failureManager(jpegFailure& f) {
  jpeg_std_error(&f.mgr);
  f.mgr.error_exit = jpegError;
  f.mgr.emit_message = jpegQuiet;
  return &f.mgr;
}

// Adobe's CMYK, stored inverted, to RGB with an opaque alpha.
void cmykToRGBA(uint8_t* p, size_t bytes) {
  for (uint8_t* end = p + bytes; p < end; p += 4) {
    const unsigned k = p[3];
    p[0] = static_cast<uint8_t>(p[0] * k / 255);
    p[1] = static_cast<uint8_t>(p[1] * k / 255);
    p[2] = static_cast<uint8_t>(p[2] * k / 255);
    p[3] = 0xFF;
  }
}

// As pngDecode: the header, and when pixels is not null the picture, whole
// or through a one-row buffer to the sink.
bool jpegDecode(jpegFailure& f, std::string_view bytes, pictureInfo& info,
                std::vector<uint8_t>* pixels, rowSink* sink, bool& tooLarge) {
  jpeg_decompress_struct d;
  d.err = failureManager(f);
  if (setjmp(f.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  info.format = "jpeg";
  info.width = d.image_width;
  info.height = d.image_height;
  if (pixels == nullptr) {
    jpeg_destroy_decompress(&d);
    return true;
  }
  if (info.width == 0 || info.height == 0 || info.width * info.height > kMaxDecodedPixels) {
    tooLarge = true;
    jpeg_destroy_decompress(&d);
    return false;
  }
  // CMYK pictures (as Adobe writes them, inverted) are read as CMYK and
  // converted here; everything else the library gives as RGBA.
  const bool cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  d.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  if (sink != nullptr) {
    const size_t rowBytes = static_cast<size_t>(info.width) * 4;
    pixels->resize(rowBytes);
    sink->begin(info.width, info.height);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = pixels->data();
      jpeg_read_scanlines(&d, &row, 1);
      if (cmyk) cmykToRGBA(row, rowBytes);
      sink->row(row);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
  }
  pixels->resize(static_cast<size_t>(info.width * info.height) * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels->data() + static_cast<size_t>(d.output_scanline) * info.width * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  if (cmyk) cmykToRGBA(pixels->data(), pixels->size());
  return true;
}

bool jpegEncode(jpegFailure& f, const rgbaImage& img, int quality, unsigned char** buf,
                unsigned long* size) {
  jpeg_compress_struct c;
  c.err = failureManager(f);
  if (setjmp(f.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, size);
  c.image_width = static_cast<JDIMENSION>(img.width);
  c.image_height = static_cast<JDIMENSION>(img.height);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;  // alpha is dropped
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    auto* row = const_cast<JSAMPROW>(img.pix.data() + static_cast<size_t>(c.next_scanline) *
                                                          static_cast<size_t>(img.width) * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

Error tooManyPixels(const pictureInfo& info) {
  return Errorf("{}x{} pixels is more than this client decodes", info.width, info.height);
}

// Decodes into pixels, whole or row by row to the sink.
Error decodeInto(std::string_view bytes, pictureInfo& info, std::vector<uint8_t>& pixels,
                 rowSink* sink) {
  bool tooLarge = false;
  if (isPNG(bytes)) {
    pngReader r;
    r.bytes = bytes;
    std::vector<png_bytep> rows;
    if (!pngDecode(r, info, &pixels, &rows, sink, tooLarge)) {
      if (tooLarge) return tooManyPixels(info);
      return New(r.message);
    }
  } else if (isJPEG(bytes)) {
    jpegFailure f;
    if (!jpegDecode(f, bytes, info, &pixels, sink, tooLarge)) {
      if (tooLarge) return tooManyPixels(info);
      return New(f.message);
    }
  } else {
    return New("image: unknown format");
  }
  return {};
}

}  // namespace

Result<pictureInfo> readHeader(std::string_view bytes) {
  pictureInfo info;
  bool tooLarge = false;
  if (isPNG(bytes)) {
    pngReader r;
    r.bytes = bytes;
    if (!pngDecode(r, info, nullptr, nullptr, nullptr, tooLarge)) return New(r.message);
    return info;
  }
  if (isJPEG(bytes)) {
    jpegFailure f;
    if (!jpegDecode(f, bytes, info, nullptr, nullptr, tooLarge)) return New(f.message);
    return info;
  }
  return New("image: unknown format");
}

Result<rgbaImage> decodePicture(std::string_view bytes) {
  rgbaImage img;
  pictureInfo info;
  if (Error err = decodeInto(bytes, info, img.pix, nullptr)) return err;
  img.width = info.width;
  img.height = info.height;
  return img;
}

Error decodeRows(std::string_view bytes, rowSink& sink) {
  pictureInfo info;
  std::vector<uint8_t> buffer;
  return decodeInto(bytes, info, buffer, &sink);
}

Result<std::string> encodeOpaquePNG(const uint8_t* pix, int64_t width, int64_t height,
                                    const std::function<bool(int64_t)>& rowReady) {
  std::string out;
  pngWriter w;
  w.out = &out;
  if (!pngEncode(w, pix, width, height, true, &rowReady)) {
    return Wrap(New(w.message), "could not be encoded");
  }
  return out;
}

Result<std::string> encodePicture(const rgbaImage& image, std::string_view format, int quality) {
  std::string out;
  if (format == "png") {
    pngWriter w;
    w.out = &out;
    if (!pngEncode(w, image.pix.data(), image.width, image.height, opaque(image), nullptr)) {
      return Wrap(New(w.message), "could not be encoded");
    }
    return out;
  }
  jpegFailure f;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = jpegEncode(f, image, quality, &buf, &size);
  if (ok) out.assign(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  if (!ok) return Wrap(New(f.message), "could not be encoded");
  return out;
}

}  // namespace veltra::chat
