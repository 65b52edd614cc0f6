#include "terminalui/style.hpp"

#include <utility>

namespace veltra::terminalui {

ColorValue AnsiColor(uint8_t n) { return n < 16 ? ColorValue::Basic(n) : ColorValue::Indexed(n); }

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ColorValue> HexColor(std::string_view text) {
  if (text.empty() || text.front() != '#') return std::nullopt;
  text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 6) return std::nullopt;
  int d[6] = {};
  for (size_t i = 0; i < text.size(); ++i) {
    d[i] = hexDigit(text[i]);
    if (d[i] < 0) return std::nullopt;
  }
  if (text.size() == 3) {
    return ColorValue::RGB(static_cast<uint8_t>(d[0] * 17), static_cast<uint8_t>(d[1] * 17),
                           static_cast<uint8_t>(d[2] * 17));
  }
  return ColorValue::RGB(static_cast<uint8_t>(d[0] * 16 + d[1]),
                         static_cast<uint8_t>(d[2] * 16 + d[3]),
                         static_cast<uint8_t>(d[4] * 16 + d[5]));
}

const Border& RoundedBorder() {
  static const Border border{"─", "─", "│", "│", "╭", "╮", "╰", "╯"};
  return border;
}

Style Style::with(Prop p) const {
  Style s = *this;
  s.set_ |= p;
  return s;
}

Style Style::withAttr(Prop p, uint8_t bit, bool on) const {
  Style s = with(p);
  s.attrs_ = on ? (s.attrs_ | bit) : (s.attrs_ & ~bit);
  return s;
}

Style Style::Foreground(ColorValue c) const {
  Style s = with(kFg);
  s.fg_ = c;
  return s;
}
Style Style::Background(ColorValue c) const {
  Style s = with(kBg);
  s.bg_ = c;
  return s;
}
Style Style::Bold(bool on) const { return withAttr(kBold, cellvane::AttrBold, on); }
Style Style::Faint(bool on) const { return withAttr(kFaint, cellvane::AttrFaint, on); }
Style Style::Italic(bool on) const { return withAttr(kItalic, cellvane::AttrItalic, on); }
Style Style::Reverse(bool on) const { return withAttr(kReverse, cellvane::AttrReverse, on); }
Style Style::Strikethrough(bool on) const {
  return withAttr(kStrike, cellvane::AttrStrikethrough, on);
}
Style Style::Underline(bool on) const {
  Style s = with(kUnderline);
  s.underline_ = on;
  return s;
}
Style Style::Width(int cells) const {
  Style s = with(kWidth);
  s.width_ = cells;
  return s;
}
Style Style::Height(int rows) const {
  Style s = with(kHeight);
  s.height_ = rows;
  return s;
}
Style Style::MaxWidth(int cells) const {
  Style s = with(kMaxWidth);
  s.maxWidth_ = cells;
  return s;
}
Style Style::Padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.set_ |= kPadTop | kPadRight | kPadBottom | kPadLeft;
  s.padTop_ = top;
  s.padRight_ = right;
  s.padBottom_ = bottom;
  s.padLeft_ = left;
  return s;
}
Style Style::PaddingLeft(int n) const {
  Style s = with(kPadLeft);
  s.padLeft_ = n;
  return s;
}
Style Style::PaddingRight(int n) const {
  Style s = with(kPadRight);
  s.padRight_ = n;
  return s;
}
Style Style::BorderShape(const Border& border) const {
  Style s = with(kBorder);
  s.border_ = border;
  return s;
}
Style Style::BorderForeground(ColorValue c) const {
  Style s = with(kBorderFg);
  s.borderFg_ = c;
  return s;
}

Style Style::Inherit(const Style&) const { return *this; }

cellvane::OptColor Style::GetForeground() const {
  return has(kFg) ? cellvane::OptColor(fg_) : std::nullopt;
}
cellvane::OptColor Style::GetBackground() const {
  return has(kBg) ? cellvane::OptColor(bg_) : std::nullopt;
}
cellvane::OptColor Style::GetBorderForeground() const {
  return has(kBorderFg) ? cellvane::OptColor(borderFg_) : std::nullopt;
}
bool Style::GetBold() const { return (attrs_ & cellvane::AttrBold) != 0; }
bool Style::GetFaint() const { return (attrs_ & cellvane::AttrFaint) != 0; }
bool Style::GetItalic() const { return (attrs_ & cellvane::AttrItalic) != 0; }
bool Style::GetUnderline() const { return underline_; }
bool Style::GetReverse() const { return (attrs_ & cellvane::AttrReverse) != 0; }
bool Style::GetStrikethrough() const { return (attrs_ & cellvane::AttrStrikethrough) != 0; }
int Style::GetWidth() const { return width_; }
int Style::GetHeight() const { return height_; }
int Style::GetMaxWidth() const { return maxWidth_; }
bool Style::HasBorder() const { return has(kBorder); }

cellvane::Style Style::Pen() const { return {}; }

std::string Style::Render(std::string_view text) const { return std::string(text); }

bool operator==(const Style&, const Style&) { return false; }

}  // namespace veltra::terminalui
