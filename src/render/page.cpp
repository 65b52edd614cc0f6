#include "render/page.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/embedded.hpp"
#include "render/png.hpp"

namespace veltra::render {

struct PageFont::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

namespace {

int roundAway(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

std::unique_ptr<PageFont> PageFont::Prepare() { return FromData(PageFontData()); }

std::unique_ptr<PageFont> PageFont::FromData(std::string_view ttf) {
  std::unique_ptr<PageFont> font(new PageFont());
  font->face_ = std::make_unique<Face>();
  Face& f = *font->face_;
  // The font is a constant of the program: failing here is a broken build.
  if (FT_Init_FreeType(&f.library) != 0 ||
      FT_New_Memory_Face(f.library, reinterpret_cast<const FT_Byte*>(ttf.data()),
                         static_cast<FT_Long>(ttf.size()), 0, &f.face) != 0 ||
      FT_Set_Pixel_Sizes(f.face, 0, kPagePixelSize) != 0) {
    std::fprintf(stderr, "the embedded page font does not load\n");
    std::abort();
  }
  const double scale = double{kPagePixelSize} / f.face->units_per_EM;
  double advance = 0;
  if (FT_Load_Char(f.face, 'M', FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
    advance = f.face->glyph->linearHoriAdvance / 65536.0;
  }
  font->cellWidth_ = std::max(0, static_cast<int>(std::ceil(advance - 1e-9)));
  const double ascent = f.face->ascender * scale, descent = f.face->descender * scale;
  font->baseline_ = std::max(0, roundAway((descent - ascent + kPageLineHeight) / 2 + ascent));
  return font;
}

PageFont::~PageFont() = default;

namespace {

// Copies a rendered coverage bitmap (rows top to bottom, any pitch).
void copyCoverage(const FT_Bitmap& bm, int left, int top, PageGlyph& out) {
  out.left = left;
  out.top = top;
  out.width = static_cast<int>(bm.width);
  out.height = static_cast<int>(bm.rows);
  out.coverage.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    std::copy(src, src + out.width, out.coverage.begin() + static_cast<ptrdiff_t>(y) * out.width);
  }
}

// The continuation mark for fonts without U+21AA, drawn as a glyph of the
// page font would be: design units of a 1000-unit em with the baseline at 0,
// within the 600-unit advance. The shaft and the head are drawn like the
// font's own "→" (strokes of about 80 units, the arms at its slope), a little
// smaller, and a hook curls up from the shaft's left end.
struct OutlinePoint {
  int x, y;
  bool on;  // false: a cubic control point
};
constexpr int kMarkEm = 1000;
constexpr OutlinePoint kContinuationMark[] = {
    // The head's lower arm, its inner edge down to the shaft.
    {289, 90, true},
    {422, 260, true},
    // The shaft's lower edge, then the hook's outside up and round.
    {210, 260, true},
    {116, 260, false},
    {40, 336, false},
    {40, 430, true},
    {40, 524, false},
    {116, 600, false},
    {210, 600, true},
    // The hook's end, then its inside back down to the shaft.
    {270, 600, true},
    {270, 520, true},
    {210, 520, true},
    {160, 520, false},
    {120, 480, false},
    {120, 430, true},
    {120, 380, false},
    {160, 340, false},
    {210, 340, true},
    // The shaft's upper edge, the head's upper arm, the tip.
    {422, 340, true},
    {289, 510, true},
    {395, 510, true},
    {560, 300, true},
    {395, 90, true},
};

// Rasterises an outline with FreeType's own (smooth, unhinted) rasteriser,
// at the page's pixel size, into a glyph placed like a rendered font glyph.
PageGlyph rasteriseOutline(FT_Library library, std::span<const OutlinePoint> points, int em) {
  std::vector<FT_Vector> vectors;
  std::vector<char> tags;
  for (const OutlinePoint& p : points) {
    // 26.6 fixed point at the pixel size.
    vectors.push_back({static_cast<FT_Pos>(p.x) * kPagePixelSize * 64 / em,
                       static_cast<FT_Pos>(p.y) * kPagePixelSize * 64 / em});
    tags.push_back(p.on ? FT_CURVE_TAG_ON : FT_CURVE_TAG_CUBIC);
  }
  short last = static_cast<short>(points.size() - 1);
  FT_Outline outline{};
  outline.n_contours = 1;
  outline.n_points = static_cast<short>(points.size());
  outline.points = vectors.data();
  outline.tags = tags.data();
  outline.contours = &last;
  outline.flags = FT_OUTLINE_NONE;

  // The bitmap covers the outline's box widened to whole pixels, as
  // FreeType sizes a rendered glyph's bitmap.
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  const FT_Pos xMin = box.xMin & ~63, yMin = box.yMin & ~63;
  const FT_Pos xMax = (box.xMax + 63) & ~63, yMax = (box.yMax + 63) & ~63;
  FT_Outline_Translate(&outline, -xMin, -yMin);
  FT_Bitmap bitmap{};
  bitmap.width = static_cast<unsigned>((xMax - xMin) / 64);
  bitmap.rows = static_cast<unsigned>((yMax - yMin) / 64);
  std::vector<unsigned char> buffer(size_t{bitmap.width} * bitmap.rows);
  bitmap.pitch = static_cast<int>(bitmap.width);
  bitmap.buffer = buffer.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  PageGlyph glyph;
  if (FT_Outline_Get_Bitmap(library, &outline, &bitmap) == 0) {
    copyCoverage(bitmap, static_cast<int>(xMin / 64), static_cast<int>(yMax / 64), glyph);
  }
  return glyph;
}

}  // namespace

const PageGlyph& PageFont::Glyph(char32_t ch) {
  PageGlyph* slot = nullptr;
  if (ch < 128) {
    if (asciiReady_[ch]) return ascii_[ch];
    slot = &ascii_[ch];
    asciiReady_[ch] = true;
  } else {
    auto found = cache_.find(ch);
    if (found != cache_.end()) return found->second;
    slot = &cache_[ch];
  }
  FT_Face face = face_->face;
  const FT_UInt index = FT_Get_Char_Index(face, ch);
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
    copyCoverage(face->glyph->bitmap, face->glyph->bitmap_left, face->glyph->bitmap_top, *slot);
  }
  return *slot;
}

const PageGlyph& PageFont::ContinuationMark() {
  if (!mark_) {
    mark_ = FT_Get_Char_Index(face_->face, U'\u21AA') != 0
                ? Glyph(U'\u21AA')
                : rasteriseOutline(face_->library, kContinuationMark, kMarkEm);
  }
  return *mark_;
}

RGB MixColor(RGB fg, RGB bg, double t) {
  auto mix = [&](uint8_t a, uint8_t b) {
    const long v = std::lround(a + t * (static_cast<double>(b) - a));
    return static_cast<uint8_t>(std::clamp<long>(v, 0, 255));
  };
  return {mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)};
}

namespace {

void drawGlyph(PageImage& img, const PageGlyph& g, int baseline, int64_t x, int64_t y, RGB color) {
  const int64_t left = x + g.left;
  const int64_t top = y + baseline - g.top;
  for (int by = 0; by < g.height; ++by) {
    const int64_t ty = top + by;
    if (ty < 0 || ty >= img.height) continue;
    const uint8_t* cov = g.coverage.data() + static_cast<size_t>(by) * g.width;
    uint8_t* row = img.rgb.data() + static_cast<size_t>(ty) * img.width * 3;
    for (int bx = 0; bx < g.width; ++bx) {
      const uint8_t a = cov[bx];
      if (a == 0) continue;
      const int64_t tx = left + bx;
      if (tx < 0 || tx >= img.width) continue;
      uint8_t* p = row + tx * 3;
      p[0] = Blend(color.r, p[0], a);
      p[1] = Blend(color.g, p[1], a);
      p[2] = Blend(color.b, p[2], a);
    }
  }
}

}  // namespace

PageImage DrawPageImage(PageFont& font, const PageSettings& s) {
  const uint64_t cell = static_cast<uint64_t>(font.CellWidth());
  const uint64_t rowsDrawn = std::max<size_t>(s.rows.size(), 1);
  PageImage img;
  img.width = static_cast<uint32_t>(2 * kPageMargin + (s.gutterDigits + 2 + s.columns) * cell);
  img.height = static_cast<uint32_t>(2 * kPageMargin + rowsDrawn * kPageLineHeight);
  img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
  for (size_t i = 0; i < img.rgb.size(); i += 3) {
    img.rgb[i] = s.background.r;
    img.rgb[i + 1] = s.background.g;
    img.rgb[i + 2] = s.background.b;
  }
  const RGB faint = MixColor(s.foreground, s.background, 0.85);
  const RGB dim = MixColor(s.foreground, s.background, 0.5);
  const uint64_t sepX = kPageMargin + (s.gutterDigits + 1) * cell;
  if (sepX < img.width) {
    for (uint64_t y = kPageMargin;
         y <= kPageMargin - 1 + rowsDrawn * kPageLineHeight && y < img.height; ++y) {
      uint8_t* p = img.rgb.data() + (y * img.width + sepX) * 3;
      p[0] = faint.r;
      p[1] = faint.g;
      p[2] = faint.b;
    }
  }
  auto cellX = [&](uint64_t k) { return static_cast<int64_t>(kPageMargin + k * cell); };
  for (size_t r = 0; r < s.rows.size(); ++r) {
    const TextRow& row = s.rows[r];
    const int64_t top = kPageMargin + static_cast<int64_t>(r) * kPageLineHeight;
    // The gutter label, right-aligned in the first gutter-digits cells.
    if (row.continued) {
      const uint64_t at = s.gutterDigits > 1 ? s.gutterDigits - 1 : 0;
      drawGlyph(img, font.ContinuationMark(), font.Baseline(), cellX(at), top, dim);
    } else if (s.lineNumbers) {
      const std::string number = std::to_string(row.line);
      const uint64_t first = s.gutterDigits > number.size() ? s.gutterDigits - number.size() : 0;
      for (size_t k = 0; k < number.size(); ++k) {
        drawGlyph(img, font.Glyph(static_cast<char32_t>(number[k])), font.Baseline(),
                  cellX(first + k), top, dim);
      }
    }
    for (const TextCell& c : row.cells) {
      drawGlyph(img, font.Glyph(c.ch), font.Baseline(), cellX(s.gutterDigits + 2 + c.column), top,
                c.color);
    }
  }
  return img;
}

std::string DrawPage(PageFont& font, const PageSettings& settings) {
  const PageImage img = DrawPageImage(font, settings);
  PngSettings png;
  png.width = img.width;
  png.height = img.height;
  png.bitDepth = 8;
  png.colorType = 2;
  png.level = 6;
  Result<std::string> bytes = EncodePNG(png, img.rgb.data(), static_cast<size_t>(img.width) * 3);
  if (!bytes.ok()) {
    // Encoding a buffer that matches its own header into memory cannot fail.
    std::fprintf(stderr, "page encodes: %s\n", bytes.error().Message().c_str());
    std::abort();
  }
  return std::move(bytes).value();
}

}  // namespace veltra::render
