// One terminal cell and its pen: colours, styles and hyperlinks, and the SGR
// text a style turns into (its whole sequence, the shortest transition
// between two styles, its downgrade to what a terminal can show). Pure values:
// the operations allocate their results and keep no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cellvane/events.hpp"

namespace veltra::cellvane {

enum class ColorProfile : uint8_t;
class WidthMethod;

// A colour as a cell holds it. Every kind reports 16-bit channels, and two
// colours are equal by channels, not by kind (colorEqual).
struct ColorValue {
  enum class Kind : uint8_t {
    basic,    // Index 0 to 15: the standard and bright terminal colours
    indexed,  // Index 0 to 255 of the xterm palette
    rgb,      // 24-bit R, G, B (8-bit values in the low byte of each channel)
    other,    // only its channels are known (a 38;2 form read with alpha, CMYK, ...)
  };
  Kind kind = Kind::basic;
  uint8_t Index = 0;
  // rgb: the 8-bit values; other: the 16-bit channels as reported.
  uint16_t R = 0, G = 0, B = 0, A = 0xffff;

  static ColorValue Basic(uint8_t index);
  static ColorValue Indexed(uint8_t index);
  static ColorValue RGB(uint8_t r, uint8_t g, uint8_t b);
  static ColorValue Other(uint16_t r, uint16_t g, uint16_t b, uint16_t a);

  // The 16-bit channels (basic and indexed colours through the xterm palette).
  ColorChannels RGBA() const;
};

using OptColor = std::optional<ColorValue>;

// Both absent, or both present with equal 16-bit channels.
bool colorEqual(const OptColor& a, const OptColor& b);

// Attrs bits.
inline constexpr uint8_t AttrBold = 1;
inline constexpr uint8_t AttrFaint = 2;
inline constexpr uint8_t AttrItalic = 4;
inline constexpr uint8_t AttrSlowBlink = 8;
inline constexpr uint8_t AttrRapidBlink = 16;
inline constexpr uint8_t AttrReverse = 32;
inline constexpr uint8_t AttrConceal = 64;
inline constexpr uint8_t AttrStrikethrough = 128;

// Underline values.
inline constexpr uint8_t UnderlineNone = 0;
inline constexpr uint8_t UnderlineSingle = 1;
inline constexpr uint8_t UnderlineDouble = 2;
inline constexpr uint8_t UnderlineCurly = 3;
inline constexpr uint8_t UnderlineDotted = 4;
inline constexpr uint8_t UnderlineDashed = 5;

// A pen. The zero value is the terminal's default pen.
struct Style {
  OptColor Fg;
  OptColor Bg;
  OptColor UnderlineColor;
  uint8_t Underline = 0;
  uint8_t Attrs = 0;

  bool IsZero() const;
  // The complete SGR sequence of the style ("\x1b[m" for the zero style).
  std::string String() const;
  // text between String() and "\x1b[m"; text unchanged for the zero style.
  std::string Styled(std::string_view text) const;
};

// Styles are shared between cells by reference and never changed once a cell
// refers to them; a null reference means exactly the zero style.
using StyleRef = std::shared_ptr<const Style>;

// Value equality, null counting as the zero style.
bool StyleEqual(const Style* a, const Style* b);
inline bool StyleEqual(const StyleRef& a, const StyleRef& b) {
  return StyleEqual(a.get(), b.get());
}
bool StyleIsZero(const Style* s);

// The shortest SGR text that changes the terminal's pen from `from` to `to`
// (null meaning "not known" for from, see the cases in cell.cpp).
std::string StyleDiff(const Style* from, const Style* to);
// StyleDiff(from, this).
inline std::string Diff(const Style* self, const Style* from) { return StyleDiff(from, self); }
// StyleDiff and String of a style (null: the zero style) appended to out, for
// writers that build a frame in one string without a temporary per change.
void AppendStyleDiff(std::string& out, const Style* from, const Style* to);
void AppendStyleString(std::string& out, const Style* style);

// The style as a terminal of the given colour profile can show it.
Style ConvertStyle(const Style& style, ColorProfile profile);

// An OSC 8 hyperlink. The zero link (both empty) means no link.
struct Link {
  std::string URL;
  std::string Params;
  bool IsZero() const { return URL.empty() && Params.empty(); }
};
using LinkRef = std::shared_ptr<const Link>;

// Same reference, or equal fields, or only one present and that one zero.
bool LinkEqual(const Link* a, const Link* b);
inline bool LinkEqual(const LinkRef& a, const LinkRef& b) { return LinkEqual(a.get(), b.get()); }
bool LinkIsZero(const Link* l);
// URL, or "" for a null link.
std::string LinkString(const Link* l);

// One terminal cell. Width is the columns it covers (0 for a column covered
// by the wide cell to its left).
struct Cell {
  std::string Content;
  StyleRef Style;
  LinkRef Link;
  int Width = 0;

  const std::string& String() const { return Content; }
  bool IsZero() const;
  // A copy sharing the style and link records.
  Cell Clone() const { return *this; }
  // Content " ", Width 1; style and link kept.
  void Empty();
};

// Equal widths, contents, styles (by value) and links; false when b is null.
bool CellEqual(const Cell& a, const Cell* b);
inline bool operator==(const Cell& a, const Cell& b) { return CellEqual(a, &b); }

// " ", width 1, no style, no link: every position of a new or cleared buffer.
const Cell& BlankCell();
// "", width 0: the continuation columns of a wide cell.
const Cell& ZeroCell();

// A cell for text measured with method: "" gives the zero cell, " " the blank
// cell, anything else a cell of the method's width with no style or link.
Cell NewCell(const WidthMethod& method, std::string_view text);

}  // namespace veltra::cellvane
