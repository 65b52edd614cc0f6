/*
 * Turns pens and colours into SGR text and compares the parts of a terminal cell. A style is
 * written whole by AppendStyleString or as a change from another style by AppendStyleDiff; both
 * open a sequence, collect codes through the append helpers and finish in closeCodes. The flag
 * `first`, handed by reference from helper to helper, stays true until a code is written, so it
 * places the semicolons and also reveals an empty list. Colours of different kinds meet in RGBA,
 * which reads a palette computed at compile time. The comparisons count a null style or link as
 * the zero one.
 */
#include "cellvane/cell.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "cellvane/buffer.hpp"
#include "cellvane/color_profile.hpp"

namespace veltra::cellvane {

namespace {

// The xterm palette as 8-bit channels: the 16 system colours, the 6x6x6
// cube and the 24 greys.
struct rgb8 {
  uint8_t r, g, b;
};

constexpr std::array<rgb8, 256> makePalette() {
  std::array<rgb8, 256> p{};
  constexpr rgb8 system[16] = {
      {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
      {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xc0, 0xc0, 0xc0},
      {0x80, 0x80, 0x80}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
      {0x00, 0x00, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
  };
  for (int i = 0; i < 16; ++i) p[i] = system[i];
  constexpr uint8_t level[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
  // i is read as three base-6 digits with red the highest: i = 180 gives levels 5, 0, 0, so entry
  // 196 is ff0000. nearestPalette in color_profile.cpp numbers the cube the same way, and the two
  // must stay in step.
  for (int i = 0; i < 216; ++i) p[16 + i] = {level[i / 36], level[(i / 6) % 6], level[i % 6]};
  for (int i = 0; i < 24; ++i) {
    const auto v = static_cast<uint8_t>(8 + 10 * i);
    p[232 + i] = {v, v, v};
  }
  return p;
}

constexpr std::array<rgb8, 256> kPalette = makePalette();

// Appends the decimal form of v.
void appendInt(std::string& out, unsigned v) {
  char buf[12];
  // The ten digits of the largest 32-bit value fit in buf, so no error check is needed. to_chars
  // writes no terminating zero; r.ptr marks the end of the digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Appends ";" before every code but the first.
void appendCode(std::string& out, bool& first, std::string_view code) {
  if (!first) out += ';';
  first = false;
  out += code;
}

// Ends the code list begun at start: "m", or with no code collected the
// plain reset "\x1b[m" in place of the list.
void closeCodes(std::string& out, size_t start, bool noCode) {
  if (noCode) {
    // Cuts back only as far as start, so whatever the caller already had in out survives.
    out.resize(start);
    out += "\x1b[m";
    return;
  }
  out += 'm';
}

// A 16-bit channel as written in a 38;2 form: shifted down when it does not
// fit in 8 bits.
unsigned channel8(uint32_t v) { return v > 255 ? v >> 8 : v; }

enum class role : uint8_t { fg, bg, underline };

// The code of a present colour in one role.
void appendColor(std::string& out, bool& first, const ColorValue& c, role r) {
  // The separator is handled here because a colour code is built in pieces, while appendCode takes
  // a finished one.
  if (!first) out += ';';
  first = false;
  switch (c.kind) {
    case ColorValue::Kind::basic:
      if (r == role::underline) {
        // Underline colour has no short codes like 30 to 37, so a basic colour takes the indexed
        // form too.
        out += "58;5;";
        appendInt(out, c.Index);
      } else if (c.Index < 8) {
        appendInt(out, (r == role::fg ? 30u : 40u) + c.Index);
      } else if (c.Index < 16) {
        // Bright colours count from 90 or 100: index 9 becomes 91 as foreground and 101 as
        // background.
        appendInt(out, (r == role::fg ? 90u : 100u) + c.Index - 8);
      } else {
        out += r == role::fg ? "39" : "49";
      }
      return;
    case ColorValue::Kind::indexed:
      out += r == role::fg ? "38;5;" : r == role::bg ? "48;5;" : "58;5;";
      appendInt(out, c.Index);
      return;
    case ColorValue::Kind::rgb:
    case ColorValue::Kind::other: {
      // RGBA repeats an 8-bit value in both bytes, so 0x5f arrives as 0x5f5f and channel8 shifts
      // it back to 0x5f. Alpha has no place in these forms and is not written.
      const ColorChannels ch = c.RGBA();
      out += r == role::fg ? "38;2;" : r == role::bg ? "48;2;" : "58;2;";
      appendInt(out, channel8(ch.R));
      out += ';';
      appendInt(out, channel8(ch.G));
      out += ';';
      appendInt(out, channel8(ch.B));
      return;
    }
  }
}

// The code of a colour in a transition: the default of the role when absent.
void appendDiffColor(std::string& out, bool& first, const OptColor& c, role r) {
  if (c) {
    appendColor(out, first, *c, r);
  } else {
    appendCode(out, first, r == role::fg ? "39" : r == role::bg ? "49" : "59");
  }
}

bool styleFieldsEqual(const Style& a, const Style& b) {
  return a.Attrs == b.Attrs && a.Underline == b.Underline && colorEqual(a.Fg, b.Fg) &&
         colorEqual(a.Bg, b.Bg) && colorEqual(a.UnderlineColor, b.UnderlineColor);
}

// The set codes of the attribute bits, in bit order.
constexpr std::string_view kAttrSet[8] = {"1", "2", "3", "5", "6", "7", "8", "9"};
// The reset codes of the bits that reset alone (italic and bit 5 upwards).
constexpr std::string_view kAttrReset[8] = {"", "", "23", "", "", "27", "28", "29"};

}  // namespace

ColorValue ColorValue::Basic(uint8_t index) {
  ColorValue c;
  c.kind = Kind::basic;
  c.Index = index;
  return c;
}

ColorValue ColorValue::Indexed(uint8_t index) {
  ColorValue c;
  c.kind = Kind::indexed;
  c.Index = index;
  return c;
}

ColorValue ColorValue::RGB(uint8_t r, uint8_t g, uint8_t b) {
  ColorValue c;
  c.kind = Kind::rgb;
  c.R = r;
  c.G = g;
  c.B = b;
  return c;
}

ColorValue ColorValue::Other(uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
  ColorValue c;
  c.kind = Kind::other;
  c.R = r;
  c.G = g;
  c.B = b;
  c.A = a;
  return c;
}

ColorChannels ColorValue::RGBA() const {
  // Multiplying by 0x101 copies the byte into both halves, so 0 stays 0 and 0xff reaches the full
  // 0xffff.
  auto wide = [](uint32_t v) { return v * 0x101; };
  switch (kind) {
    case Kind::basic:
    case Kind::indexed: {
      const rgb8 p = kPalette[Index];
      return {wide(p.r), wide(p.g), wide(p.b), 0xffff};
    }
    case Kind::rgb:
      // Only the low bytes count and A is ignored. The rgb shortcut in colorEqual masks the same
      // way and must keep agreeing with this.
      return {wide(R & 0xff), wide(G & 0xff), wide(B & 0xff), 0xffff};
    case Kind::other:
      break;
  }
  return {R, G, B, A};
}

bool colorEqual(const OptColor& a, const OptColor& b) {
  if (!a || !b) return !a && !b;
  // Colours of one kind compare without the palette look-up: this runs for
  // every cell of every frame.
  if (a->kind == b->kind) {
    switch (a->kind) {
      case ColorValue::Kind::basic:
      case ColorValue::Kind::indexed:
        // Two indices can name the same channels (0 and 16 are both black), so a mismatch falls
        // through to the palette comparison instead of returning false.
        if (a->Index == b->Index) return true;
        break;
      case ColorValue::Kind::rgb:
        return (a->R & 0xff) == (b->R & 0xff) && (a->G & 0xff) == (b->G & 0xff) &&
               (a->B & 0xff) == (b->B & 0xff);
      case ColorValue::Kind::other:
        return a->R == b->R && a->G == b->G && a->B == b->B && a->A == b->A;
    }
  }
  // Across kinds the channels decide: Basic(9), Indexed(196) and RGB(255, 0, 0) are all equal.
  return a->RGBA() == b->RGBA();
}

bool Style::IsZero() const { return !Fg && !Bg && !UnderlineColor && Underline == 0 && Attrs == 0; }

std::string Style::String() const {
  std::string out;
  AppendStyleString(out, this);
  return out;
}

void AppendStyleString(std::string& out, const Style* style) {
  // A null style leaves here as well, which is what allows the dereferences below.
  if (StyleIsZero(style)) {
    out += "\x1b[m";
    return;
  }
  const size_t start = out.size();
  out += "\x1b[";
  bool first = true;
  for (int bit = 0; bit < 8; ++bit) {
    if (style->Attrs & (1u << bit)) appendCode(out, first, kAttrSet[bit]);
  }
  // A single underline is plain 4, while the other shapes need the colon form: curly gives 4:3. A
  // value above UnderlineDashed adds no code.
  if (style->Underline == UnderlineSingle) {
    appendCode(out, first, "4");
  } else if (style->Underline >= UnderlineDouble && style->Underline <= UnderlineDashed) {
    appendCode(out, first, "4:");
    appendInt(out, style->Underline);
  }
  if (style->Fg) appendColor(out, first, *style->Fg, role::fg);
  if (style->Bg) appendColor(out, first, *style->Bg, role::bg);
  if (style->UnderlineColor) appendColor(out, first, *style->UnderlineColor, role::underline);
  closeCodes(out, start, first);
}

std::string Style::Styled(std::string_view text) const {
  if (IsZero()) return std::string(text);
  std::string out = String();
  out += text;
  out += "\x1b[m";
  return out;
}

bool StyleIsZero(const Style* s) { return s == nullptr || s->IsZero(); }

bool StyleEqual(const Style* a, const Style* b) {
  if (a == b) return true;
  // Two null pointers were already caught as identical, so exactly one side is null here and the
  // other must be a zero style to match.
  if (a == nullptr || b == nullptr) return StyleIsZero(a) && StyleIsZero(b);
  return styleFieldsEqual(*a, *b);
}

std::string StyleDiff(const Style* from, const Style* to) {
  std::string out;
  AppendStyleDiff(out, from, to);
  return out;
}

// A null `from` is an unknown pen, so all of `to` is written, including a reset when `to` is an
// explicit zero style. A null `to` asks for the default pen and gives a reset, unless `from` is
// null as well.
void AppendStyleDiff(std::string& out, const Style* from, const Style* to) {
  if (from == nullptr && to == nullptr) return;
  if (from != nullptr && to != nullptr && StyleEqual(from, to)) return;
  if (from == nullptr) {
    AppendStyleString(out, to);
    return;
  }
  if (StyleIsZero(to)) {
    out += "\x1b[m";
    return;
  }

  // Neither pointer is null from here on. Codes go out as colours, then resets, then sets; a 22
  // placed after a 1 would switch the new bold off again. From bold with a red foreground to faint
  // without colour, the text is "\x1b[39;22;2m".
  const size_t start = out.size();
  out += "\x1b[";
  bool first = true;
  if (!colorEqual(from->Fg, to->Fg)) appendDiffColor(out, first, to->Fg, role::fg);
  if (!colorEqual(from->Bg, to->Bg)) appendDiffColor(out, first, to->Bg, role::bg);
  if (!colorEqual(from->UnderlineColor, to->UnderlineColor))
    appendDiffColor(out, first, to->UnderlineColor, role::underline);

  const unsigned fa = from->Attrs;
  const unsigned ta = to->Attrs;
  unsigned changed = fa ^ ta;
  const bool underlineChanged = from->Underline != to->Underline;

  // 22 and 25 each reset two attributes at once, so both count as changed
  // and the sets below turn back on whichever one `to` keeps.
  constexpr unsigned kIntensity = AttrBold | AttrFaint;
  constexpr unsigned kBlink = AttrSlowBlink | AttrRapidBlink;
  // Masking with fa keeps only bits being turned off, so going from plain to bold writes 1 without
  // a 22 before it.
  const bool resetIntensity = (changed & kIntensity & fa) != 0;
  const bool resetBlink = (changed & kBlink & fa) != 0;
  // From bold and faint to bold alone, `changed` starts with just the faint bit. Code 22 clears
  // both, so bold has to be marked too for the last loop to restore it, giving 22;1.
  if (resetIntensity) {
    appendCode(out, first, "22");
    changed |= kIntensity;
  }
  if (changed & fa & AttrItalic) appendCode(out, first, "23");
  // Code 24 is needed only when the underline goes away; a new shape replaces the old one through
  // its own 4 or 4:n.
  if (underlineChanged && to->Underline == UnderlineNone) appendCode(out, first, "24");
  if (resetBlink) {
    appendCode(out, first, "25");
    changed |= kBlink;
  }
  for (int bit = 5; bit < 8; ++bit) {
    if (changed & fa & (1u << bit)) appendCode(out, first, kAttrReset[bit]);
  }

  for (int bit = 0; bit < 8; ++bit) {
    // Underline is not an Attrs bit. Writing it just before bit 3 slots the 4 between italic's 3
    // and slow blink's 5.
    if (bit == 3 && underlineChanged && to->Underline == UnderlineSingle)
      appendCode(out, first, "4");
    if (changed & ta & (1u << bit)) appendCode(out, first, kAttrSet[bit]);
  }
  if (underlineChanged && to->Underline >= UnderlineDouble && to->Underline <= UnderlineDashed) {
    appendCode(out, first, "4:");
    appendInt(out, to->Underline);
  }
  closeCodes(out, start, first);
}

Style ConvertStyle(const Style& style, ColorProfile profile) {
  switch (profile) {
    case ColorProfile::NoTTY:
      return Style{};
    case ColorProfile::TrueColor:
      return style;
    default:
      break;
  }
  // Unknown, Ascii, ANSI and ANSI256 arrive here. ConvertColor drops the colours for the first
  // two, while the attributes and underline shape are kept from the copy for all four.
  Style out = style;
  out.Fg = ConvertColor(style.Fg, profile);
  out.Bg = ConvertColor(style.Bg, profile);
  out.UnderlineColor = ConvertColor(style.UnderlineColor, profile);
  return out;
}

bool LinkIsZero(const Link* l) { return l == nullptr || l->IsZero(); }

bool LinkEqual(const Link* a, const Link* b) {
  if (a == b) return true;
  if (a == nullptr) return b->IsZero();
  if (b == nullptr) return a->IsZero();
  return a->URL == b->URL && a->Params == b->Params;
}

std::string LinkString(const Link* l) { return l == nullptr ? std::string() : l->URL; }

bool Cell::IsZero() const {
  return Width == 0 && Content.empty() && StyleIsZero(Style.get()) && LinkIsZero(Link.get());
}

// Leaves a visible blank, not a zero cell: IsZero is false afterwards.
void Cell::Empty() {
  Content = " ";
  Width = 1;
}

bool CellEqual(const Cell& a, const Cell* b) {
  if (b == nullptr || a.Width != b->Width || !(a.Content == b->Content)) return false;
  // The handle overloads are chosen here, so equal handles settle the answer without looking at
  // the records.
  return StyleEqual(a.Style, b->Style) && LinkEqual(a.Link, b->Link);
}

const Cell& BlankCell() {
  static const Cell blank{" ", nullptr, nullptr, 1};
  return blank;
}

const Cell& ZeroCell() {
  static const Cell zero{};
  return zero;
}

Cell NewCell(const WidthMethod& method, std::string_view text) {
  // These two texts are not measured: they get widths 0 and 1 whatever the method would report.
  if (text.empty()) return ZeroCell();
  if (text == " ") return BlankCell();
  Cell c;
  c.Content = text;
  c.Width = method.StringWidth(text);
  return c;
}

}  // namespace veltra::cellvane
