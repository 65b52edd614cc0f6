/*
 * Encodes rows of raw pixels as a PNG held in a string, and reads the size back from a finished
 * PNG's header. libpng works through callbacks here: its output is appended to the string that the
 * Sink points to, and an error leaves its text in the same Sink before jumping back into encode.
 * EncodePNG then turns that text into the error it returns, and any partial output is dropped.
 */
#include "render/png.hpp"

#include <png.h>

#include <cstring>

namespace veltra::render {

namespace {

struct Sink {
  std::string* out;
  // Fixed storage: a longer message is cut to 255 bytes and a terminating zero.
  char message[256];
};

void writeData(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->append(reinterpret_cast<const char*>(data), len);
}

void flushData(png_structp) {}

void onError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  // libpng requires that an error handler does not return. The jump lands in the setjmp branch of
  // encode, which frees both structs and returns false.
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Holds nothing with a destructor between setjmp and the last libpng call,
// so a longjmp out of libpng skips no cleanup.
bool encode(const PngSettings& s, const uint8_t* pixels, size_t stride, Sink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
  if (png == nullptr) {
    std::snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, writeData, flushData);
  if (s.level >= 0) png_set_compression_level(png, s.level);
  if (s.adaptive) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Must follow png_write_info: png_set_swap looks at the bit depth that writing the header
  // records.
  if (s.bitDepth == 16) png_set_swap(png);  // host order to PNG's big-endian
#endif
  for (uint32_t y = 0; y < s.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> EncodePNG(const PngSettings& settings, const uint8_t* pixels, size_t stride) {
  std::string out;
  Sink sink{&out, {0}};
  if (!encode(settings, pixels, stride, sink)) return New(sink.message);
  return out;
}

void PngSize(const std::string& png, uint32_t& width, uint32_t& height) {
  width = height = 0;
  // The height's last byte is at offset 23, so 24 bytes are enough for both reads.
  if (png.size() < 24) return;
  auto be = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    // Bytes 00 00 03 20 give 800.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  };
  width = be(16);
  height = be(20);
}

}  // namespace veltra::render
