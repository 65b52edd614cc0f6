// One terminal cell and its pen: colours, styles and hyperlinks, and the SGR
// text a style turns into (its whole sequence, the shortest transition
// between two styles, its downgrade to what a terminal can show). Pure values:
// the operations allocate their results and keep no state, and the style,
// link and long-text records cells refer to are interned (intern.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

// A style as cells hold it: a four-byte handle to a record interned for
// the life of the process, so that copying and comparing cells touches no
// reference count. Equal records share one handle; the null handle means
// exactly the zero style, and differs from a handle to an explicit zero
// style only where a pen may be "not known" (see StyleDiff).
class StyleRef {
 public:
  StyleRef() = default;
  StyleRef(std::nullptr_t) {}
  // The handle of the record equal to style (interned on first use).
  explicit StyleRef(const cellvane::Style& style);

  // The record, or null for the null handle.
  const cellvane::Style* get() const;
  const cellvane::Style* operator->() const { return get(); }
  const cellvane::Style& operator*() const { return *get(); }
  explicit operator bool() const { return id_ != 0; }
  void reset() { id_ = 0; }
  uint32_t id() const { return id_; }

  friend bool operator==(StyleRef a, StyleRef b) { return a.id_ == b.id_; }
  friend bool operator==(StyleRef a, std::nullptr_t) { return a.id_ == 0; }

 private:
  uint32_t id_ = 0;
};

// Value equality, null counting as the zero style.
bool StyleEqual(const Style* a, const Style* b);
inline bool StyleEqual(StyleRef a, StyleRef b) { return a == b || StyleEqual(a.get(), b.get()); }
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
// A link as cells hold it: interned like StyleRef; null means no link.
class LinkRef {
 public:
  LinkRef() = default;
  LinkRef(std::nullptr_t) {}
  explicit LinkRef(const cellvane::Link& link);

  const cellvane::Link* get() const;
  const cellvane::Link* operator->() const { return get(); }
  const cellvane::Link& operator*() const { return *get(); }
  explicit operator bool() const { return id_ != 0; }
  void reset() { id_ = 0; }
  uint32_t id() const { return id_; }

  friend bool operator==(LinkRef a, LinkRef b) { return a.id_ == b.id_; }
  friend bool operator==(LinkRef a, std::nullptr_t) { return a.id_ == 0; }

 private:
  uint32_t id_ = 0;
};

// Same reference, or equal fields, or only one present and that one zero.
bool LinkEqual(const Link* a, const Link* b);
inline bool LinkEqual(LinkRef a, LinkRef b) { return a == b || LinkEqual(a.get(), b.get()); }
bool LinkIsZero(const Link* l);
// URL, or "" for a null link.
std::string LinkString(const Link* l);

// The text of a cell: up to kInline bytes held in place (nearly every
// grapheme cluster), a longer cluster as a handle to text interned for the
// life of the process. Equal texts have equal representations, so two
// texts compare as eight bytes.
class CellText {
 public:
  static constexpr size_t kInline = 7;

  CellText() = default;
  CellText(std::string_view text) { assign(text); }
  CellText(const char* text) { assign(std::string_view(text)); }
  CellText(const std::string& text) { assign(std::string_view(text)); }

  void assign(std::string_view text);
  void append(std::string_view more);
  void clear() { *this = CellText(); }

  std::string_view view() const {
    return len_ <= kInline ? std::string_view(bytes_, len_) : longView();
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const { return len_ <= kInline ? bytes_ : longView().data(); }
  size_t size() const { return len_ <= kInline ? len_ : view().size(); }
  bool empty() const { return len_ == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  char operator[](size_t i) const { return view()[i]; }

  friend bool operator==(const CellText& a, const CellText& b) {
    return std::memcmp(&a, &b, sizeof(CellText)) == 0;
  }
  friend bool operator==(const CellText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const CellText& a, const char* b) {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const CellText& a, const std::string& b) {
    return a.view() == std::string_view(b);
  }

 private:
  // Inline: the bytes, zero-padded, and len_ their count. Long: the first
  // four bytes hold the handle and len_ is kLong.
  static constexpr uint8_t kLong = 0xff;
  std::string_view longView() const;
  char bytes_[kInline] = {};
  uint8_t len_ = 0;
};

std::ostream& operator<<(std::ostream& os, const CellText& text);

// One terminal cell. Width is the columns it covers (0 for a column covered
// by the wide cell to its left). Trivially copyable: storing, filling and
// comparing cells copies and compares a few words.
struct Cell {
  CellText Content;
  StyleRef Style;
  LinkRef Link;
  int Width = 0;

  std::string_view String() const { return Content.view(); }
  bool IsZero() const;
  Cell Clone() const { return *this; }
  // Content " ", Width 1; style and link kept.
  void Empty();
};
// No padding either, so cells with equal bytes are equal cells.
static_assert(std::is_trivially_copyable_v<Cell> && sizeof(Cell) == 20 &&
              std::has_unique_object_representations_v<Cell>);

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
