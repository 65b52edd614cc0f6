// A style for blocks of terminal text: colours and attributes, a width and
// height the block is filled or wrapped to, padding and a rounded border.
// Styles are values: every setter returns a changed copy, so a shared theme
// style is never changed by the code that derives a variant of it
// ("AccentStyle made bold" is AccentStyle.Bold(true)). Each property is
// either set or unset; Inherit fills the unset ones from another style.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cellvane/cell.hpp"

namespace veltra::terminalui {

using cellvane::ColorValue;

// Palette colour n of the terminal: 0 to 15 are the basic and bright
// colours, 16 to 255 the xterm palette.
ColorValue AnsiColor(uint8_t n);

// "#rrggbb" or "#rgb" (either case); none for anything else.
std::optional<ColorValue> HexColor(std::string_view text);

// The glyphs of a box border.
struct Border {
  std::string Top, Bottom, Left, Right;
  std::string TopLeft, TopRight, BottomLeft, BottomRight;
};

// "╭" "╮" "╰" "╯" corners with "─" and "│" edges.
const Border& RoundedBorder();

class Style {
 public:
  Style() = default;

  // Colours. Unset means the terminal's default.
  [[nodiscard]] Style Foreground(ColorValue c) const;
  [[nodiscard]] Style Background(ColorValue c) const;

  // Attributes; false is a set value too (it wins over an inherited true).
  [[nodiscard]] Style Bold(bool on = true) const;
  [[nodiscard]] Style Faint(bool on = true) const;
  [[nodiscard]] Style Italic(bool on = true) const;
  [[nodiscard]] Style Underline(bool on = true) const;
  [[nodiscard]] Style Reverse(bool on = true) const;
  [[nodiscard]] Style Strikethrough(bool on = true) const;

  // The block's total size in cells, padding and border included. Text wider
  // than the width is word-wrapped to what is left inside; narrower lines
  // are filled with spaces. Height adds blank lines below; it never cuts.
  [[nodiscard]] Style Width(int cells) const;
  [[nodiscard]] Style Height(int rows) const;
  // Lines are cut to this many cells, and the block to this many rows,
  // after everything else (0 or less: no limit).
  [[nodiscard]] Style MaxWidth(int cells) const;
  [[nodiscard]] Style MaxHeight(int rows) const;

  // Spaces inside the border, in the style's background.
  [[nodiscard]] Style Padding(int top, int right, int bottom, int left) const;
  [[nodiscard]] Style Padding(int vertical, int horizontal) const {
    return Padding(vertical, horizontal, vertical, horizontal);
  }
  [[nodiscard]] Style PaddingLeft(int n) const;
  [[nodiscard]] Style PaddingRight(int n) const;

  // A border on all four sides, drawn in the border colour (unset: the
  // terminal's default).
  [[nodiscard]] Style BorderShape(const Border& border) const;
  [[nodiscard]] Style BorderForeground(ColorValue c) const;

  // This style with every property it leaves unset taken from parent.
  [[nodiscard]] Style Inherit(const Style& parent) const;

  // Reading. Unset colours read as none, unset attributes as false, unset
  // sizes as 0.
  cellvane::OptColor GetForeground() const;
  cellvane::OptColor GetBackground() const;
  cellvane::OptColor GetBorderForeground() const;
  bool GetBold() const;
  bool GetFaint() const;
  bool GetItalic() const;
  bool GetUnderline() const;
  bool GetReverse() const;
  bool GetStrikethrough() const;
  int GetWidth() const;
  int GetHeight() const;
  int GetMaxWidth() const;
  int GetMaxHeight() const;
  bool HasBorder() const;

  // The pen of the text: colours and attributes only.
  cellvane::Style Pen() const;

  // text as styled terminal text. Every cell of the text gets the style's
  // colours and attributes where the text's own styling sets none (an inner
  // reset goes back to this style, not to the terminal default). Several
  // lines form a block: each is filled with spaces to the widest (or to the
  // width), then padding and border go around it. Lines are joined with
  // "\n" and end with no style open; a tab counts as four spaces. An empty
  // text with no size, padding or border gives an empty text. Keeps no
  // state, so shared styles render from any thread.
  std::string Render(std::string_view text) const;

  friend bool operator==(const Style& a, const Style& b);

 private:
  enum Prop : uint32_t {
    kFg = 1u << 0,
    kBg = 1u << 1,
    kBold = 1u << 2,
    kFaint = 1u << 3,
    kItalic = 1u << 4,
    kUnderline = 1u << 5,
    kReverse = 1u << 6,
    kStrike = 1u << 7,
    kWidth = 1u << 8,
    kHeight = 1u << 9,
    kMaxWidth = 1u << 10,
    kPadTop = 1u << 11,
    kPadRight = 1u << 12,
    kPadBottom = 1u << 13,
    kPadLeft = 1u << 14,
    kBorder = 1u << 15,
    kBorderFg = 1u << 16,
    kMaxHeight = 1u << 17,
  };

  bool has(Prop p) const { return (set_ & p) != 0; }
  Style with(Prop p) const;
  Style withAttr(Prop p, uint8_t bit, bool on) const;

  uint32_t set_ = 0;
  ColorValue fg_, bg_, borderFg_;
  uint8_t attrs_ = 0;  // cellvane Attr bits (bold, faint, italic, reverse, strikethrough)
  bool underline_ = false;
  int width_ = 0, height_ = 0, maxWidth_ = 0, maxHeight_ = 0;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  Border border_;
};

}  // namespace veltra::terminalui
