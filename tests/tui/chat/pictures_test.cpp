// Pasted pictures: format sniffing from headers, the limits and the fitting
// sizes, the resampler's spans and pixels (also while a picture is decoded
// row by row), the refusal of pictures too large to decode (checked against
// the peak resident size), and thumbnails.
#include <gtest/gtest.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <sys/resource.h>
#include <cstdio>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fmt/format.h"
#include "platform/base64.hpp"
#include "tui/chat/pictures/detail/pictures.hpp"

namespace veltra::chat {
namespace {

// ---- fixtures ----

rgbaImage solid(int64_t w, int64_t h, std::array<uint8_t, 4> px) {
  rgbaImage img{w, h, {}};
  for (int64_t i = 0; i < w * h; ++i) img.pix.insert(img.pix.end(), px.begin(), px.end());
  return img;
}

std::string pngOf(const rgbaImage& img) {
  auto png = encodePicture(img, "png", 0);
  EXPECT_TRUE(png.ok()) << png.error().Message();
  return png.ok() ? *png : std::string();
}

void put32le(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put32be(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG whose header declares w x h pixels and whose data is one tiny IDAT:
// a few hundred bytes that a decoder would have to expand enormously.
std::string declaredPNG(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&s](std::string_view type, std::string_view body) {
    put32be(s, static_cast<uint32_t>(body.size()));
    std::string typed(type);
    typed += body;
    s += typed;
    put32be(s, crc32(typed));
  };
  std::string ihdr;
  put32be(ihdr, w);
  put32be(ihdr, h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  chunk("IHDR", ihdr);
  chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  chunk("IEND", "");
  return s;
}

// A RIFF/WEBP file around the given chunks.
std::string webp(std::string_view chunks, int sizeAdjust = 0) {
  std::string s = "RIFF";
  put32le(s, static_cast<uint32_t>(4 + chunks.size() + sizeAdjust));
  s += "WEBP";
  s += chunks;
  return s;
}
std::string chunk(std::string_view name, std::string_view payload, bool filler = true) {
  std::string s(name);
  put32le(s, static_cast<uint32_t>(payload.size()));
  s += payload;
  if (filler && payload.size() % 2 == 1) s += '\0';
  return s;
}
std::string vp8x(uint32_t w, uint32_t h) {
  std::string p(4, '\0');
  for (uint32_t v : {w - 1, h - 1}) {
    for (int i = 0; i < 3; ++i) p += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return chunk("VP8X", p);
}
std::string vp8(uint16_t w, uint16_t h) {
  std::string p("\x00\x00\x00\x9d\x01\x2a", 6);
  p += static_cast<char>(w & 0xFF);
  p += static_cast<char>(w >> 8);
  p += static_cast<char>(h & 0xFF);
  p += static_cast<char>(h >> 8);
  p += "xx";
  return chunk("VP8 ", p);
}

// A PNG of any colour type, depth and interlacing, from raw rows.
void appendTo(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
void noFlush(png_structp) {}
std::string rawPNG(int w, int h, int colorType, int depth, bool interlaced,
                   const std::vector<std::string>& rows, const std::vector<png_color>& palette = {},
                   std::string_view trns = "") {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendTo, noFlush);
  png_set_IHDR(png, info, w, h, depth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (!trns.empty()) {
    png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(trns.data()),
                 static_cast<int>(trns.size()), nullptr);
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  std::vector<std::string> copies = rows;
  for (std::string& r : copies) pointers.push_back(reinterpret_cast<png_bytep>(r.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A CMYK JPEG (as Adobe writes them) from 8-bit CMYK rows.
std::string cmykJPEG(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> pix(static_cast<size_t>(w * h) * 4);
  for (uint8_t& b : pix) b = static_cast<uint8_t>(rng());
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_CMYK);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = pix.data() + static_cast<size_t>(c.next_scanline) * w * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

int64_t peakRSSBytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<int64_t>(u.ru_maxrss) * 1024;
}

// ---- recognising a picture ----

TEST(PictureShape, RecognisesFormatsAndReportsWhatIsWrong) {
  const std::string png = pngOf(solid(3, 2, {1, 2, 3, 255}));
  const std::string jpeg = *encodePicture(solid(5, 4, {9, 9, 9, 255}), "jpeg", 90);
  std::string vp8lOne("\x2f\x00\x00\x00\x00", 5);  // 1 x 1
  struct Case {
    const char* name;
    std::string bytes;
    std::string format;
    int64_t w, h;
    std::string err;
  };
  const Case cases[] = {
      {"png", png, "png", 3, 2, ""},
      {"jpeg", jpeg, "jpeg", 5, 4, ""},
      {"vp8x", webp(vp8x(20000, 100)), "webp", 20000, 100, ""},
      {"vp8l 1x1", webp(chunk("VP8L", vp8lOne)), "webp", 1, 1, ""},
      {"vp8 after an unknown odd chunk", webp(chunk("ICCP", "abc") + vp8(640, 480)), "webp", 640,
       480, ""},
      {"vp8 without signature skipped", webp(chunk("VP8 ", "0123456789") + vp8x(7, 8)), "webp", 7,
       8, ""},
      {"riff one byte short", webp(vp8x(10, 10), -1), "", 0, 0,
       "is invalid or incomplete: the RIFF size does not cover the file"},
      {"chunk past the file", webp(chunk("VP8X", "").substr(0, 4) + std::string("\xff\0\0\0", 4)),
       "", 0, 0, "is invalid or incomplete: a webp chunk runs past the file"},
      {"short vp8x", webp(chunk("VP8X", "123456789")), "", 0, 0,
       "is invalid or incomplete: the webp header is short"},
      {"vp8 zero width", webp(vp8(0, 5)), "", 0, 0,
       "is invalid or incomplete: the webp has no dimensions"},
      {"no image chunk", webp(chunk("EXIF", "ab")), "", 0, 0,
       "is invalid or incomplete: no webp image header"},
      {"last filler missing", webp(chunk("EXIF", "abc", false)), "", 0, 0,
       "is invalid or incomplete: no webp image header"},
      {"unknown", "GIF89a......", "", 0, 0, "is invalid or incomplete: image: unknown format"},
      {"over 20 MiB", std::string(kMaxPasteBytes + 1, '\0'), "", 0, 0,
       "is over the 20 MiB a paste may hold"},
  };
  for (const Case& c : cases) {
    auto r = pictureShape(c.bytes);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->format, c.format) << c.name;
      EXPECT_EQ(r->width, c.w) << c.name;
      EXPECT_EQ(r->height, c.h) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
    }
  }
  // A truncated PNG is refused through the library's own words.
  auto cut = pictureShape(std::string_view(png).substr(0, 20));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().Message().rfind("is invalid or incomplete: png: ", 0), 0u)
      << cut.error().Message();
}

// Every PNG layout decodes to straight 8-bit RGBA: grey made RGB, palettes
// and their transparency expanded, 16-bit samples reduced to their high
// byte, interlaced passes put together.
TEST(DecodePicture, EveryPNGLayoutGivesStraightRGBA) {
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}};
  struct Case {
    const char* name;
    std::string png;
    std::vector<uint8_t> want;  // 2 x 2 pixels
  } cases[] = {
      {"grey 8",
       rawPNG(2, 2, PNG_COLOR_TYPE_GRAY, 8, false, {std::string("\x00\x40", 2), "\x80\xff"}),
       {0, 0, 0, 255, 64, 64, 64, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
      {"grey 1",
       rawPNG(2, 2, PNG_COLOR_TYPE_GRAY, 1, false, {"\x80", "\x40"}),
       {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"palette with tRNS",
       rawPNG(2, 2, PNG_COLOR_TYPE_PALETTE, 8, false, {std::string("\x00\x01", 2), "\x01\x01"},
              palette, std::string("\x80", 1)),
       {255, 0, 0, 128, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}},
      {"rgba 16",
       rawPNG(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, false,
              {std::string("\x12\x34\x56\x78\x9a\xbc\xff\xff"
                           "\x00\x00\x00\x00\x00\x00\x00\x00",
                           16),
               std::string(16, '\xff')}),
       {0x12, 0x56, 0x9a, 0xff, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"grey alpha interlaced",
       rawPNG(2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true,
              {std::string("\x10\x20\x30\x40", 4), std::string("\x50\x60\x70\x80", 4)}),
       {16, 16, 16, 32, 48, 48, 48, 64, 80, 80, 80, 96, 112, 112, 112, 128}},
  };
  for (const Case& c : cases) {
    auto img = decodePicture(c.png);
    ASSERT_TRUE(img.ok()) << c.name << ": " << img.error().Message();
    EXPECT_EQ(img->width, 2) << c.name;
    EXPECT_EQ(img->height, 2) << c.name;
    EXPECT_EQ(img->pix, c.want) << c.name;
  }
  // A larger interlaced picture: every pixel where it belongs.
  std::vector<std::string> rows;
  for (int y = 0; y < 9; ++y) {
    std::string r;
    for (int x = 0; x < 11; ++x) r += {static_cast<char>(x * 20), static_cast<char>(y * 25), 7};
    rows.push_back(r);
  }
  auto img = decodePicture(rawPNG(11, 9, PNG_COLOR_TYPE_RGB, 8, true, rows));
  ASSERT_TRUE(img.ok());
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 11; ++x) {
      const uint8_t* p = img->pix.data() + (y * 11 + x) * 4;
      ASSERT_EQ(p[0], x * 20) << x << "," << y;
      ASSERT_EQ(p[1], y * 25) << x << "," << y;
      ASSERT_EQ(p[3], 255) << x << "," << y;
    }
  }
}

// ---- limits and fitting ----

TEST(FittedSize, TheAreaAndSideRulesGiveTheseExactSizes) {
  struct Case {
    int64_t w, h, fw, fh;
  } cases[] = {
      {20000, 10000, 8944, 4472},  // the area rule is the stricter
      {20000, 100, 16384, 82},     // the side rule: 0.8192
      {7000, 7000, 6324, 6324},    // 6325 squared is still too large
      {3000, 2000, 3000, 2000},    // within the limits
      {100000, 1, 16384, 1},       // never below one pixel
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittedSize(c.w, c.h), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
  }
}

TEST(AttachPicture, APictureWithinTheLimitsIsSentAsPasted) {
  const std::string png = pngOf(solid(30, 20, {10, 20, 30, 128}));
  auto a = attachPicture(png);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->MimeType, "image/png");
  EXPECT_EQ(a->Width, 30);
  EXPECT_EQ(a->Height, 20);
  EXPECT_EQ(a->Bytes, static_cast<int64_t>(png.size()));
  EXPECT_EQ(a->Data, Base64Encode(png));

  auto w = attachPicture(webp(vp8x(200, 100)));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->MimeType, "image/webp");
}

TEST(AttachPicture, AWebPOutsideTheLimitsCannotBeReencoded) {
  auto a = attachPicture(webp(vp8x(20000, 100)));
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Message(),
            "is 20000x100, and webp cannot be re-encoded here; convert it to png or jpeg");
}

TEST(AttachPicture, APNGTooLargeInBytesOnlyKeepsItsSizeAsJPEG) {
  // A smooth picture with fine noise: several MiB as PNG, far less as JPEG.
  rgbaImage img{3000, 2000, {}};
  img.pix.resize(3000 * 2000 * 4);
  std::mt19937 rng(7);
  for (int64_t y = 0; y < img.height; ++y) {
    for (int64_t x = 0; x < img.width; ++x) {
      uint8_t* p = img.pix.data() + (y * img.width + x) * 4;
      p[0] = static_cast<uint8_t>(x / 12 + rng() % 16);
      p[1] = static_cast<uint8_t>(y / 8 + rng() % 16);
      p[2] = static_cast<uint8_t>(rng() % 16);
      p[3] = 255;
    }
  }
  const std::string png = pngOf(img);
  ASSERT_GT(static_cast<int64_t>(png.size()), kMaxSentBytes);
  ASSERT_LT(static_cast<int64_t>(png.size()), kMaxPasteBytes);
  auto a = attachPicture(png);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->MimeType, "image/jpeg");
  EXPECT_EQ(a->Width, 3000);
  EXPECT_EQ(a->Height, 2000);
  EXPECT_LE(a->Bytes, kMaxSentBytes);
  // The first quality tried that fits: 90.
  EXPECT_EQ(a->Data, Base64Encode(*encodePicture(img, "jpeg", 90)));
}

TEST(AttachPicture, AWidePNGIsResampledToTheFittedSize) {
  const std::string png = pngOf(solid(20000, 4, {0, 128, 255, 255}));
  auto a = attachPicture(png);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->MimeType, "image/png");  // a PNG stays PNG when it fits
  EXPECT_EQ(a->Width, 16384);
  EXPECT_EQ(a->Height, 3);
  auto back = decodePicture(*Base64Decode(a->Data));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->pix[0], 0);
  EXPECT_EQ(back->pix[1], 128);
  EXPECT_EQ(back->pix[2], 255);
}

// Pictures of more pixels than this client decodes are refused from their
// header: no pixel memory is taken for them.
TEST(AttachPicture, HugeDeclaredSizesAreRefusedWithLittleMemory) {
  std::string jpeg = *encodePicture(solid(8, 8, {50, 60, 70, 255}), "jpeg", 90);
  // Rewrite the frame header's height and width to 65,500.
  const size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = static_cast<char>(65500 >> 8);
    jpeg[at + 1] = static_cast<char>(65500 & 0xFF);
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"png", declaredPNG(100000, 100000),
       "is invalid or incomplete: 100000x100000 pixels is more than this client decodes"},
      {"jpeg", jpeg,
       "is invalid or incomplete: 65500x65500 pixels is more than this client decodes"},
  };
  for (const Case& c : cases) {
    const int64_t before = peakRSSBytes();
    auto shape = pictureShape(c.bytes);
    ASSERT_TRUE(shape.ok()) << c.name << ": " << shape.error().Message();
    auto a = attachPicture(c.bytes);
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error().Message(), c.err) << c.name;
    EXPECT_LT(peakRSSBytes() - before, int64_t{64} << 20) << c.name;
  }
  // Just above the bound is refused, at it the header passes to decoding.
  auto over = decodePicture(declaredPNG(16384, 16385));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "16384x16385 pixels is more than this client decodes");
}

// ---- resampling ----

TEST(Resample, SpansCoverTheExactFractionOfEachSourcePixel) {
  const auto s = spans(3, 2);
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[0].size(), 2u);
  EXPECT_EQ(s[0][0].at, 0);
  EXPECT_DOUBLE_EQ(s[0][0].weight, 1);
  EXPECT_EQ(s[0][1].at, 1);
  EXPECT_DOUBLE_EQ(s[0][1].weight, 0.5);
  ASSERT_EQ(s[1].size(), 2u);
  EXPECT_EQ(s[1][0].at, 1);
  EXPECT_DOUBLE_EQ(s[1][0].weight, 0.5);
  EXPECT_EQ(s[1][1].at, 2);
  EXPECT_DOUBLE_EQ(s[1][1].weight, 1);
  // Every destination's weights sum to the source length it covers.
  for (auto [n, m] : {std::pair<int64_t, int64_t>{7, 3}, {3, 7}, {20000, 8944}, {1, 5}}) {
    const auto sp = spans(n, m);
    double total = 0;
    for (const auto& list : sp) {
      double one = 0;
      for (const span& x : list) {
        EXPECT_GT(x.weight, 0);
        EXPECT_LE(x.weight, 1);
        one += x.weight;
      }
      EXPECT_NEAR(one, static_cast<double>(n) / m, 1e-9);
      total += one;
    }
    EXPECT_NEAR(total, n, 1e-6);
  }
}

TEST(Resample, GivesTheAskedSizeAndAveragesInPremultipliedColour) {
  for (auto [w, h] : {std::pair<int64_t, int64_t>{2, 1}, {5, 3}, {1, 1}, {13, 2}}) {
    const rgbaImage out = resample(solid(3, 2, {200, 100, 50, 255}), w, h);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    ASSERT_EQ(out.pix.size(), static_cast<size_t>(w * h * 4));
    EXPECT_EQ(out.pix, solid(w, h, {200, 100, 50, 255}).pix) << w << "x" << h;
  }
  // Fully transparent stays fully transparent, every byte 0.
  const rgbaImage clear = resample(solid(4, 4, {255, 255, 255, 0}), 3, 3);
  EXPECT_EQ(clear.pix, std::vector<uint8_t>(3 * 3 * 4, 0));
  // Opaque red beside a transparent pixel: red at half alpha, not a darker
  // red (a straight average would give 127).
  rgbaImage pair{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  const rgbaImage one = resample(pair, 1, 1);
  EXPECT_EQ(one.pix, (std::vector<uint8_t>{255, 0, 0, 127}));
}

// Noise with every kind of alpha the resampler treats apart: runs of opaque
// pixels (converted several at a time), fully transparent ones and partial
// alpha, in a fixed order from the seed.
rgbaImage noise(int64_t w, int64_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  rgbaImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h) * 4)};
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    for (int k = 0; k < 3; ++k) img.pix[i + k] = static_cast<uint8_t>(rng());
    const uint32_t kind = rng() % 8;
    img.pix[i + 3] = kind < 5 ? 255 : kind == 5 ? 0 : static_cast<uint8_t>(rng());
  }
  return img;
}

// The resampling steps one destination pixel at a time, as plainly as they
// are stated: the sums of the row spans of the column-span sums of the
// 16-bit premultiplied source, in floats, then alpha and colour per pixel.
rgbaImage resampledByHand(const rgbaImage& img, int64_t w, int64_t h) {
  const auto cols = spans(img.width, w), rows = spans(img.height, h);
  const double area = static_cast<double>(img.width * img.height) / static_cast<double>(w * h);
  rgbaImage out{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h) * 4, 0)};
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (const span& r : rows[y]) {
        float sum[4] = {0, 0, 0, 0};
        for (const span& c : cols[x]) {
          const uint8_t* p = img.pix.data() + (r.at * img.width + c.at) * 4;
          const uint32_t a = p[3];
          for (int k = 0; k < 3; ++k) {
            sum[k] += static_cast<float>(p[k] * 0x101u * a / 0xFF) * static_cast<float>(c.weight);
          }
          sum[3] += static_cast<float>(a * 0x101u) * static_cast<float>(c.weight);
        }
        for (int k = 0; k < 4; ++k) acc[k] += sum[k] * static_cast<float>(r.weight);
      }
      const double alpha = acc[3] / area;
      if (alpha <= 0) continue;
      uint8_t* o = out.pix.data() + (y * w + x) * 4;
      for (int k = 0; k < 3; ++k) {
        o[k] = static_cast<uint8_t>(std::clamp(acc[k] / area * 65535 / alpha / 256, 0.0, 255.0));
      }
      o[3] = static_cast<uint8_t>(std::clamp(alpha / 256, 0.0, 255.0));
    }
  }
  return out;
}

// Shapes that take every path: widths that are no multiple of four, one to
// four source columns a destination column and many more, enlarging, a
// single row or column, a single pixel.
TEST(Resample, EveryPixelIsTheAreaAverageOfTheSpansAtAnyScale) {
  struct Case {
    int64_t sw, sh, w, h;
  } cases[] = {
      {37, 23, 17, 11}, {40, 40, 13, 7}, {101, 9, 100, 9}, {64, 64, 3, 2}, {90, 5, 1, 1},
      {7, 6, 30, 25},   {5, 5, 5, 5},    {1, 50, 1, 7},    {50, 1, 9, 1},  {13, 1, 1, 1},
      {1, 1, 3, 2},     {200, 3, 41, 2}, {23, 47, 22, 46}, {300, 2, 7, 1}, {9, 300, 2, 60},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const rgbaImage img = noise(c.sw, c.sh, seed++);
    const rgbaImage got = resample(img, c.w, c.h);
    ASSERT_EQ(got.pix.size(), static_cast<size_t>(c.w * c.h * 4));
    const rgbaImage want = resampledByHand(img, c.w, c.h);
    for (size_t i = 0; i < want.pix.size(); ++i) {
      ASSERT_EQ(got.pix[i], want.pix[i]) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h
                                         << ", pixel " << i / 4 << " channel " << i % 4;
    }
  }
}

// Resampling while decoding gives the very pixels of resampling the whole
// decoded picture, for every layout the decoders turn into rows, and fails
// as the whole decoding fails.
TEST(DecodeResampled, GivesTheResampledWholePictureForEveryLayout) {
  const rgbaImage rgba = noise(61, 37, 11);
  std::vector<std::string> rgbRows, greyRows, deepRows, paletteRows;
  for (int y = 0; y < 37; ++y) {
    std::string rgb, grey, deep, pal;
    for (int x = 0; x < 61; ++x) {
      const uint8_t* p = rgba.pix.data() + (y * 61 + x) * 4;
      rgb += {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2])};
      grey += static_cast<char>(p[1]);
      for (int k = 0; k < 4; ++k)
        deep += {static_cast<char>(p[k]), static_cast<char>(p[(k + 1) % 4])};
      pal += static_cast<char>(p[0] % 3);
    }
    rgbRows.push_back(rgb);
    greyRows.push_back(grey);
    deepRows.push_back(deep);
    paletteRows.push_back(pal);
  }
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 200, 0}, {10, 20, 30}};
  const std::string jpeg = *encodePicture(rgba, "jpeg", 80);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"rgba png", pngOf(rgba)},
      {"rgb png", rawPNG(61, 37, PNG_COLOR_TYPE_RGB, 8, false, rgbRows)},
      {"grey png", rawPNG(61, 37, PNG_COLOR_TYPE_GRAY, 8, false, greyRows)},
      {"16-bit rgba png", rawPNG(61, 37, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, deepRows)},
      {"palette png with tRNS", rawPNG(61, 37, PNG_COLOR_TYPE_PALETTE, 8, false, paletteRows,
                                       palette, std::string("\x00\x80", 2))},
      {"interlaced png", rawPNG(61, 37, PNG_COLOR_TYPE_RGB, 8, true, rgbRows)},
      {"jpeg", jpeg},
      {"grey jpeg",
       *encodePicture(*decodePicture(rawPNG(61, 37, PNG_COLOR_TYPE_GRAY, 8, false, greyRows)),
                      "jpeg", 90)},
      {"jpeg cut short", jpeg.substr(0, jpeg.size() * 2 / 3)},
      {"cmyk jpeg", cmykJPEG(61, 37, 3)},
  };
  for (const Case& c : cases) {
    auto whole = decodePicture(c.bytes);
    ASSERT_TRUE(whole.ok()) << c.name << ": " << whole.error().Message();
    for (auto [w, h] : {std::pair<int64_t, int64_t>{20, 13}, {61, 1}, {1, 37}, {122, 40}}) {
      auto streamed = decodeResampled(c.bytes, w, h);
      ASSERT_TRUE(streamed.ok()) << c.name << ": " << streamed.error().Message();
      EXPECT_EQ(streamed->width, w) << c.name;
      EXPECT_EQ(streamed->height, h) << c.name;
      EXPECT_EQ(streamed->pix, resample(*whole, w, h).pix) << c.name << " to " << w << "x" << h;
    }
  }

  // Errors are those of the whole decoding, the end of the file included:
  // a PNG whose rows are all there but whose end chunk is missing fails.
  const std::string png = pngOf(rgba);
  struct Bad {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"png without its end", png.substr(0, png.size() - 12)},
      {"png cut in its data", png.substr(0, png.size() / 2)},
      {"png with a bad header", png.substr(0, 20)},
      {"not a picture", "GIF89a and more"},
      {"too many pixels", declaredPNG(20000, 20000)},
  };
  for (const Bad& b : bad) {
    auto whole = decodePicture(b.bytes);
    ASSERT_FALSE(whole.ok()) << b.name;
    auto streamed = decodeResampled(b.bytes, 10, 10);
    ASSERT_FALSE(streamed.ok()) << b.name;
    EXPECT_EQ(streamed.error().Message(), whole.error().Message()) << b.name;
  }
}

// A picture resampled to fit is the PNG of the whole decoded picture
// resampled, byte for byte, whether it is opaque (written as its rows are
// resampled), has alpha from the start or only in its last row.
TEST(AttachPicture, AFittedPNGIsTheWholePictureResampled) {
  rgbaImage lateAlpha = noise(20003, 7, 9);
  for (size_t i = 3; i < lateAlpha.pix.size(); i += 4) lateAlpha.pix[i] = 255;
  lateAlpha.pix[lateAlpha.pix.size() - 1] = 0;
  rgbaImage opaque = lateAlpha;
  opaque.pix.back() = 255;
  struct Case {
    const char* name;
    rgbaImage img;
  } cases[] = {{"opaque", opaque}, {"alpha", noise(20003, 7, 5)}, {"alpha at the end", lateAlpha}};
  for (const Case& c : cases) {
    auto a = attachPicture(pngOf(c.img));
    ASSERT_TRUE(a.ok()) << c.name << ": " << a.error().Message();
    EXPECT_EQ(a->MimeType, "image/png") << c.name;
    const auto [w, h] = fittedSize(20003, 7);
    EXPECT_EQ(a->Width, w) << c.name;
    EXPECT_EQ(a->Height, h) << c.name;
    const rgbaImage want = resample(c.img, w, h);
    EXPECT_EQ(a->Data, Base64Encode(*encodePicture(want, "png", 0))) << c.name;
    auto back = decodePicture(*Base64Decode(a->Data));
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().Message();
    EXPECT_EQ(back->pix, want.pix) << c.name;
  }
  // Cut short after some rows were resampled and written: the decoder's
  // error, and nothing read after the picture has gone.
  const std::string png = pngOf(opaque);
  for (size_t keep : {png.size() / 2, png.size() - 12}) {
    const std::string cut = png.substr(0, keep);
    auto a = attachPicture(cut);
    ASSERT_FALSE(a.ok()) << keep;
    EXPECT_EQ(a.error().Message(),
              "is invalid or incomplete: " + decodePicture(cut).error().Message())
        << keep;
  }
}

// ---- thumbnails ----

TEST(Thumbnail, CellsFollowTheShape) {
  struct Case {
    int64_t w, h;
    int cols, rows;
  } cases[] = {
      {1000, 500, 12, 3},  {500, 1000, 4, 4}, {100, 1000, 1, 4},
      {1920, 1080, 12, 3}, {100, 100, 8, 4},  // 6 rows by the width rule: 4 rows of 8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnailCells(c.w, c.h), std::make_pair(c.cols, c.rows)) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, TransmitsOnePNGInPiecesUnderACyclingId) {
  daemon::ImageAttachment small;
  small.Data = Base64Encode(pngOf(solid(1000, 500, {1, 2, 3, 255})));
  EXPECT_FALSE(transmitThumbnail(false, false, small));

  auto t = transmitThumbnail(true, false, small);
  ASSERT_TRUE(t);
  EXPECT_GE(t->thumb.id, 16);
  EXPECT_LE(t->thumb.id, 255);
  EXPECT_EQ(t->thumb.cols, 12);
  EXPECT_EQ(t->thumb.rows, 3);
  // One piece: no m key.
  const std::string head = fmt::format("\x1b_Gf=100,q=2,i={},U=1,c=12,r=3,a=T;", t->thumb.id);
  EXPECT_EQ(t->transmit.rfind(head, 0), 0u);
  EXPECT_EQ(t->transmit.find("m="), std::string::npos);
  EXPECT_EQ(t->transmit.substr(t->transmit.size() - 2), "\x1b\\");
  // The shrunk PNG is at most 240 on its longer side.
  const std::string payload = t->transmit.substr(head.size(), t->transmit.size() - head.size() - 2);
  auto png = decodePicture(*Base64Decode(payload));
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png->width, 240);
  EXPECT_EQ(png->height, 120);

  // The next picture takes the next id.
  auto again = transmitThumbnail(true, false, small);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->thumb.id, (t->thumb.id - 16 + 1) % 240 + 16);

  // Noise compresses badly: many pieces of 4096, m=1 until the last m=0,
  // and for tmux each command wrapped with its ESC bytes doubled.
  rgbaImage noise{240, 240, std::vector<uint8_t>(240 * 240 * 4)};
  std::mt19937 rng(3);
  for (auto& b : noise.pix) b = static_cast<uint8_t>(rng());
  daemon::ImageAttachment big;
  big.Data = Base64Encode(pngOf(noise));
  auto w = transmitThumbnail(true, true, big);
  ASSERT_TRUE(w);
  std::vector<std::string> cmds;
  for (size_t at = 0; (at = w->transmit.find("\x1bPtmux;", at)) != std::string::npos;) {
    const size_t end = w->transmit.find("\x1b\x1b\\\x1b\\", at);
    ASSERT_NE(end, std::string::npos);
    cmds.push_back(w->transmit.substr(at, end + 5 - at));
    at = end + 5;
  }
  ASSERT_GT(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].rfind("\x1bPtmux;\x1b\x1b_Gf=100,q=2,i=", 0), 0u);
  EXPECT_NE(cmds[0].find(",a=T,m=1;"), std::string::npos);
  for (size_t i = 1; i + 1 < cmds.size(); ++i) {
    EXPECT_EQ(cmds[i].rfind("\x1bPtmux;\x1b\x1b_Gq=2,m=1;", 0), 0u) << i;
  }
  EXPECT_EQ(cmds.back().rfind("\x1bPtmux;\x1b\x1b_Gq=2,m=0", 0), 0u);

  // A WebP gets no thumbnail.
  daemon::ImageAttachment wp;
  wp.Data = Base64Encode(webp(vp8x(10, 10)));
  EXPECT_FALSE(transmitThumbnail(true, false, wp));
}

TEST(Thumbnail, PlaceholderRowsNameTheImageAndEachCell) {
  const auto rows = placeholderRows(thumbnail{17, 2, 2});
  ASSERT_EQ(rows.size(), 2u);
  // U+10EEEE, then the row's and the column's diacritics.
  EXPECT_EQ(rows[0],
            "\x1b[38;5;17m"
            "\U0010EEEE\u0305\u0305\U0010EEEE\u0305\u030D"
            "\x1b[39m");
  EXPECT_EQ(rows[1],
            "\x1b[38;5;17m"
            "\U0010EEEE\u030D\u0305\U0010EEEE\u030D\u030D"
            "\x1b[39m");
}

TEST(Thumbnail, GraphicsSupportFromTheTerminalAndTmux) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string client, passthrough;
    bool supported, wrapped;
    std::string hint;
  };
  const std::string advice =
      "image thumbnails need tmux's allow-passthrough: set -g allow-passthrough on";
  const Case cases[] = {
      {"plain", {{"TERM", "xterm-256color"}}, "", "", false, false, ""},
      {"kitty term", {{"TERM", "xterm-kitty"}}, "", "", true, false, ""},
      {"ghostty program",
       {{"TERM", "xterm"}, {"TERM_PROGRAM", "ghostty"}},
       "",
       "",
       true,
       false,
       ""},
      {"kitty window", {{"KITTY_WINDOW_ID", "3"}}, "", "", true, false, ""},
      {"empty kitty window", {{"KITTY_WINDOW_ID", ""}}, "", "", false, false, ""},
      {"tmux in kitty", {{"TMUX", "/tmp/t,1,0"}}, "xterm-kitty\n", " on\n", true, true, ""},
      {"tmux all", {{"TMUX", "x"}}, "xterm-ghostty", "all", true, true, ""},
      {"tmux without passthrough", {{"TMUX", "x"}}, "xterm-kitty", "off", false, false, advice},
      {"tmux elsewhere",
       {{"TMUX", "x"}, {"TERM", "xterm-kitty"}},
       "screen",
       "on",
       false,
       false,
       ""},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> ran;
    const graphics g = detectGraphics(
        [&c](std::string_view name) -> std::optional<std::string> {
          auto it = c.env.find(std::string(name));
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        },
        [&](const std::vector<std::string>& args) {
          ran.push_back(args);
          return args[0] == "display-message" ? c.client : c.passthrough;
        });
    EXPECT_EQ(g.supported, c.supported) << c.name;
    EXPECT_EQ(g.wrapped, c.wrapped) << c.name;
    EXPECT_EQ(g.hint, c.hint) << c.name;
    if (c.env.count("TMUX")) {
      ASSERT_FALSE(ran.empty()) << c.name;
      EXPECT_EQ(ran[0], (std::vector<std::string>{"display-message", "-p", "#{client_termname}"}));
    } else {
      EXPECT_TRUE(ran.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace veltra::chat
