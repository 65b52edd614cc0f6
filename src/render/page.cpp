#include "render/page.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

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
    const FT_Bitmap& bm = face->glyph->bitmap;
    slot->left = face->glyph->bitmap_left;
    slot->top = face->glyph->bitmap_top;
    slot->width = static_cast<int>(bm.width);
    slot->height = static_cast<int>(bm.rows);
    slot->coverage.resize(static_cast<size_t>(slot->width) * slot->height);
    for (int y = 0; y < slot->height; ++y) {
      const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
      std::copy(src, src + slot->width,
                slot->coverage.begin() + static_cast<ptrdiff_t>(y) * slot->width);
    }
  }
  return *slot;
}

RGB MixColor(RGB fg, RGB bg, double t) {
  auto mix = [&](uint8_t a, uint8_t b) {
    const long v = std::lround(a + t * (static_cast<double>(b) - a));
    return static_cast<uint8_t>(std::clamp<long>(v, 0, 255));
  };
  return {mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)};
}

namespace {

void drawChar(PageImage& img, PageFont& font, char32_t ch, int64_t x, int64_t y, RGB color) {
  const PageGlyph& g = font.Glyph(ch);
  const int64_t left = x + g.left;
  const int64_t top = y + font.Baseline() - g.top;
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
  for (size_t r = 0; r < s.rows.size(); ++r) {
    const TextRow& row = s.rows[r];
    const int64_t top = kPageMargin + static_cast<int64_t>(r) * kPageLineHeight;
    std::u32string label;
    if (row.continued) {
      label = U"\u21AA";
    } else if (s.lineNumbers) {
      for (char c : std::to_string(row.line)) label += static_cast<char32_t>(c);
    }
    const uint64_t first = s.gutterDigits > label.size() ? s.gutterDigits - label.size() : 0;
    for (size_t k = 0; k < label.size(); ++k) {
      drawChar(img, font, label[k], static_cast<int64_t>(kPageMargin + (first + k) * cell), top,
               dim);
    }
    for (const TextCell& c : row.cells) {
      drawChar(img, font, c.ch,
               static_cast<int64_t>(kPageMargin + (s.gutterDigits + 2 + c.column) * cell), top,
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
