// Text page images: the page font (TrueType through FreeType at 16 pixels,
// glyphs cached), the page geometry with its line-number gutter, and the RGB
// PNG of one page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/color.hpp"
#include "render/layout.hpp"

namespace veltra::render {

inline constexpr int kPagePixelSize = 16;
inline constexpr int kPageLineHeight = 23;
inline constexpr int kPageMargin = 12;

struct PageGlyph {
  int left = 0;  // bitmap's left column from the pen position
  int top = 0;   // bitmap's top row above the baseline
  int width = 0;
  int height = 0;
  std::vector<uint8_t> coverage;
};

// The page font of one run: metrics and a cache that only grows.
class PageFont {
 public:
  // Parses the embedded font (or the given TrueType bytes).
  static std::unique_ptr<PageFont> Prepare();
  static std::unique_ptr<PageFont> FromData(std::string_view ttf);
  ~PageFont();

  int CellWidth() const { return cellWidth_; }
  int Baseline() const { return baseline_; }
  // A character of the text: a character the font lacks draws the font's
  // missing-glyph shape.
  const PageGlyph& Glyph(char32_t ch);
  // The gutter's mark for a wrapped row, U+21AA: the font's own glyph, or,
  // where the font lacks it, a hooked arrow of our own drawn the same way.
  const PageGlyph& ContinuationMark();

 private:
  PageFont() = default;
  struct Face;
  std::unique_ptr<Face> face_;
  int cellWidth_ = 0;
  int baseline_ = 0;
  PageGlyph ascii_[128];
  bool asciiReady_[128] = {};
  std::unordered_map<char32_t, PageGlyph> cache_;
  std::optional<PageGlyph> mark_;
};

struct PageSettings {
  std::span<const TextRow> rows;
  uint64_t gutterDigits = 1;
  uint64_t columns = 79;
  RGB foreground;
  RGB background;
  bool lineNumbers = true;
};

// The pixels of a page: width x height x 3 bytes, rows top to bottom.
struct PageImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// Draws one page (filling the font's cache as it goes).
PageImage DrawPageImage(PageFont& font, const PageSettings& settings);

// Draws one page and encodes it as PNG (8-bit RGB, deflate level 6).
std::string DrawPage(PageFont& font, const PageSettings& settings);

// Blends colour over old at coverage a (0 to 255), per channel, in integers.
inline uint8_t Blend(uint8_t colour, uint8_t old, uint8_t a) {
  return static_cast<uint8_t>((unsigned{colour} * a + unsigned{old} * (255u - a)) / 255u);
}

// foreground + t * (background - foreground), rounded half away from zero
// and clamped to 0..255, per channel.
RGB MixColor(RGB foreground, RGB background, double t);

}  // namespace veltra::render
