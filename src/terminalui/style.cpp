/*
 * Builds immutable text styles and renders text with them as terminal output. Setters copy the
 * style, store a value and mark its bit in set_, and that mask is what Inherit and equality use to
 * tell an unset property from one set to its default. Render returns a single plain line almost
 * directly; other text is measured, wrapped, drawn into a cell buffer, painted with padding, pen
 * and border, cut to the maximum size and turned back into a string. The order of those steps
 * matters, because later ones overwrite or trim cells left by earlier ones.
 */
#include "terminalui/style.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "cellvane/styled_string.hpp"
#include "platform/utf8.hpp"
#include "terminalui/detail/cells.hpp"
#include "terminalui/text.hpp"

namespace veltra::terminalui {

ColorValue AnsiColor(uint8_t n) { return n < 16 ? ColorValue::Basic(n) : ColorValue::Indexed(n); }

namespace {

// Gives -1 for a character that is no hex digit, which HexColor uses to reject the whole text.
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
    // Times 17 repeats the digit, as the short form means: in "#f80" the 8 becomes 136, which is
    // 0x88, and f becomes 255.
    return ColorValue::RGB(static_cast<uint8_t>(d[0] * 17), static_cast<uint8_t>(d[1] * 17),
                           static_cast<uint8_t>(d[2] * 17));
  }
  return ColorValue::RGB(static_cast<uint8_t>(d[0] * 16 + d[1]),
                         static_cast<uint8_t>(d[2] * 16 + d[3]),
                         static_cast<uint8_t>(d[4] * 16 + d[5]));
}

const Border& RoundedBorder() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The order follows the fields of Border: top, bottom, left, right, then the corners.
  static const Border border{"─", "─", "│", "│", "╭", "╮", "╰", "╯"};
  return border;
}

// Copies the style and marks p as set; the setter then stores the value in the copy. A setter that
// skipped the mark would have its value overwritten by Inherit and ignored by the colour getters.
Style Style::with(Prop p) const {
  Style s = *this;
  s.set_ |= p;
  return s;
}

// Switching an attribute off clears its bit but still marks it as set, so Bold(false) keeps a bold
// parent from showing through in Inherit.
Style Style::withAttr(Prop p, uint8_t bit, bool on) const {
  Style s = with(p);
  s.attrs_ = static_cast<uint8_t>(on ? (s.attrs_ | bit) : (s.attrs_ & ~bit));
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
// Kept apart from attrs_ because the cell style holds underline as a kind of line, not as an
// attribute bit.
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
Style Style::MaxHeight(int rows) const {
  Style s = with(kMaxHeight);
  s.maxHeight_ = rows;
  return s;
}
// All four sides become set, even those given as 0, so none of them is inherited afterwards.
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

Style Style::Inherit(const Style& parent) const {
  Style s = *this;
  // Only what the parent sets and this style does not. A child with Bold(false) and no width,
  // under a parent with Bold(true) and Width(20), stays not bold and takes the width.
  const uint32_t take = parent.set_ & ~set_;
  auto from = [&](Prop p) { return (take & p) != 0; };
  if (from(kFg)) s.fg_ = parent.fg_;
  if (from(kBg)) s.bg_ = parent.bg_;
  auto attr = [&](Prop p, uint8_t bit) {
    // Replaces the one bit and leaves the neighbouring attributes in the shared byte alone.
    if (from(p)) s.attrs_ = static_cast<uint8_t>((s.attrs_ & ~bit) | (parent.attrs_ & bit));
  };
  attr(kBold, cellvane::AttrBold);
  attr(kFaint, cellvane::AttrFaint);
  attr(kItalic, cellvane::AttrItalic);
  attr(kReverse, cellvane::AttrReverse);
  attr(kStrike, cellvane::AttrStrikethrough);
  if (from(kUnderline)) s.underline_ = parent.underline_;
  if (from(kWidth)) s.width_ = parent.width_;
  if (from(kHeight)) s.height_ = parent.height_;
  if (from(kMaxWidth)) s.maxWidth_ = parent.maxWidth_;
  if (from(kMaxHeight)) s.maxHeight_ = parent.maxHeight_;
  if (from(kPadTop)) s.padTop_ = parent.padTop_;
  if (from(kPadRight)) s.padRight_ = parent.padRight_;
  if (from(kPadBottom)) s.padBottom_ = parent.padBottom_;
  if (from(kPadLeft)) s.padLeft_ = parent.padLeft_;
  if (from(kBorder)) s.border_ = parent.border_;
  if (from(kBorderFg)) s.borderFg_ = parent.borderFg_;
  // Inherited properties count as set from here on, so a further Inherit cannot replace them: the
  // nearest parent wins.
  s.set_ |= take;
  return s;
}

cellvane::OptColor Style::GetForeground() const {
  return has(kFg) ? cellvane::OptColor(fg_) : std::nullopt;
}
cellvane::OptColor Style::GetBackground() const {
  return has(kBg) ? cellvane::OptColor(bg_) : std::nullopt;
}
cellvane::OptColor Style::GetBorderForeground() const {
  return has(kBorderFg) ? cellvane::OptColor(borderFg_) : std::nullopt;
}
// The attribute getters need no has check: a bit in attrs_ starts at 0 and changes only together
// with its mark in set_.
bool Style::GetBold() const { return (attrs_ & cellvane::AttrBold) != 0; }
bool Style::GetFaint() const { return (attrs_ & cellvane::AttrFaint) != 0; }
bool Style::GetItalic() const { return (attrs_ & cellvane::AttrItalic) != 0; }
bool Style::GetUnderline() const { return underline_; }
bool Style::GetReverse() const { return (attrs_ & cellvane::AttrReverse) != 0; }
bool Style::GetStrikethrough() const { return (attrs_ & cellvane::AttrStrikethrough) != 0; }
int Style::GetWidth() const { return width_; }
int Style::GetHeight() const { return height_; }
int Style::GetMaxWidth() const { return maxWidth_; }
int Style::GetMaxHeight() const { return maxHeight_; }
bool Style::HasBorder() const { return has(kBorder); }

// Colours are copied only when set, so an unset one stays empty in the pen. Size, padding and
// border have no part in it, which lets Render use the pen for the text area alone.
cellvane::Style Style::Pen() const {
  cellvane::Style pen;
  if (has(kFg)) pen.Fg = fg_;
  if (has(kBg)) pen.Bg = bg_;
  pen.Attrs = attrs_;
  if (underline_) pen.Underline = cellvane::UnderlineSingle;
  return pen;
}

namespace {

// Text the pen can wrap as it is: one line of valid UTF-8 with no escape
// sequence, line break or tab, so drawing it would change nothing but drop
// controls (which a terminal ignores). Kept unchanged, a NUL can mark where
// the style's opening sequence ends.
bool plainLine(std::string_view text) {
  for (char c : text) {
    if (c == '\x1b' || c == '\n' || c == '\r' || c == '\t') return false;
  }
  return ValidUTF8(text);
}

// The block's text: tabs as four spaces (drawing drops tabs), CR LF as LF.
std::string blockText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') {
      out += "    ";
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only the CR is dropped here; the next round appends the LF. A CR without an LF after it is
      // kept.
      continue;
    } else {
      out += text[i];
    }
  }
  return out;
}

// base with every property that the cell's own style sets taken from it.
cellvane::Style over(const cellvane::Style& base, const cellvane::Style* own) {
  // A cell without a style record takes the base as it is.
  if (own == nullptr) return base;
  cellvane::Style s = base;
  if (own->Fg) s.Fg = own->Fg;
  if (own->Bg) s.Bg = own->Bg;
  if (own->UnderlineColor) s.UnderlineColor = own->UnderlineColor;
  if (own->Underline != cellvane::UnderlineNone) s.Underline = own->Underline;
  // Attributes add up: the cell's own style can add italic to a bold base but cannot take the bold
  // away.
  s.Attrs |= own->Attrs;
  return s;
}

// Gives the cells of an area a pen underneath their own styles; cells that
// shared a style record still share one afterwards.
class penPainter {
 public:
  explicit penPainter(cellvane::Style pen) : pen_(std::move(pen)) {}

  void paint(cellvane::Buffer& buffer, cellvane::Area area) {
    // An empty pen would change nothing, so the cells keep their records.
    if (pen_.IsZero()) return;
    // The area is clamped to the buffer, so an empty or partly outside area is harmless.
    for (int y = std::max(area.Min.Y, 0); y < std::min(area.Max.Y, buffer.Height()); ++y) {
      std::vector<cellvane::Cell>& cells = buffer.Lines[static_cast<size_t>(y)].Cells;
      for (int x = std::max(area.Min.X, 0); x < std::min(area.Max.X, buffer.Width()); ++x) {
        cellvane::Cell& c = cells[static_cast<size_t>(x)];
        c.Style = styled(c.Style);
      }
    }
  }

 private:
  cellvane::StyleRef styled(const cellvane::StyleRef& own) {
    // One result per distinct record, found by its address; all unstyled cells share the null key.
    // Ten cells with the same record cost one merge and get one new record.
    auto [it, fresh] = memo_.try_emplace(own.get());
    if (fresh) it->second = cellvane::StyleRef(over(pen_, own.get()));
    return it->second;
  }

  cellvane::Style pen_;
  std::map<const cellvane::Style*, cellvane::StyleRef> memo_;
};

void putGlyph(cellvane::Buffer& buffer, int x, int y, const std::string& glyph,
              const cellvane::StyleRef& style) {
  // Positions outside the buffer are ignored. The glyph is stored as one cell wide, whatever its
  // text.
  if (y < 0 || y >= buffer.Height() || x < 0 || x >= buffer.Width()) return;
  buffer.Lines[static_cast<size_t>(y)].Cells[static_cast<size_t>(x)] =
      cellvane::Cell{glyph, style, nullptr, 1};
}

// A wide character drawn in the last column of the area reaches into the
// padding or border beside it; it becomes a space in its style there, and
// the column it reached is blank again.
void clipWide(cellvane::Buffer& buffer, cellvane::Area area) {
  const int right = std::min(area.Max.X, buffer.Width());
  for (int y = std::max(area.Min.Y, 0); y < std::min(area.Max.Y, buffer.Height()); ++y) {
    std::vector<cellvane::Cell>& cells = buffer.Lines[static_cast<size_t>(y)].Cells;
    for (int x = std::max(area.Min.X, 0); x < right; ++x) {
      cellvane::Cell& c = cells[static_cast<size_t>(x)];
      // With right at 10, a cell of width 2 at column 9 reaches 11: column 9 becomes a space and
      // column 10 is blanked.
      if (c.Width <= 1 || x + c.Width <= right) continue;
      const int end = std::min(x + c.Width, buffer.Width());
      // Copied before the loop, since c refers to the first cell that the loop overwrites.
      const cellvane::Cell space{" ", c.Style, c.Link, 1};
      for (int k = x; k < end; ++k) {
        cells[static_cast<size_t>(k)] = k < right ? space : cellvane::BlankCell();
      }
      break;
    }
  }
}

// Cuts every line to at most width columns; a wide cell that the cut would
// split becomes a space in its style.
void cutLines(cellvane::Buffer& buffer, int width) {
  for (cellvane::Line& line : buffer.Lines) {
    // Lines that already fit keep their length; none is padded here.
    if (line.Len() <= width) continue;
    line.Cells.resize(static_cast<size_t>(width));
    // Walks back from the cut past cells of width 0 to the nearest one with a width, the only one
    // that can cross it. With width 5, a cell of width 2 at column 4 ends at 6 and becomes a
    // space.
    for (int x = width - 1; x >= 0; --x) {
      cellvane::Cell& c = line.Cells[static_cast<size_t>(x)];
      if (c.Width == 0) continue;
      if (x + c.Width > width) {
        for (int k = x; k < width; ++k) {
          line.Cells[static_cast<size_t>(k)] = cellvane::Cell{" ", c.Style, c.Link, 1};
        }
      }
      break;
    }
  }
}

}  // namespace

// Lays the text out from the inside outwards. The content is measured first, the buffer is sized
// from it, and then text, padding, pen, border and the final cuts follow in that order.
std::string Style::Render(std::string_view text) const {
  const bool border = has(kBorder);
  // Negative padding counts as none, so the areas computed below never reach outside the frame.
  const int padTop = std::max(padTop_, 0), padRight = std::max(padRight_, 0);
  const int padBottom = std::max(padBottom_, 0), padLeft = std::max(padLeft_, 0);
  const bool block = border || width_ > 0 || height_ > 0 || maxWidth_ > 0 || maxHeight_ > 0 ||
                     padTop > 0 || padRight > 0 || padBottom > 0 || padLeft > 0;
  const cellvane::Style pen = Pen();
  if (!block && text.empty()) return {};
  // The short way is only for one plain line without a frame or size. Several lines need the
  // buffer even then, as each is filled to the widest.
  if (!block && plainLine(text)) {
    return pen.IsZero() ? std::string(text) : pen.Styled(text);
  }

  std::string content = blockText(text);
  const int edge = border ? 1 : 0;
  const int frameWidth = padLeft + padRight + 2 * edge;
  int contentWidth = 0;
  if (width_ > 0) {
    // What the frame leaves over: Width(20) with a border and one column of padding on each side
    // leaves 20 - 4 = 16. If the frame alone is wider than width_, the content gets 0 columns and
    // the block is as wide as its frame.
    contentWidth = std::max(width_ - frameWidth, 0);
    // The namespace is spelled out because the member Style::Width would hide the free function.
    if (contentWidth > 0 && terminalui::Width(content) > contentWidth) {
      content = WordWrap(content, contentWidth);
    }
  } else {
    contentWidth = terminalui::Width(content);
  }
  // Counted after wrapping, which may have added lines.
  const int lines = terminalui::Height(content);
  const int width = contentWidth + frameWidth;
  // Height is a minimum: two lines in a border need 4 rows, so Height(6) gives 6 and Height(3)
  // still gives 4. The extra rows fall into the text area and get its pen.
  const int height = std::max(lines + padTop + padBottom + 2 * edge, height_);
  if (height <= 0) return {};
  // Without columns there are no cells to draw, but the rows still count: three rows are two line
  // breaks.
  if (width <= 0) return std::string(static_cast<size_t>(height - 1), '\n');

  cellvane::ScreenBuffer screen = cellvane::NewScreenBuffer(width, height);
  screen.Method = detail::kWidthMethod;
  cellvane::Buffer& buffer = screen.RenderBuffer.Buffer;
  const cellvane::Area inside{{edge, edge}, {width - edge, height - edge}};
  const cellvane::Area textArea{{edge + padLeft, edge + padTop},
                                {width - edge - padRight, height - edge - padBottom}};
  if (!AreaEmpty(textArea)) {
    cellvane::StyledString(std::move(content)).Draw(screen, textArea);
    // Must come before the painting below, because it leaves blank, unstyled cells in the padding
    // or border column beside the text.
    clipWide(buffer, textArea);
  }

  // The padding shows only the background; the text and its fill the
  // whole pen.
  if (has(kBg)) {
    cellvane::Style padPen;
    padPen.Bg = bg_;
    // The frame around the text is split into four strips that do not overlap: above and below
    // over the full inner width, left and right only beside the text rows.
    penPainter padding(padPen);
    padding.paint(buffer, {inside.Min, {inside.Max.X, textArea.Min.Y}});
    padding.paint(buffer, {{inside.Min.X, textArea.Max.Y}, inside.Max});
    padding.paint(buffer, {{inside.Min.X, textArea.Min.Y}, {textArea.Min.X, textArea.Max.Y}});
    padding.paint(buffer, {{textArea.Max.X, textArea.Min.Y}, {inside.Max.X, textArea.Max.Y}});
  }
  // Covers the whole text area, so the fill after short lines also gets attributes such as
  // underline and reverse.
  penPainter(pen).paint(buffer, textArea);

  if (border) {
    cellvane::Style borderPen;
    if (has(kBorderFg)) borderPen.Fg = borderFg_;
    // Without a border colour the glyphs carry no style record. The block's background and
    // attributes are not applied to the border in either case.
    const cellvane::StyleRef ref =
        borderPen.IsZero() ? cellvane::StyleRef() : cellvane::StyleRef(borderPen);
    const int right = width - 1, bottom = height - 1;
    putGlyph(buffer, 0, 0, border_.TopLeft, ref);
    putGlyph(buffer, right, 0, border_.TopRight, ref);
    putGlyph(buffer, 0, bottom, border_.BottomLeft, ref);
    putGlyph(buffer, right, bottom, border_.BottomRight, ref);
    // Starts at 1 and stops before right, so the corners stay in place.
    for (int x = 1; x < right; ++x) {
      putGlyph(buffer, x, 0, border_.Top, ref);
      putGlyph(buffer, x, bottom, border_.Bottom, ref);
    }
    for (int y = 1; y < bottom; ++y) {
      putGlyph(buffer, 0, y, border_.Left, ref);
      putGlyph(buffer, right, y, border_.Right, ref);
    }
  }
  // The cuts come last and trim the finished block, so they can remove the right or bottom border.
  if (maxWidth_ > 0) cutLines(buffer, maxWidth_);
  if (maxHeight_ > 0 && buffer.Height() > maxHeight_) {
    buffer.Lines.resize(static_cast<size_t>(maxHeight_));
  }
  return cellvane::LinesRender(buffer.Lines);
}

// Styles are equal when they set the same properties to the same values; values of unset
// properties do not count. Style().Bold(false) differs from Style() although both draw alike,
// because Inherit treats them differently.
bool operator==(const Style& a, const Style& b) {
  if (a.set_ != b.set_) return false;
  // Testing only a is enough, as both masks are known to be equal here.
  auto same = [&](Style::Prop p, auto Style::*field) { return !a.has(p) || a.*field == b.*field; };
  auto sameColor = [&](Style::Prop p, ColorValue Style::*field) {
    return !a.has(p) || cellvane::colorEqual(a.*field, b.*field);
  };
  auto sameBorder = [&] {
    const Border& x = a.border_;
    const Border& y = b.border_;
    return !a.has(Style::kBorder) ||
           (x.Top == y.Top && x.Bottom == y.Bottom && x.Left == y.Left && x.Right == y.Right &&
            x.TopLeft == y.TopLeft && x.TopRight == y.TopRight && x.BottomLeft == y.BottomLeft &&
            x.BottomRight == y.BottomRight);
  };
  return sameColor(Style::kFg, &Style::fg_) && sameColor(Style::kBg, &Style::bg_) &&
         sameColor(Style::kBorderFg, &Style::borderFg_) && a.attrs_ == b.attrs_ &&
         same(Style::kUnderline, &Style::underline_) && same(Style::kWidth, &Style::width_) &&
         same(Style::kHeight, &Style::height_) && same(Style::kMaxWidth, &Style::maxWidth_) &&
         same(Style::kMaxHeight, &Style::maxHeight_) && same(Style::kPadTop, &Style::padTop_) &&
         same(Style::kPadRight, &Style::padRight_) && same(Style::kPadBottom, &Style::padBottom_) &&
         same(Style::kPadLeft, &Style::padLeft_) && sameBorder();
}

}  // namespace veltra::terminalui
