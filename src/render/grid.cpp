/*
 * Turns text into a 1-bit greyscale PNG by placing one character in each cell of advance by pitch
 * pixels. ParseBDF builds a map from code point to glyph, which builtinFont fills once from the
 * bundled font and keeps. RenderGrid walks the text twice under the same wrapping rule, first to
 * count rows and refuse an image that is too tall, then to draw. Background pixels are set bits,
 * so the buffer starts full of ones and drawing only clears bits.
 */
#include "render/grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/utf8.hpp"
#include "render/embedded.hpp"
#include "render/png.hpp"

namespace veltra::render {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Stops after the given number of words, so the rest of a long line is not scanned. ParseBDF asks
// for 5, enough for BBX and its four numbers.
std::vector<std::string_view> words(std::string_view line, size_t most) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size() && out.size() < most) {
    while (i < line.size() && isSpace(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<int64_t> parseSigned(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number so that INT64_MIN reads.
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Division truncates towards zero, which makes this an exact test that the next line stays in
    // range: for digit 8 the bound is -922337203685477580, for digit 9 it is -922337203685477579.
    if (n < (INT64_MIN + digit) / 10) return std::nullopt;
    n = n * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused.
    if (n == INT64_MIN) return std::nullopt;
    n = -n;
  }
  return n;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the hex digits in pairs, so an odd last digit is dropped: "12345" gives 0x1234. A pair
// with a non-hex digit ends the reading and keeps what came before it.
uint16_t parseRow(std::string_view word) {
  uint32_t value = 0;
  for (size_t i = 0; i + 1 < word.size(); i += 2) {
    const int hi = hexDigit(word[i]), lo = hexDigit(word[i + 1]);
    if (hi < 0 || lo < 0) break;
    value = ((value << 8) | static_cast<uint32_t>(hi * 16 + lo)) & 0xFFFF;
  }
  return static_cast<uint16_t>(value);
}

struct Box {
  uint32_t width, height;
  int32_t x, y;
};

// Parsed on the first call; the language runs a local static's initialiser once even when threads
// race to it. A parse failure ends the process, so callers have no error to handle.
const GridFont& builtinFont() {
  static const GridFont font = [] {
    Result<GridFont> parsed = ParseBDF(GridFontText());
    if (!parsed.ok()) {
      std::fprintf(stderr, "bundled 8x13.bdf parses: %s\n", parsed.error().Message().c_str());
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return font;
}

}  // namespace

Result<GridFont> ParseBDF(std::string_view text) {
  {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    for (const auto* p = begin; p < end;) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      const size_t len = UTF8SequenceLength(p, end);
      // Zero has to leave the loop here, since adding it to p would repeat the same byte for ever.
      if (len == 0) return Errorf("invalid UTF-8 at byte {}", p - begin);
      p += len;
    }
  }
  GridFont font;
  std::optional<char32_t> code;
  std::optional<Box> box;
  std::optional<std::vector<uint16_t>> bitmap;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> w = words(line, 5);
    if (w.empty()) continue;
    const std::string_view key = w[0];
    if (key == "ENCODING") {
      const auto n = w.size() > 1 ? parseSigned(w[1]) : std::nullopt;
      code.reset();
      // An encoding of -1 or above 0x10FFFF leaves code empty, and ENDCHAR then drops the glyph.
      if (n && *n >= 0 && *n <= 0x10FFFF) code = static_cast<char32_t>(*n);
    } else if (key == "BBX") {
      box.reset();
      if (w.size() >= 5) {
        const auto bw = parseSigned(w[1]), bh = parseSigned(w[2]), bx = parseSigned(w[3]),
                   by = parseSigned(w[4]);
        if (bw && bh && bx && by && *bw > 0 && *bh > 0 && *bw <= UINT32_MAX && *bh <= UINT32_MAX) {
          box = Box{static_cast<uint32_t>(*bw), static_cast<uint32_t>(*bh),
                    static_cast<int32_t>(*bx), static_cast<int32_t>(*by)};
        }
      }
    } else if (key == "BITMAP") {
      if (!box) return New("BITMAP without a BBX");
      bitmap.emplace();
      // The height is whatever the text claims, so the reservation is capped at 64 rows and a
      // taller glyph grows as its rows arrive.
      bitmap->reserve(std::min<uint32_t>(box->height, 64));
    } else if (key == "ENDCHAR") {
      // A glyph with a missing record or a row count other than its BBX height is skipped without
      // an error. A repeated code point replaces the earlier glyph.
      if (code && box && bitmap && bitmap->size() == box->height) {
        font[*code] = Glyph{std::move(*bitmap), box->width, box->height, box->x, box->y};
      }
      code.reset();
      box.reset();
      bitmap.reset();
    } else if (bitmap) {
      // Reached only between BITMAP and ENDCHAR, so unknown records elsewhere are passed over.
      bitmap->push_back(parseRow(key));
    }
  }
  if (font.empty()) return New("no glyphs in the bundled font");
  return font;
}

namespace {

// Clears the bit of every set glyph pixel that lies inside the image.
void drawGlyph(const Glyph& g, int64_t x, int64_t top, uint32_t width, uint32_t height,
               std::vector<uint8_t>& packed, size_t stride) {
  if (g.rows.empty() || g.width == 0) return;
  // Rows are padded to whole bytes, so the leftmost pixel is the top bit of the padded row: width
  // 8 gives bit 7, width 9 gives bit 15.
  const int leftBit = static_cast<int>((8 * ((static_cast<uint64_t>(g.width) + 7) / 8) - 1) % 16);
  // Keeps leftBit - i from going negative in the shift below.
  const int64_t pixels = std::min<int64_t>(g.width, leftBit + 1);
  for (size_t k = 0; k < g.rows.size(); ++k) {
    const int64_t y = top + static_cast<int64_t>(k);
    if (y < 0 || y >= height) continue;
    const uint16_t bits = g.rows[k];
    if (bits == 0) continue;
    uint8_t* row = packed.data() + static_cast<size_t>(y) * stride;
    for (int64_t i = 0; i < pixels; ++i) {
      if (((bits >> (leftBit - i)) & 1) == 0) continue;
      const int64_t px = x + i;
      if (px < 0 || px >= width) continue;
      // The leftmost pixel of a byte is its highest bit: px 10 clears 0x20 in byte 1.
      row[px >> 3] &= static_cast<uint8_t>(~(0x80u >> (px & 7)));
    }
  }
}

}  // namespace

Result<GridImage> RenderGrid(std::string_view text, uint64_t advance, uint64_t pitch,
                             uint64_t width) {
  if (advance < 6 || advance > 24) return Errorf("advance must be 6 to 24, not {}", advance);
  if (pitch < 10 || pitch > 64) return Errorf("pitch must be 10 to 64, not {}", pitch);
  if (width < 256 || width > 4096) return Errorf("width must be 256 to 4096, not {}", width);
  const GridFont& font = builtinFont();
  const auto question = font.find(U'?');
  if (question == font.end()) return New("the font lacks '?'");
  // At least 10, from the narrowest width 256 and the widest advance 24, so a row can always take
  // a character.
  const uint64_t columns = width / advance;

  // Two walks over the text, neither holding more than a counter: the rows
  // it fills (so that a text too tall is refused before anything is drawn),
  // then the drawing, straight into the packed 1-bit rows.
  auto forEachRune = [&](auto&& visit) {
    for (std::string_view rest = text; !rest.empty();) {
      DecodedRune r = DecodeRune(rest);
      // A width of zero would leave rest unchanged and the loop would not end.
      if (r.width == 0) r.width = 1;
      rest.remove_prefix(r.width);
      visit(r.rune);
    }
  };
  // A line of n characters fills max(1, ceil(n / columns)) rows: a new row
  // starts at every line feed and after every full row that more follow.
  uint64_t rowCount = 1, column = 0;
  forEachRune([&](char32_t ch) {
    if (ch == '\n') {
      ++rowCount;
      column = 0;
      return;
    }
    // Wrapping waits for the next character, so a line that exactly fills its row adds no empty
    // one: with 32 columns, 32 characters take one row and the 33rd opens a second.
    if (column == columns) {
      ++rowCount;
      column = 0;
    }
    ++column;
  });
  const uint64_t imageHeight = rowCount * pitch;
  // At pitch 13, 615 rows make 7995 pixels and pass, while 616 make 8008 and are refused.
  if (imageHeight > kGridEdgeLimit) {
    return Errorf("{}px exceeds the {}px image edge; chunk the text into smaller frames",
                  imageHeight, kGridEdgeLimit);
  }

  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(imageHeight);
  const size_t stride = (w + 7) / 8;
  std::vector<uint8_t> packed(stride * h, 0xFF);
  uint64_t r = 0;
  column = 0;
  // Repeats the counting walk's wrapping rule. The two must change together, or the drawing would
  // no longer match the height already allocated.
  forEachRune([&](char32_t ch) {
    if (ch == '\n') {
      ++r;
      column = 0;
      return;
    }
    if (column == columns) {
      ++r;
      column = 0;
    }
    const int64_t left = static_cast<int64_t>(column * advance);
    const int64_t top = static_cast<int64_t>(r * pitch);
    ++column;
    // The full block fills its whole cell instead of using the font's glyph, so neighbouring
    // blocks join without gaps at any advance and pitch.
    if (ch == U'\u2588') {
      for (int64_t y = top; y < top + static_cast<int64_t>(pitch) && y < h; ++y) {
        uint8_t* row = packed.data() + static_cast<size_t>(y) * stride;
        for (int64_t x = left; x < left + static_cast<int64_t>(advance) && x < w; ++x) {
          row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
        }
      }
      return;
    }
    const auto found = font.find(ch);
    const Glyph& g = found != font.end() ? found->second : question->second;
    // The baseline lies 11 pixels below the top of the cell. A glyph 13 high with yOffset -2
    // starts at 11 + 2 - 13 = 0, the cell's first row.
    drawGlyph(g, left + g.xOffset, top + 11 - g.yOffset - static_cast<int64_t>(g.height), w, h,
              packed, stride);
  });

  PngSettings settings;
  settings.width = w;
  settings.height = h;
  settings.bitDepth = 1;
  settings.colorType = 0;
  settings.level = 9;
  Result<std::string> png = EncodePNG(settings, packed.data(), stride);
  if (!png.ok()) {
    std::fprintf(stderr, "pixels match the header: %s\n", png.error().Message().c_str());
    std::abort();
  }
  return GridImage{std::move(png).value(), w, h};
}

}  // namespace veltra::render
