// Glyph-grid and text page images, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render/grid.hpp"
#include "render/highlight.hpp"
#include "render/layout.hpp"
#include "render/page.hpp"

namespace veltra::render {
namespace {

struct Decoded {
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  size_t rowBytes = 0;
  std::vector<std::vector<uint8_t>> rows;  // as stored (1-bit rows stay packed)
  bool ok = false;
};

struct Reader {
  const std::string* data;
  size_t pos;
};

void readFn(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->data->size() - r->pos < len) png_error(png, "short");
  std::memcpy(out, r->data->data() + r->pos, len);
  r->pos += len;
}

Decoded decodePng(const std::string& bytes) {
  Decoded d;
  Reader reader{&bytes, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded{};
  }
  png_set_read_fn(png, &reader, readFn);
  png_read_info(png, info);
  d.width = png_get_image_width(png, info);
  d.height = png_get_image_height(png, info);
  d.bitDepth = png_get_bit_depth(png, info);
  d.colorType = png_get_color_type(png, info);
  d.interlace = png_get_interlace_type(png, info);
  d.rowBytes = png_get_rowbytes(png, info);
  d.rows.assign(d.height, std::vector<uint8_t>(d.rowBytes));
  for (auto& row : d.rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  d.ok = true;
  return d;
}

// The rows exactly as stored, padding bits included (libpng's reader clears
// them): the image data inflated and unfiltered.
std::vector<std::vector<uint8_t>> storedRows(const std::string& png, size_t rowBytes, size_t bpp) {
  std::string idat;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + pos);
    const size_t len = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    if (png.compare(pos + 4, 4, "IDAT") == 0) idat += png.substr(pos + 8, len);
    pos += 12 + len;
  }
  std::vector<uint8_t> raw(1 << 24);
  uLongf rawLen = raw.size();
  EXPECT_EQ(
      uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
      Z_OK);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> prev(rowBytes, 0);
  for (size_t at = 0; at + rowBytes + 1 <= rawLen; at += rowBytes + 1) {
    const int filter = raw[at];
    std::vector<uint8_t> row(raw.begin() + at + 1, raw.begin() + at + 1 + rowBytes);
    for (size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      if (filter == 1) pred = a;
      if (filter == 2) pred = b;
      if (filter == 3) pred = (a + b) / 2;
      if (filter == 4) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = static_cast<uint8_t>(row[i] + pred);
    }
    prev = row;
    rows.push_back(row);
  }
  return rows;
}

bool black(const Decoded& d, uint32_t x, uint32_t y) {
  return ((d.rows[y][x / 8] >> (7 - x % 8)) & 1) == 0;
}

// The set pixels of a cell as strings of '#' and '.'.
std::vector<std::string> cell(const Decoded& d, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  std::vector<std::string> out;
  for (uint32_t y = y0; y < y0 + h; ++y) {
    std::string s;
    for (uint32_t x = x0; x < x0 + w; ++x) s += black(d, x, y) ? '#' : '.';
    out.push_back(s);
  }
  return out;
}

TEST(ParseBDFTest, RecordsAndTheirFailures) {
  const std::string font =
      "STARTFONT 2.1\r\n"
      "STARTCHAR a\nENCODING 97\nBBX 3 2 0 -1\nBITMAP\nA0\n4\nENDCHAR\n"  // rows: A0 and a lone
                                                                          // digit (0)
      "STARTCHAR b\nENCODING -1\nBBX 8 1 0 0\nBITMAP\nFF\nENDCHAR\n"      // unencoded: not stored
      "STARTCHAR c\nENCODING 99\nBBX 8 2 0 0\nBITMAP\nFF\nENDCHAR\n"  // too few rows: not stored
      "STARTCHAR d\nENCODING 100\nBBX 12 1 1 2\nBITMAP\nabcdef\nENDCHAR\n"  // kept to 16 bits
      "STARTCHAR e\nENCODING 101\nBBX 0 1 0 0\nBITMAP\n";  // BITMAP after a refused BBX
  Result<GridFont> bad = ParseBDF(font);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "BITMAP without a BBX");

  Result<GridFont> good = ParseBDF(font.substr(0, font.find("STARTCHAR e")) + "ENDFONT\n");
  ASSERT_TRUE(good.ok()) << good.error().Message();
  EXPECT_EQ(good->size(), 2u);
  EXPECT_EQ(good->at(U'a').rows, (std::vector<uint16_t>{0xA0, 0}));
  EXPECT_EQ(good->at(U'a').yOffset, -1);
  EXPECT_EQ(good->at(U'd').rows, (std::vector<uint16_t>{0xcdef}));
  EXPECT_EQ(good->at(U'd').xOffset, 1);

  EXPECT_EQ(ParseBDF("STARTFONT 2.1\nENDFONT\n").error().Message(),
            "no glyphs in the bundled font");
  EXPECT_FALSE(ParseBDF("ENCODING 1\n\xff\n").ok());
}

TEST(RenderGridTest, GeometryLimitsAndMessages) {
  struct Case {
    std::string text;
    uint64_t advance, pitch, width;
    std::string message;  // empty: ok
    uint32_t height;
  };
  const std::string row142(142, 'x');
  const std::string rows500 = [] {
    std::string s;
    for (int i = 0; i < 499; ++i) s += "a\n";
    return s + "a";
  }();
  const std::vector<Case> cases = {
      {"", 11, 16, 1568, "", 16},
      {"abc", 11, 16, 1568, "", 16},
      {"abc\n", 11, 16, 1568, "", 32},
      {row142, 11, 16, 1568, "", 16},
      {row142 + "x", 11, 16, 1568, "", 32},
      {rows500, 11, 16, 1568, "", 8000},
      {rows500 + "\n", 11, 16, 1568,
       "8016px exceeds the 8000px image edge; chunk the text into smaller frames", 0},
      // A text far too tall is measured whole: 2^20 full rows of 142
      // characters and one line feed between each pair of them.
      {[&] {
         std::string s;
         for (int i = 0; i < (1 << 20); ++i) s += row142 + "\n";
         s.pop_back();
         return s;
       }(),
       11, 16, 1568, "16777216px exceeds the 8000px image edge; chunk the text into smaller frames",
       0},
      // Wrapped rows and line feeds together: 143 characters are two rows.
      {row142 + "x\n" + row142 + "x", 11, 16, 1568, "", 64},
      {"\xe2\x96\x88\n\n", 11, 16, 1568, "", 48},
      {"a", 5, 9, 5000, "advance must be 6 to 24, not 5", 0},
      {"a", 11, 65, 5000, "pitch must be 10 to 64, not 65", 0},
      {"a", 11, 16, 4097, "width must be 256 to 4096, not 4097", 0},
  };
  for (const Case& c : cases) {
    Result<GridImage> r = RenderGrid(c.text, c.advance, c.pitch, c.width);
    if (!c.message.empty()) {
      EXPECT_EQ(r.ok() ? "" : r.error().Message(), c.message);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height) << c.text.size();
    const Decoded d = decodePng(r->png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.bitDepth, 1);
    EXPECT_EQ(d.colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
  }
}

TEST(RenderGridTest, CellsDrawGlyphsQuestionMarksAndSolidBlocks) {
  // A tab, a CJK ideograph and a carriage return have no glyph: each is a '?'.
  Result<GridImage> r = RenderGrid("a\t\xe4\xb8\x80\r?\xe2\x96\x88\xe2\x96\x88", 11, 16, 256);
  ASSERT_TRUE(r.ok());
  const Decoded d = decodePng(r->png);
  const auto question = cell(d, 4 * 11, 0, 11, 16);
  for (int c : {1, 2, 3}) EXPECT_EQ(cell(d, c * 11, 0, 11, 16), question) << "cell " << c;
  EXPECT_NE(cell(d, 0, 0, 11, 16), question);
  // Glyphs sit in the top-left 8 x 13 pixels of their cell.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 4 * 11; x < 5 * 11; ++x) {
      if (x >= 4 * 11 + 8 || y >= 13) {
        EXPECT_FALSE(black(d, x, y)) << x << "," << y;
      }
    }
  }
  // Full blocks fill their whole cells: a bar without gaps.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 5 * 11; x < 7 * 11; ++x) EXPECT_TRUE(black(d, x, y)) << x << "," << y;
  }
  // The rest of the row stays white, up to the padding bits.
  EXPECT_FALSE(black(d, 7 * 11, 0));
}

TEST(RenderGridTest, RowsArePaddedWithWhiteBits) {
  // 1001 pixels: 126 bytes a row, the last seven bits white, even under a block.
  std::string blocks;
  for (int i = 0; i < 91; ++i) blocks += "\xe2\x96\x88";
  Result<GridImage> r = RenderGrid(blocks, 11, 16, 1001);
  ASSERT_TRUE(r.ok());
  const Decoded d = decodePng(r->png);
  ASSERT_EQ(d.rowBytes, 126u);
  const auto rows = storedRows(r->png, 126, 1);
  ASSERT_EQ(rows.size(), 16u);
  // Pixel 1000 is black (column 90 ends there), the 7 padding bits white.
  for (const auto& row : rows) EXPECT_EQ(row[125], 0x7F);
}

TEST(RenderGridTest, NarrowCellsOverlapTheirNeighbours) {
  // With advance 6, two underscores (8 pixels wide in this font) merge.
  Result<GridImage> wide = RenderGrid("__", 11, 16, 256), narrow = RenderGrid("__", 6, 16, 256);
  ASSERT_TRUE(wide.ok() && narrow.ok());
  const Decoded w = decodePng(wide->png), n = decodePng(narrow->png);
  int wideBlack = 0, narrowBlack = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 30; ++x) {
      wideBlack += black(w, x, y);
      narrowBlack += black(n, x, y);
    }
  }
  EXPECT_GT(wideBlack, 0);
  EXPECT_LT(narrowBlack, wideBlack) << "overlapping pixels are counted once";
}

TEST(PageFontTest, MetricsOfTheEmbeddedFont) {
  auto font = PageFont::Prepare();
  EXPECT_EQ(font->CellWidth(), 10);
  EXPECT_EQ(font->Baseline(), 17);
  const PageGlyph& m = font->Glyph(U'M');
  EXPECT_GT(m.width, 0);
  EXPECT_GT(m.height, 0);
  // A character the font lacks draws its missing-glyph shape, not nothing.
  EXPECT_GT(font->Glyph(U'\U0001F600').coverage.size(), 0u);
}

TEST(PageTest, BlendAndDerivedColours) {
  EXPECT_EQ(Blend(255, 255, 128), 255);
  EXPECT_EQ(Blend(0, 255, 128), 127);
  EXPECT_EQ(Blend(0, 255, 255), 0);
  EXPECT_EQ(Blend(200, 100, 0), 100);
  const RGB fg{0x1f, 0x23, 0x28}, bg{255, 255, 255};
  EXPECT_EQ(MixColor(fg, bg, 0.5), (RGB{143, 145, 148}));
  EXPECT_EQ(MixColor(fg, bg, 0.85), (RGB{221, 222, 223}));
}

std::vector<TextRow> numberedRows(uint64_t from, uint64_t count) {
  std::vector<TextRow> rows;
  for (uint64_t i = 0; i < count; ++i) rows.push_back(TextRow{{}, from + i, false});
  return rows;
}

TEST(PageTest, GeometryAndPngHeader) {
  auto font = PageFont::Prepare();
  const std::vector<TextRow> rows = numberedRows(100, 80);
  PageSettings s;
  s.rows = rows;
  s.gutterDigits = 3;
  s.columns = 79;
  s.foreground = {0x1f, 0x23, 0x28};
  s.background = {255, 255, 255};
  const Decoded d = decodePng(DrawPage(*font, s));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 864u);
  EXPECT_EQ(d.height, 1864u);
  EXPECT_EQ(d.bitDepth, 8);
  EXPECT_EQ(d.colorType, PNG_COLOR_TYPE_RGB);

  s.rows = {};
  EXPECT_EQ(DrawPageImage(*font, s).height, 47u);
  const std::vector<TextRow> one = numberedRows(1, 1);
  s.rows = one;
  EXPECT_EQ(DrawPageImage(*font, s).height, 47u);
}

uint8_t* pixel(PageImage& img, uint32_t x, uint32_t y) {
  return &img.rgb[(size_t{y} * img.width + x) * 3];
}

// Two rows of line 7, the second one wrapped, black on white, without line
// numbers.
struct WrappedPage {
  std::vector<TextRow> rows = numberedRows(7, 2);
  PageSettings s;
  WrappedPage() {
    rows[1].continued = true;
    s.gutterDigits = 1;
    s.columns = 20;
    s.foreground = {0, 0, 0};
    s.background = {255, 255, 255};
    s.lineNumbers = false;
  }
  PageImage Draw(PageFont& font) {
    s.rows = rows;
    return DrawPageImage(font, s);
  }
};

TEST(PageTest, SeparatorAndContinuationMarkWithoutLineNumbers) {
  auto font = PageFont::Prepare();
  WrappedPage page;
  PageImage img = page.Draw(*font);
  const PageSettings& s = page.s;
  const RGB faint = MixColor(s.foreground, s.background, 0.85);
  const uint32_t sepX = 12 + 2 * 10;
  for (uint32_t y : {12u, 11u + 2 * 23}) EXPECT_EQ(pixel(img, sepX, y)[0], faint.r) << y;
  EXPECT_EQ(pixel(img, sepX, 11)[0], 255);
  EXPECT_EQ(pixel(img, sepX, 12 + 2 * 23)[0], 255);
  // No number on the first row's gutter; the hooked arrow on the second.
  auto inked = [&](uint32_t top) {
    int n = 0;
    for (uint32_t y = top; y < top + 23; ++y) {
      for (uint32_t x = 12; x < 12 + 10; ++x) n += pixel(img, x, y)[0] != 255;
    }
    return n;
  };
  EXPECT_EQ(inked(12), 0);
  EXPECT_GT(inked(12 + 23), 0);
}

TEST(PageTest, ContinuationMarkIsAHookedArrowWhereTheFontHasNone) {
  // The page font has no U+21AA. The gutter of a wrapped row still shows a
  // hooked arrow, while a character of the text that the font lacks, a "↪"
  // of the file's own included, keeps the missing-glyph box.
  auto font = PageFont::Prepare();
  WrappedPage page;
  // Line 7 wraps after 20 columns: the second row starts with the file's own
  // "↪", then an emoji the font lacks, in the gutter's colour.
  Highlight plain;
  plain.foreground = MixColor(page.s.foreground, page.s.background, 0.5);
  const std::string text = std::string(20, 'x') + "\u21AA \U0001F600";
  const LineRef line{0, text};
  page.rows = WrapLines({&line, 1}, 7, plain, 20, 4);
  ASSERT_EQ(page.rows.size(), 2u);
  ASSERT_TRUE(page.rows[1].continued);
  PageImage img = page.Draw(*font);

  const uint32_t top = 12 + 23, cellW = 10, baseline = 17;
  // One cell of the wrapped row, a pixel's red channel each.
  auto cellPixels = [&](uint32_t left) {
    std::vector<uint8_t> out;
    for (uint32_t y = top; y < top + 23; ++y) {
      for (uint32_t x = left; x < left + cellW; ++x) out.push_back(pixel(img, x, y)[0]);
    }
    return out;
  };
  const auto mark = cellPixels(12), fileArrow = cellPixels(12 + 3 * cellW),
             box = cellPixels(12 + 5 * cellW);
  EXPECT_NE(mark, box);
  EXPECT_EQ(fileArrow, box);

  // The mark's ink, looked for over the whole gutter and its margin, stays in
  // its cell and above the baseline, and fills most of the cell's width.
  uint32_t minX = UINT32_MAX, maxX = 0, minY = UINT32_MAX, maxY = 0, inked = 0;
  for (uint32_t y = 12; y < 12 + 2 * 23; ++y) {
    for (uint32_t x = 0; x < 12 + 2 * cellW; ++x) {
      if (pixel(img, x, y)[0] == 255) continue;
      ++inked;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  ASSERT_GT(inked, 0u);
  EXPECT_GE(minX, 12u);
  EXPECT_LT(maxX, 12 + cellW);
  EXPECT_GE(minY, top);
  EXPECT_LT(maxY, top + baseline);
  EXPECT_GE(maxX - minX + 1, 7u);
  EXPECT_GE(maxY - minY + 1, 5u);
}

TEST(PageTest, GlyphsAreCutAtTheImageBorder) {
  // A row top far enough down that glyphs reach below the image, and text
  // at the last column: drawing clips without failing.
  auto font = PageFont::Prepare();
  std::vector<TextRow> rows = numberedRows(1, 1);
  for (uint64_t c = 0; c < 20; ++c) rows[0].cells.push_back({c, U'\u2588', {255, 0, 0}});
  rows[0].cells.push_back({19, U'g', {255, 0, 0}});
  PageSettings s;
  s.rows = rows;
  s.columns = 20;
  s.background = {255, 255, 255};
  PageImage img = DrawPageImage(*font, s);
  EXPECT_EQ(img.width, 24u + 23 * 10);
  // Red over white, fully covered by the block: (255, 0, 0).
  const uint8_t* p = pixel(img, 12 + 3 * 10 + 5, 12 + 10);
  EXPECT_EQ((RGB{p[0], p[1], p[2]}), (RGB{255, 0, 0}));
}

}  // namespace
}  // namespace veltra::render
