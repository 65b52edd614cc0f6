/*
 * Plays terminal output through the libvterm emulator and compares the screen it produces with a
 * cell buffer. Feed filters the bytes and hands them to the emulator, At translates one emulated
 * cell back into the buffer's terms, and Row, Text and Diff are built on At. Before styles are
 * compared, Visible reduces the expected one to what At can report, so both sides share one form.
 * Rows that scroll off the top are collected through a callback into scrollback_.
 */
#include "support/screen_oracle.hpp"

#include <fmt/format.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>

namespace veltra::testsupport {

using cellvane::ColorValue;
using cellvane::OptColor;
using cellvane::Style;

namespace {

ColorValue basic(uint8_t index) {
  ColorValue c;
  c.kind = ColorValue::Kind::basic;
  c.Index = index;
  return c;
}

ColorValue indexed(uint8_t index) {
  ColorValue c;
  c.kind = ColorValue::Kind::indexed;
  c.Index = index;
  return c;
}

ColorValue rgb(uint8_t r, uint8_t g, uint8_t b) {
  ColorValue c;
  c.kind = ColorValue::Kind::rgb;
  c.R = r;
  c.G = g;
  c.B = b;
  return c;
}

// Palette colours 0 to 15 as basic ones, colours known only by channels as
// 8-bit RGB: the forms the emulator reports.
OptColor normalise(const OptColor& c) {
  // No colour means the terminal's default and stays that way.
  if (!c) return c;
  switch (c->kind) {
    case ColorValue::Kind::basic:
      return basic(c->Index & 15);
    case ColorValue::Kind::indexed:
      // Indexed 9 becomes basic 9 while indexed 200 stays indexed. fromVterm splits at the same
      // 16, which matters because sameColor compares kinds before values.
      return c->Index < 16 ? basic(c->Index) : indexed(c->Index);
    case ColorValue::Kind::rgb:
      return rgb(static_cast<uint8_t>(c->R), static_cast<uint8_t>(c->G),
                 static_cast<uint8_t>(c->B));
    case ColorValue::Kind::other:
      // These channels are 16 bits wide, so the high byte is kept: 0xABCD becomes 0xAB.
      return rgb(static_cast<uint8_t>(c->R >> 8), static_cast<uint8_t>(c->G >> 8),
                 static_cast<uint8_t>(c->B >> 8));
  }
  return c;
}

bool sameColor(const OptColor& a, const OptColor& b) {
  // Two absent colours are equal; an absent one differs from any set one, even if they would look
  // alike.
  if (!a || !b) return !a && !b;
  if (a->kind != b->kind) return false;
  if (a->kind == ColorValue::Kind::rgb) return a->R == b->R && a->G == b->G && a->B == b->B;
  return a->Index == b->Index;
}

bool sameStyle(const Style& a, const Style& b) {
  return sameColor(a.Fg, b.Fg) && sameColor(a.Bg, b.Bg) && a.Underline == b.Underline &&
         a.Attrs == b.Attrs;
}

OptColor fromVterm(const VTermColor& c, bool isDefault) {
  // Checked first because a default colour still carries an index or channels, which would
  // otherwise be reported as if set.
  if (isDefault) return std::nullopt;
  if (VTERM_COLOR_IS_INDEXED(&c))
    return c.indexed.idx < 16 ? basic(c.indexed.idx) : indexed(c.indexed.idx);
  return rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// Encodes one code point as UTF-8: U+00E9 takes the two-byte branch and gives C3 A9, U+20AC the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string describeColor(const OptColor& c) {
  if (!c) return "default";
  switch (c->kind) {
    case ColorValue::Kind::basic:
      return fmt::format("basic {}", c->Index);
    case ColorValue::Kind::indexed:
      return fmt::format("index {}", c->Index);
    // Diff describes styles that have been through Visible or come from At, so the channels fit
    // two hex digits here.
    default:
      return fmt::format("#{:02x}{:02x}{:02x}", c->R, c->G, c->B);
  }
}

// The emulator's text of a cell as a buffer would hold it.
struct expectedCell {
  // The defaults describe a blank, which is what Diff expects wherever the buffer has no cell.
  std::string text = " ";
  int width = 1;
  Style style;
};

// Whether column x of row lies under a wide cell further left.
bool coveredByWide(const cellvane::Line& row, int x) {
  // Walks left past zero-width cells to the nearest cell with a width. A cell of width 2 at column
  // 4 covers column 5 (4 + 2 > 5) but not column 6.
  for (int p = x - 1; p >= 0; p--) {
    const cellvane::Cell& c = row.Cells[static_cast<size_t>(p)];
    if (c.Width == 0) continue;
    return p + c.Width > x;
  }
  return false;
}

}  // namespace

// Reduces a style to what the emulator reports. Attributes outside the mask below are dropped, so
// Diff cannot notice a difference in them.
Style Visible(const Style& style) {
  Style v;
  v.Fg = normalise(style.Fg);
  v.Bg = normalise(style.Bg);
  // Underline kinds past curly are expected as a single underline.
  v.Underline =
      style.Underline > cellvane::UnderlineCurly ? cellvane::UnderlineSingle : style.Underline;
  v.Attrs = style.Attrs & (cellvane::AttrBold | cellvane::AttrItalic | cellvane::AttrReverse |
                           cellvane::AttrStrikethrough);
  // Both blink speeds become slow blink, the one At sets for a blinking cell.
  if (style.Attrs & (cellvane::AttrSlowBlink | cellvane::AttrRapidBlink)) {
    v.Attrs |= cellvane::AttrSlowBlink;
  }
  return v;
}

std::string DescribeStyle(const Style& s) {
  std::string out = fmt::format("fg {}, bg {}", describeColor(s.Fg), describeColor(s.Bg));
  if (s.Underline) out += fmt::format(", underline {}", s.Underline);
  if (s.Attrs) out += fmt::format(", attrs {}", s.Attrs);
  return out;
}

struct ScreenOracle::state {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  // libvterm keeps a pointer to this table and does not copy it, so it lives as long as the
  // emulator.
  VTermScreenCallbacks callbacks{};
};

namespace {

// Called by libvterm with a row leaving the top of the screen; user is the scrollback_ list given
// in the constructor.
int pushLine(int cols, const VTermScreenCell* cells, void* user) {
  auto* lines = static_cast<std::vector<std::string>*>(user);
  std::string text;
  for (int x = 0; x < cols; x++) {
    uint32_t c = cells[x].chars[0];
    // This value marks the second column of a wide character, whose text the first column has
    // already supplied.
    if (c == static_cast<uint32_t>(-1)) continue;
    // An empty cell becomes a space so that later text keeps its column.
    if (c == 0) {
      text += ' ';
      continue;
    }
    // A cell may hold a base character with combining marks; the list ends at a zero or at the
    // array's capacity.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cells[x].chars[i] != 0; i++) {
      appendUtf8(text, cells[x].chars[i]);
    }
  }
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
  // is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  lines->push_back(std::move(text));
  return 1;
}

}  // namespace

ScreenOracle::ScreenOracle(int width, int height)
    : s_(std::make_unique<state>()), width_(width), height_(height) {
  s_->vt = vterm_new(height, width);
  vterm_set_utf8(s_->vt, 1);
  s_->screen = vterm_obtain_screen(s_->vt);
  s_->callbacks.sb_pushline = pushLine;
  // The emulator holds the address of scrollback_ from here on, so the oracle must stay where it
  // was built.
  vterm_screen_set_callbacks(s_->screen, &s_->callbacks, &scrollback_);
  vterm_screen_enable_altscreen(s_->screen, 1);
  vterm_screen_reset(s_->screen, 1);
}

ScreenOracle::~ScreenOracle() { vterm_free(s_->vt); }

// Expands the repeat sequence (CSI n b) into copies of the last character: "x" followed by ESC [3b
// reaches the emulator as "xxxx". Other sequences pass unchanged. The scan state, pending_ and
// last_ survive between calls, so a sequence may be split across two Feeds; its bytes are held
// until it is complete.
void ScreenOracle::Feed(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); i++) {
    const char ch = bytes[i];
    const auto u = static_cast<unsigned char>(ch);
    switch (scan_) {
      case scan::text:
        if (ch == '\x1b') {
          scan_ = scan::escape;
          pending_.assign(1, ch);
        } else if (u >= 0x20 && u != 0x7f) {
          // A character starts at any byte that is not a continuation byte.
          if ((u & 0xC0) != 0x80) last_.clear();
          // last_ gathers the whole character: of C3 A9, C3 starts afresh and A9, a continuation
          // byte, is appended.
          last_ += ch;
          out += ch;
        } else {
          // Control characters leave last_ alone, so a repeat after them still uses the character
          // before.
          out += ch;
        }
        break;
      case scan::escape:
        pending_ += ch;
        if (ch == '[') {
          scan_ = scan::csi;
        } else if (ch == ']' || ch == 'P' || ch == '_' || ch == '^' || ch == 'X') {
          // These open a string whose body may contain any printable byte, including '[', so it is
          // scanned for its terminator alone.
          scan_ = scan::string;
        } else {
          out += pending_;
          scan_ = scan::text;
        }
        break;
      case scan::csi:
        pending_ += ch;
        if (u >= 0x40 && u <= 0x7e) {
          // A private marker makes it a different sequence, which is passed through.
          if (ch == 'b' && pending_.find_first_of("?<=>") == std::string::npos) {
            // Strips ESC, '[' and the final byte: from ESC [12b, five bytes, two remain, "12". A
            // missing or zero count repeats once.
            const std::string params = pending_.substr(2, pending_.size() - 3);
            const int n = params.empty() ? 1 : std::max(1, std::atoi(params.c_str()));
            for (int k = 0; k < n; k++) out += last_;
          } else {
            out += pending_;
          }
          scan_ = scan::text;
        }
        break;
      case scan::string:
        pending_ += ch;
        if (ch == '\x07') {
          out += pending_;
          scan_ = scan::text;
        } else if (ch == '\x1b') {
          scan_ = scan::stringEscape;
        }
        break;
      case scan::stringEscape:
        pending_ += ch;
        out += pending_;
        scan_ = scan::text;
        break;
    }
  }
  vterm_input_write(s_->vt, out.data(), out.size());
}

void ScreenOracle::Resize(int width, int height) {
  vterm_set_size(s_->vt, height, width);
  // At, Row, Text and Diff take their bounds from these two, so they must change together with the
  // emulator's size.
  width_ = width;
  height_ = height;
}

// A position off the screen gives a default cell. The second column of a wide character comes back
// with empty text and width 0, the form a buffer uses, and an unwritten cell keeps the default
// text but gets its colours and attributes.
OracleCell ScreenOracle::At(int x, int y) const {
  OracleCell out;
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return out;
  VTermScreenCell c{};
  vterm_screen_get_cell(s_->screen, VTermPos{y, x}, &c);
  if (c.chars[0] == static_cast<uint32_t>(-1)) {
    out.text.clear();
    out.width = 0;
  } else if (c.chars[0] != 0) {
    out.text.clear();
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; i++) {
      appendUtf8(out.text, c.chars[i]);
    }
    out.width = c.width;
  }
  Style& st = out.style;
  st.Fg = fromVterm(c.fg, VTERM_COLOR_IS_DEFAULT_FG(&c.fg));
  st.Bg = fromVterm(c.bg, VTERM_COLOR_IS_DEFAULT_BG(&c.bg));
  st.Underline = static_cast<uint8_t>(c.attrs.underline);
  if (c.attrs.bold) st.Attrs |= cellvane::AttrBold;
  if (c.attrs.italic) st.Attrs |= cellvane::AttrItalic;
  if (c.attrs.blink) st.Attrs |= cellvane::AttrSlowBlink;
  if (c.attrs.reverse) st.Attrs |= cellvane::AttrReverse;
  if (c.attrs.strike) st.Attrs |= cellvane::AttrStrikethrough;
  return out;
}

std::string ScreenOracle::Row(int y) const {
  std::string text;
  for (int x = 0; x < width_; x++) text += At(x, y).text;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string ScreenOracle::Text() const {
  std::string out;
  for (int y = 0; y < height_; y++) {
    if (y) out += '\n';
    out += Row(y);
  }
  return out;
}

cellvane::Position ScreenOracle::Cursor() const {
  VTermPos p{};
  vterm_state_get_cursorpos(vterm_obtain_state(s_->vt), &p);
  // libvterm counts row first, Position column first.
  return {p.col, p.row};
}

// Lists the cells that differ, one line per cell; an empty result means a match. Row 0 of expected
// lies at screen row opts.top: with top 3, screen row 5 is compared with expected row 2.
std::string ScreenOracle::Diff(const cellvane::Buffer& expected,
                               const OracleDiffOptions& opts) const {
  std::string out;
  int reported = 0;
  const int h = expected.Height();
  for (int y = std::max(0, opts.top); y < height_; y++) {
    const int row = y - opts.top;
    // Below the expected rows the screen must be blank if blankBelow is set; otherwise the
    // comparison ends here.
    if (row >= h && !opts.blankBelow) break;
    for (int x = 0; x < width_; x++) {
      expectedCell want;
      if (row < h && x < static_cast<int>(expected.Lines[row].Cells.size())) {
        const cellvane::Cell& c = expected.Lines[row].Cells[x];
        want.text = c.Content;
        want.width = c.Width;
        // The caller's conversion runs before Visible, on the style as the buffer holds it.
        if (c.Style) want.style = opts.convert ? opts.convert(*c.Style) : *c.Style;
      }
      // Two cells no terminal can show, which come out empty: a second
      // column whose wide character was overwritten, and a wide character
      // cut by the end of its row (a buffer made narrower keeps it).
      const bool unshown =
          row < h &&
          ((want.width == 0 && !coveredByWide(expected.Lines[row], x)) ||
           (want.width > 1 && x + want.width > static_cast<int>(expected.Lines[row].Cells.size())));
      // Such a cell is expected as a blank, and its style is left out of the comparison below.
      if (unshown) {
        want.text.assign(1, ' ');
        want.width = 1;
      }
      const OracleCell got = At(x, y);
      // Widths are compared just as zero or not; a disagreement between one and two columns shows
      // up at the next column.
      bool same = want.text == got.text && (want.width == 0) == (got.width == 0);
      const Style ws = Visible(want.style);
      if (same && opts.styles && want.width != 0 && !unshown) same = sameStyle(ws, got.style);
      if (same) continue;
      // With maxReported 3, the fourth difference adds "..." and ends the search.
      if (++reported > opts.maxReported) {
        out += "...\n";
        return out;
      }
      out += fmt::format("row {} col {}: want \"{}\" ({}), got \"{}\" ({})\n", y, x, want.text,
                         DescribeStyle(ws), got.text, DescribeStyle(got.style));
    }
  }
  return out;
}

}  // namespace veltra::testsupport
