/*
 * Checks image fitting end to end by building pictures in memory, encoding them with small
 * helpers, and passing the bytes to the functions under test. The helpers make JPEG, PNG, EXIF and
 * WebP data, so the expected sizes, samples and errors follow from numbers in each test. Some
 * inputs are damaged or have their headers patched, to show that a decode ends in an error
 * message. Results are often decoded again, so a test looks at real pixels and not just at the
 * reported size. Flat, two-tone or noisy pictures replace the gradient where a test depends on the
 * content.
 */
#include "render/fit.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>

#include "render/exif.hpp"
#include "render/png.hpp"

namespace veltra::render {
namespace {

// Fills each sample from its position, so a shifted row or swapped channel changes the values.
// Sample (1,1) of channel 2 is 7 + 3 + 100 = 110; larger sums wrap at 256. With four channels the
// alpha varies too, starting at 150 for pixel (0,0), so such a picture is not opaque unless the
// test overwrites it.
Picture gradient(uint32_t w, uint32_t h, int channels) {
  Picture p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.depth = 8;
  // Widening w first makes the whole product size_t; two uint32_t factors would be multiplied in
  // 32 bits.
  p.px8.resize(size_t{w} * h * channels);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        p.px8[(size_t{y} * w + x) * channels + c] =
            static_cast<uint8_t>((x * 7 + y * 3 + c * 50) & 0xFF);
      }
    }
  }
  return p;
}

// Takes 8-bit RGB only: three components and a stride of width * 3 are fixed below, whatever
// p.channels says.
std::string jpegOf(const Picture& p) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and may replace it as it
  // grows; the caller has to free it.
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space and overwrite the quality tables, so this goes after the
  // colour space and before jpeg_set_quality.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 80, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the next
  // row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&p.px8[size_t{cinfo.next_scanline} * p.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Finishing flushes the last bytes and stores the final mem and size, so the copy must come
  // after it. Destroying the compressor does not release mem, hence the separate free.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(mem), size);
  std::free(mem);
  return out;
}

// Encodes 8-bit pictures: the data comes from px8 and the stride counts one byte per sample.
std::string pngOf(const Picture& p) {
  PngSettings s;
  s.width = p.width;
  s.height = p.height;
  s.bitDepth = p.depth;
  // PNG colour types: 0 grey, 4 grey with alpha, 2 RGB, 6 RGBA.
  s.colorType = p.channels == 1 ? 0 : p.channels == 2 ? 4 : p.channels == 3 ? 2 : 6;
  Result<std::string> r = EncodePNG(s, p.px8.data(), size_t{p.width} * p.channels);
  EXPECT_TRUE(r.ok());
  // EXPECT_TRUE records a failure but does not return, so a failed result must still not be
  // dereferenced here.
  return r.ok() ? *r : "";
}

// A TIFF block holding only the orientation tag.
std::string tiffOrientation(int orientation, bool little) {
  // The explicit length keeps the zero bytes, at which a plain literal would be cut. The header is
  // the byte order mark, the number 42 and the offset of the first IFD, 8, which is where the
  // entries start.
  std::string t = little ? std::string("II\x2a\x00\x08\x00\x00\x00", 8)
                         : std::string("MM\x00\x2a\x00\x00\x00\x08", 8);
  auto u16 = [&](uint16_t v) {
    if (little) {
      t += static_cast<char>(v & 0xFF);
      t += static_cast<char>(v >> 8);
    } else {
      t += static_cast<char>(v >> 8);
      t += static_cast<char>(v & 0xFF);
    }
  };
  u16(1);       // one entry
  u16(0x0112);  // orientation
  u16(3);       // SHORT
  u16(1);
  u16(0);  // count is 32-bit: high half
  // A SHORT fills the first two bytes of the four-byte value field in either byte order, so the
  // padding follows it.
  u16(static_cast<uint16_t>(orientation));
  u16(0);
  t += std::string(4, '\0');  // no next IFD
  return t;
}

// A JPEG with an EXIF APP1 segment right after its start marker.
std::string withExif(const std::string& jpeg, int orientation) {
  // The length 6 keeps both zero bytes that end the EXIF identifier.
  const std::string payload = std::string("Exif\0\0", 6) + tiffOrientation(orientation, false);
  // A JPEG segment length counts its own two bytes but not the marker. Here that is 6 + 26 + 2 =
  // 34, stored high byte first.
  const size_t len = payload.size() + 2;
  std::string seg = "\xff\xe1";
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 0xFF);
  return jpeg.substr(0, 2) + seg + payload + jpeg.substr(2);
}

TEST(ExifOrientationTest, ReadsTheTagAndToleratesDamage) {
  EXPECT_EQ(ExifOrientation(tiffOrientation(6, true)), 6);
  EXPECT_EQ(ExifOrientation(tiffOrientation(8, false)), 8);
  EXPECT_EQ(ExifOrientation(std::string("Exif\0\0", 6) + tiffOrientation(3, true)), 3);
  // Orientations run from 1 to 8; 9 must fall back to 1, the upright default, as missing or
  // damaged data does.
  EXPECT_EQ(ExifOrientation(tiffOrientation(9, true)), 1);
  EXPECT_EQ(ExifOrientation(""), 1);
  const std::string t = tiffOrientation(6, true);
  // Cut anywhere before the end of the orientation entry.
  for (size_t cut = 0; cut < 8 + 2 + 12; ++cut)
    EXPECT_EQ(ExifOrientation(t.substr(0, cut)), 1) << cut;
  std::string farIfd = t;
  // In little-endian order byte 4 is the low byte of the offset, so 8 becomes 255 while the block
  // has only 26 bytes.
  farIfd[4] = '\xff';  // IFD offset past the end
  EXPECT_EQ(ExifOrientation(farIfd), 1);
}

TEST(FitSizeTest, LongestEdgeBoundedAndNeverEnlarged) {
  struct Case {
    uint32_t w, h, edge, outW, outH;
  };
  // The short edge is rounded and kept at 1 or more: 1000 * 500 / 1001 is 499.5 and gives 500,
  // while 3 * 10 / 1000 is 0.03 and gives 1. A limit of 5000 leaves 4000x3000 as it is.
  for (const Case& c : std::vector<Case>{{4000, 3000, 1000, 1000, 750},
                                         {4000, 3000, 5000, 4000, 3000},
                                         {3, 1000, 10, 1, 10},
                                         {1001, 1000, 500, 500, 500},
                                         {3, 2, 1, 1, 1}}) {
    uint32_t w = 0, h = 0;
    FitSize(c.w, c.h, c.edge, w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.outW, c.outH))
        << c.w << "x" << c.h << " to " << c.edge;
  }
}

TEST(FitImageTest, JpegShrinksAndStaysJpeg) {
  const std::string jpeg = jpegOf(gradient(4000, 3000, 3));
  Result<FittedImage> small = FitImage(jpeg, 1000);
  ASSERT_TRUE(small.ok()) << small.error().Message();
  EXPECT_EQ(small->extension, "jpg");
  EXPECT_EQ(small->width, 1000u);
  EXPECT_EQ(small->height, 750u);
  Result<DecodedImage> back = DecodeBounded(small->bytes, 16384);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->format, ImageFormat::JPEG);
  EXPECT_EQ(back->picture.width, 1000u);

  Result<FittedImage> same = FitImage(jpeg, 5000);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->width, 4000u);
  EXPECT_EQ(same->height, 3000u);
}

TEST(FitImageTest, ExifQuarterTurnComesOutUpright) {
  // Left half dark, right half light: after a quarter turn clockwise the
  // top half is dark.
  Picture p = gradient(400, 300, 3);
  for (uint32_t y = 0; y < 300; ++y) {
    for (uint32_t x = 0; x < 400; ++x) {
      for (int c = 0; c < 3; ++c) p.px8[(size_t{y} * 400 + x) * 3 + c] = x < 200 ? 20 : 230;
    }
  }
  Result<DecodedImage> d = DecodeBounded(withExif(jpegOf(p), 6), 5000);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  ASSERT_EQ(d->picture.width, 300u);
  ASSERT_EQ(d->picture.height, 400u);
  // After the turn, output row y comes from source column y. Row 50 therefore shows column 50,
  // value 20, and row 350 shows column 350, value 230. The bounds 60 and 190 leave room for JPEG
  // loss.
  EXPECT_LT(d->picture.px8[(size_t{50} * 300 + 150) * 3], 60);
  EXPECT_GT(d->picture.px8[(size_t{350} * 300 + 150) * 3], 190);

  // Fitting must turn the picture exactly once; a second quarter turn would give 400x300 again.
  Result<FittedImage> f = FitImage(withExif(jpegOf(p), 6), 5000);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->width, 300u);
  EXPECT_EQ(f->height, 400u);
}

TEST(OrientTest, EveryOrientationMapsTheCorners) {
  // A 2x3 picture with distinct pixels; where pixel (0,0) lands for each.
  Picture p;
  p.width = 2;
  p.height = 3;
  p.channels = 1;
  p.px8 = {1, 2, 3, 4, 5, 6};
  // Indexed by orientation, so entry 0 is an unused filler. Orientations 5 to 8 swap the sides:
  // for 6 the rows 12, 34, 56 become 531, 642.
  const std::vector<std::vector<uint8_t>> want = {
      {},
      {1, 2, 3, 4, 5, 6},
      {2, 1, 4, 3, 6, 5},
      {6, 5, 4, 3, 2, 1},
      {5, 6, 3, 4, 1, 2},
      {1, 3, 5, 2, 4, 6},
      {5, 3, 1, 6, 4, 2},
      {6, 4, 2, 5, 3, 1},
      {2, 4, 6, 1, 3, 5},
  };
  for (int o = 1; o <= 8; ++o) EXPECT_EQ(Orient(p, o).px8, want[o]) << "orientation " << o;
}

TEST(DecodeBoundedTest, RefusesWhatItCannotDecode) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::string jpeg = jpegOf(gradient(16, 16, 3));
  const std::vector<Case> cases = {
      {"text", "hello, world\n", "not a PNG, JPEG, or WebP image"},
      {"empty", "", "not a PNG, JPEG, or WebP image"},
      {"gif", "GIF89a\x01\x00\x01\x00", "cannot decode the image: the GIF format is not supported"},
      {"bmp", "BM\x00\x00\x00\x00", "cannot decode the image: the BMP format is not supported"},
      {"cut jpeg", jpeg.substr(0, 40), "cannot decode the image: "},
      {"cut png", pngOf(gradient(16, 16, 3)).substr(0, 60), "cannot decode the image: "},
      {"webp header only", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16),
       "cannot decode the image: "},
  };
  for (const Case& c : cases) {
    Result<DecodedImage> r = DecodeBounded(c.bytes, 100);
    ASSERT_FALSE(r.ok()) << c.name;
    // Only the prefix is compared, so a case whose message ends in a colon accepts any decoder
    // detail after it.
    EXPECT_EQ(r.error().Message().substr(0, c.message.size()), c.message)
        << c.name << ": " << r.error().Message();
  }
  EXPECT_EQ(FitImage(jpeg, 0).error().Message(), "the edge limit must be positive");
}

// A PNG whose header claims a huge picture, followed by a little data: the
// decoder must refuse it from the header, before allocating the pixels.
std::string pngBomb(uint32_t w, uint32_t h) {
  Picture tiny = gradient(1, 1, 4);
  std::string png = pngOf(tiny);
  // Writes a 32-bit number high byte first, as PNG stores its integers.
  auto put = [&](size_t at, uint32_t v) {
    png[at] = static_cast<char>(v >> 24);
    png[at + 1] = static_cast<char>(v >> 16);
    png[at + 2] = static_cast<char>(v >> 8);
    png[at + 3] = static_cast<char>(v);
  };
  // The 8-byte signature, the chunk length and the chunk type come first, which puts the width at
  // byte 16 and the height at 20.
  put(16, w);
  put(20, h);
  // The header's CRC covers the type and data (bytes 12 to 28).
  uint32_t crc = 0xFFFFFFFFu;
  // Bitwise CRC-32: the mask 0u - (crc & 1) is all ones when the low bit is set and zero
  // otherwise. It has to run after both sizes are patched, since a stale checksum could get the
  // file refused for a reason other than its size.
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<uint8_t>(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  put(29, crc ^ 0xFFFFFFFFu);
  return png;
}

TEST(DecodeBoundedTest, DecompressionBombIsRefusedFromTheHeader) {
  // 60000 x 60000 RGBA would need 14.4 GB.
  Result<DecodedImage> r = DecodeBounded(pngBomb(60000, 60000), 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(
      r.error().Message().find("cannot decode the image: a 60000x60000 picture needs more than"),
      std::string::npos)
      << r.error().Message();
  // A JPEG whose frame header claims 65000 x 65000 (12.7 GB of RGB).
  std::string jpeg = jpegOf(gradient(16, 16, 3));
  // FF C0 starts the baseline frame header. After the marker come a two-byte length and a one-byte
  // precision, so the height lies at offset 5 and the width at 7.
  const size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = static_cast<char>(65000 >> 8);
    jpeg[at + 1] = static_cast<char>(65000 & 0xFF);
  }
  Result<DecodedImage> big = DecodeBounded(jpeg, 1000);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().Message().find("a 65000x65000 picture needs more than"), std::string::npos)
      << big.error().Message();
  // The bound applies to the pixels: a small limit refuses a modest picture.
  Result<DecodedImage> modest = DecodeBounded(pngOf(gradient(100, 100, 3)), 1000, 29999);
  ASSERT_FALSE(modest.ok());
  EXPECT_TRUE(DecodeBounded(pngOf(gradient(100, 100, 3)), 1000, 30000).ok());
}

TEST(ResampleTest, TransparentAreasStayCleanAndFormatIsKept) {
  // Opaque red on the left, fully transparent (with garbage colour) on the right.
  Picture p;
  p.width = 64;
  p.height = 8;
  p.channels = 4;
  p.px8.resize(64 * 8 * 4);
  for (uint32_t i = 0; i < 64 * 8; ++i) {
    const bool left = (i % 64) < 32;
    uint8_t* px = &p.px8[i * 4];
    px[0] = left ? 255 : 0;
    px[1] = left ? 0 : 255;
    px[2] = 0;
    px[3] = left ? 255 : 0;
  }
  // Both sides shrink by four, so the colour edge at column 32 falls at output column 8.
  const Picture out = Resample(p, 16, 2);
  ASSERT_EQ(out.channels, 4);
  ASSERT_EQ(out.px8.size(), 16u * 2 * 4);
  for (uint32_t x = 0; x < 16; ++x) {
    const uint8_t* px = &out.px8[x * 4];
    if (px[3] == 0) {
      EXPECT_EQ((std::vector<uint8_t>(px, px + 4)), (std::vector<uint8_t>{0, 0, 0, 0})) << x;
    } else {
      // No green fringe from the transparent pixels' colour.
      EXPECT_LE(px[1], 2) << x;
      // Red must stay near full even where the alpha is partial, so colours have to be weighted by
      // alpha; a plain average across the edge would mix in green.
      EXPECT_GE(px[0], 250) << x;
    }
  }
  EXPECT_EQ(out.px8[15 * 4 + 3], 0);
  EXPECT_EQ(out.px8[0 + 3], 255);

  Picture grey16;
  grey16.width = 10;
  grey16.height = 10;
  grey16.channels = 1;
  grey16.depth = 16;
  // A flat picture must stay flat at any size, and 40000 does not fit in 8 bits, so losing depth
  // would show. The tolerance of 2 covers rounding.
  grey16.px16.assign(100, 40000);
  const Picture g = Resample(grey16, 3, 3);
  EXPECT_EQ(g.depth, 16);
  for (uint16_t v : g.px16) EXPECT_NEAR(v, 40000, 2);
}

TEST(DecodeBoundedTest, SixteenBitPngKeepsItsSamples) {
  // Samples go in and come out in host order; the file holds them big-endian.
  std::vector<uint16_t> samples = {0x0102, 0xFF00, 0x00FF, 0xABCD, 1, 65535};
  PngSettings s;
  s.width = 3;
  s.height = 1;
  s.bitDepth = 16;
  s.colorType = 4;  // grey with alpha
  // The stride is in bytes: 3 pixels * 2 channels * 2 bytes = 12.
  Result<std::string> png = EncodePNG(s, reinterpret_cast<const uint8_t*>(samples.data()), 12);
  ASSERT_TRUE(png.ok());
  Result<DecodedImage> d = DecodeBounded(*png, 100);
  ASSERT_TRUE(d.ok()) << d.error().Message();
  EXPECT_EQ(d->format, ImageFormat::PNG);
  EXPECT_EQ(d->picture.depth, 16);
  EXPECT_EQ(d->picture.channels, 2);
  EXPECT_EQ(d->picture.px16, samples);
  // Re-encoded by fitting in its own format.
  Result<FittedImage> f = FitImage(*png, 100);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->extension, "png");
  EXPECT_EQ(DecodeBounded(f->bytes, 100)->picture.px16, samples);
}

bool webpHasAlpha(const std::string& bytes) {
  WebPBitstreamFeatures f;
  EXPECT_EQ(WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &f),
            VP8_STATUS_OK);
  return f.has_alpha != 0;
}

TEST(EncodeWebPTest, AlphaOnlyWhenSomePixelIsNotOpaque) {
  Picture p = gradient(32, 32, 4);
  // The gradient's own alpha varies, so every fourth byte is set to 255 to make the picture opaque
  // while it keeps four channels.
  for (size_t i = 3; i < p.px8.size(); i += 4) p.px8[i] = 255;
  Result<FittedImage> opaque = EncodeWebP(p);
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->extension, "webp");
  EXPECT_FALSE(webpHasAlpha(opaque->bytes));
  // Alpha of pixel 100, one step below opaque: a single such pixel must be enough to keep the
  // alpha channel.
  p.px8[3 + 4 * 100] = 254;
  Result<FittedImage> translucent = EncodeWebP(p);
  ASSERT_TRUE(translucent.ok());
  EXPECT_TRUE(webpHasAlpha(translucent->bytes));
}

// libwebp's own way from 8-bit RGB or RGBA: import, then encode (which
// converts to YUV itself).
std::string webpByImport(const Picture& p) {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.f));
  // The preset fills the whole config, so these values must be set after it. They have to agree
  // with the settings EncodeWebP uses, or the byte comparison fails.
  config.lossless = 0;
  config.quality = 85;
  config.method = 6;
  config.alpha_compression = 1;
  config.use_sharp_yuv = 1;
  WebPPicture pic;
  EXPECT_TRUE(WebPPictureInit(&pic));
  // Keeps the imported pixels as ARGB, which leaves the YUV conversion to WebPEncode and its
  // use_sharp_yuv setting.
  pic.use_argb = 1;
  pic.width = static_cast<int>(p.width);
  pic.height = static_cast<int>(p.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const int stride = static_cast<int>(p.width) * p.channels;
  EXPECT_TRUE(p.channels == 4 ? WebPPictureImportRGBA(&pic, p.px8.data(), stride)
                              : WebPPictureImportRGB(&pic, p.px8.data(), stride));
  EXPECT_TRUE(WebPEncode(&config, &pic));
  // The bytes belong to the writer, so they are copied before WebPMemoryWriterClear frees them.
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
  return out;
}

TEST(EncodeWebPTest, ConvertingBeforeEncodingGivesLibwebpsOwnBytes) {
  // Odd sides exercise the last column and row, where a halved chroma sample has no full 2x2
  // block.
  Picture translucent = gradient(61, 37, 4);
  translucent.px8[3] = 10;
  for (const Picture& p : {gradient(61, 37, 3), translucent}) {
    Result<FittedImage> ours = EncodeWebP(p);
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(ours->bytes, webpByImport(p)) << p.channels;
    // EncodeWebP may consume a picture passed as an rvalue, so a copy is moved in and must give
    // the same bytes.
    Picture moved = p;
    Result<FittedImage> fromMoved = EncodeWebP(std::move(moved));
    ASSERT_TRUE(fromMoved.ok());
    EXPECT_EQ(fromMoved->bytes, ours->bytes);
  }
  // Grey with alpha at 16 bits: as its 8-bit RGBA (grey spread, rounded).
  Picture grey;
  grey.width = 23;
  grey.height = 19;
  grey.channels = 2;
  grey.depth = 16;
  Picture rgba = gradient(23, 19, 4);
  for (size_t i = 0; i < size_t{23} * 19; ++i) {
    // Only pixel 5 is not opaque, which is enough to require alpha in the output.
    const uint16_t v = static_cast<uint16_t>(i * 397 % 65536), a = i == 5 ? 1000 : 65535;
    grey.px16.push_back(v);
    grey.px16.push_back(a);
    // Rounds to the nearest 8-bit value: 1000 gives 287767 / 65535 = 4 and 65535 gives 255. The
    // largest sum, 16744192, fits in 32 bits.
    const auto to8 = [](uint16_t x) { return static_cast<uint8_t>((x * 255u + 32767u) / 65535u); };
    rgba.px8[i * 4] = rgba.px8[i * 4 + 1] = rgba.px8[i * 4 + 2] = to8(v);
    rgba.px8[i * 4 + 3] = to8(a);
  }
  Result<FittedImage> fromGrey = EncodeWebP(grey);
  ASSERT_TRUE(fromGrey.ok());
  EXPECT_EQ(fromGrey->bytes, webpByImport(rgba));
}

TEST(FitImageTest, PngOverTheByteLimitBecomesWebP) {
  // Noise does not compress: 1400 x 1400 RGB is some 5.9 MB as PNG.
  Picture p = gradient(1400, 1400, 3);
  uint32_t seed = 1;
  for (auto& b : p.px8) {
    // A fixed seed gives the same noise in each run. Unsigned overflow wraps by definition, and
    // the middle bits are taken because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  // The edge limit is far above 1400, so only the byte limit can force the change of format.
  Result<FittedImage> f = FitImage(pngOf(p), 16384);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ(f->extension, "webp");
  EXPECT_LE(f->bytes.size(), kFitByteLimit);
  EXPECT_EQ(f->width, 1400u);  // the first WebP try keeps the size

  // A small PNG with transparency stays PNG and keeps its alpha.
  Picture t = gradient(20, 10, 4);
  Result<FittedImage> small = FitImage(pngOf(t), 10);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->extension, "png");
  EXPECT_EQ(small->width, 10u);
  EXPECT_EQ(small->height, 5u);
  Result<DecodedImage> back = DecodeBounded(small->bytes, 100);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->picture.channels, 4);
}

}  // namespace
}  // namespace veltra::render
