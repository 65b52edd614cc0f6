#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/detail/renderer.hpp"
#include "cellvane/renderer.hpp"
#include "platform/sys/unicode.hpp"
#include "support/renderer_probe.hpp"

namespace veltra::cellvane {
namespace {

Cell textCell(std::string_view text) { return NewCell(WidthMethodFor(WcWidth), text); }

Cell styled(std::string_view text, Style s, LinkRef link = nullptr) {
  Cell c = textCell(text);
  c.Style = StyleRef(s);
  c.Link = std::move(link);
  return c;
}

Style fg(uint8_t index) {
  Style s;
  s.Fg = ColorValue::Basic(index);
  return s;
}
Style bg(uint8_t index) {
  Style s;
  s.Bg = ColorValue::Basic(index);
  return s;
}
Style attrs(uint8_t a) {
  Style s;
  s.Attrs = a;
  return s;
}

// Puts the characters of text into row y from column 0 (wide ones taking
// their columns).
void setRow(RenderBuffer& b, int y, std::string_view text) {
  int x = 0;
  for (std::string_view g : sys::Graphemes(text)) {
    const Cell c = textCell(g);
    b.SetCell(x, y, &c);
    x += c.Width > 0 ? c.Width : 1;
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A renderer with a believed screen (curbuf) and the frame to paint (next),
// both width x height of blank cells, the pen at the default and a colour
// profile that keeps every style.
struct rig {
  RecordingWriter w;
  TerminalRenderer r;
  rendererProbe p;
  RenderBuffer next;

  rig(const char* term, int width, int height, bool fullscreen, bool relative)
      : r(w, Environ{std::string("TERM=") + term}), p(r), next(NewRenderBuffer(width, height)) {
    r.SetFullscreen(fullscreen);
    r.SetRelativeCursor(relative);
    r.SetColorProfile(ColorProfile::TrueColor);
    p.Curbuf() = NewRenderBuffer(width, height);
  }
  RenderBuffer& cur() { return *p.Curbuf(); }
};

// A small terminal that understands what the renderer writes, for checking
// painted rows against: text cells only (styles and links are skipped), a
// pending wrap, insert mode and automatic wrapping.
struct termModel {
  int w, h;
  std::vector<std::vector<std::string>> cells;
  int x = 0, y = 0;
  bool pending = false, insert = false, autowrap = true;
  std::string last;

  termModel(int width, int height)
      : w(width), h(height), cells(height, std::vector<std::string>(width, " ")) {}

  void clampX() { x = std::clamp(x, 0, w - 1); }
  void blankRange(int row, int from, int to) {
    for (int i = std::max(from, 0); i < std::min(to, w); ++i) cells[row][i] = " ";
  }
  // A wide character broken by an edit leaves blanks, as terminals show it.
  void fixWide(int row) {
    for (int i = 0; i < w; ++i) {
      const bool wide = sys::DisplayWidth(cells[row][i]) == 2;
      if (wide && (i + 1 >= w || !cells[row][i + 1].empty())) cells[row][i] = " ";
      if (cells[row][i].empty() && (i == 0 || sys::DisplayWidth(cells[row][i - 1]) != 2)) {
        cells[row][i] = " ";
      }
    }
  }
  void print(const std::string& g) {
    const int width = static_cast<int>(sys::DisplayWidth(g));
    if (pending && autowrap) {
      x = 0;
      ++y;
    }
    pending = false;
    if (width == 2 && x == w - 1) {
      if (!autowrap) return;
      cells[y][x] = " ";
      x = 0;
      ++y;
    }
    if (insert) {
      auto& row = cells[y];
      row.insert(row.begin() + x, width, " ");
      row.resize(w);
    }
    cells[y][x] = g;
    if (width == 2) cells[y][x + 1] = "";
    fixWide(y);
    last = g;
    if (x + width >= w) {
      x = w - 1;
      pending = autowrap;
    } else {
      x += width;
    }
  }
  void apply(std::string_view s, const TabStops* tabs) {
    size_t i = 0;
    while (i < s.size()) {
      const char ch = s[i];
      if (ch == '\x1b' && s.substr(i, 2) == "\x1bM") {
        --y;
        pending = false;
        i += 2;
      } else if (ch == '\x1b' && s.substr(i, 2) == "\x1b]") {
        i = s.find('\x07', i) + 1;
      } else if (ch == '\x1b' && s.substr(i, 2) == "\x1b[") {
        size_t j = i + 2;
        bool priv = j < s.size() && s[j] == '?';
        if (priv) ++j;
        std::vector<int> ps{-1};
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == ':')) {
          if (s[j] == ';' || s[j] == ':') {
            ps.push_back(-1);
          } else {
            ps.back() = (ps.back() < 0 ? 0 : ps.back() * 10) + (s[j] - '0');
          }
          ++j;
        }
        const char fin = s[j];
        const int a = ps[0], n = a <= 0 ? 1 : a;
        const int b = ps.size() > 1 && ps[1] > 0 ? ps[1] : 1;
        if (fin != 'm') pending = false;
        switch (fin) {
          case 'A':
            y -= n;
            break;
          case 'B':
            y += n;
            break;
          case 'C':
            x += n;
            clampX();
            break;
          case 'D':
            x -= n;
            clampX();
            break;
          case 'G':
          case '`':
            x = n - 1;
            clampX();
            break;
          case 'd':
            y = n - 1;
            break;
          case 'H':
            y = n - 1;
            x = b - 1;
            clampX();
            break;
          case 'K':
            if (a <= 0)
              blankRange(y, x, w);
            else
              blankRange(y, 0, x + 1);
            fixWide(y);
            break;
          case 'X':
            blankRange(y, x, x + n);
            fixWide(y);
            break;
          case '@': {
            auto& row = cells[y];
            row.insert(row.begin() + x, n, " ");
            row.resize(w);
            fixWide(y);
            break;
          }
          case 'P': {
            auto& row = cells[y];
            const int k = std::min(n, w - x);
            row.erase(row.begin() + x, row.begin() + x + k);
            row.resize(w, " ");
            fixWide(y);
            break;
          }
          case 'b':
            for (int k = 0; k < n; ++k) print(last);
            break;
          case 'Z':
            for (int k = 0; k < n; ++k) x = tabs->Prev(x);
            break;
          case 'h':
          case 'l':
            if (priv && a == 7)
              autowrap = fin == 'h';
            else if (!priv && a == 4)
              insert = fin == 'h';
            else
              ADD_FAILURE() << "mode " << a;
            break;
          case 'm':
            break;
          default:
            ADD_FAILURE() << "unexpected final " << fin;
        }
        i = j + 1;
      } else if (ch == '\r') {
        x = 0;
        pending = false;
        ++i;
      } else if (ch == '\n') {
        ++y;
        ++i;
      } else if (ch == '\b') {
        x = std::max(x - 1, 0);
        pending = false;
        ++i;
      } else if (ch == '\t') {
        x = tabs ? tabs->Next(x) : std::min((x / 8 + 1) * 8, w - 1);
        pending = false;
        ++i;
      } else {
        const auto gs = sys::Graphemes(s.substr(i));
        print(std::string(gs.front()));
        i += gs.front().size();
      }
      if (y < 0 || y >= h) {
        ADD_FAILURE() << "cursor left the screen: " << testing::PrintToString(std::string(s));
        return;
      }
    }
  }
  std::string row(int r) const {
    std::string out;
    for (const auto& c : cells[r]) out += c;
    return out;
  }
};

std::string rowText(const Line& line) {
  std::string out;
  for (const Cell& c : line.Cells) out += c.Content;
  return out;
}

TEST(PaintTest, CornerCellAndPendingWrap) {
  const Cell x = textCell("x");
  {
    rig g("xterm-256color", 10, 3, true, false);
    g.r.SetPosition(9, 2);
    g.p.PutCell(g.next, &x);
    EXPECT_EQ(g.p.Take(), "\x1b[?7lx\x1b[?7h");
    EXPECT_EQ(g.r.Position(), (Position{9, 2}));
    EXPECT_FALSE(g.p.AtPhantom());
    // A cluster of several code points is written plainly and the pending
    // wrap resolved with a carriage return.
    const Cell accent = textCell("e\xcc\x81");
    g.p.PutCell(g.next, &accent);
    EXPECT_EQ(g.p.Take(), "e\xcc\x81\r");
    EXPECT_EQ(g.r.Position(), (Position{0, 2}));
    EXPECT_FALSE(g.p.AtPhantom());
    // While a drifting row is repainted the corner gets no special care.
    g.r.SetPosition(9, 2);
    g.p.NoWrapLine() = true;
    g.p.PutCell(g.next, &x);
    EXPECT_EQ(g.p.Take(), "x");
    EXPECT_TRUE(g.p.AtPhantom());
  }
  {
    rig g("xterm-256color", 10, 3, false, true);  // inline: no corner
    g.r.SetPosition(9, 2);
    g.p.PutCell(g.next, &x);
    EXPECT_EQ(g.p.Take(), "x");
    EXPECT_EQ(g.r.Position(), (Position{10, 2}));
    EXPECT_TRUE(g.p.AtPhantom());
    // The next cell lands at the start of the next row.
    const Cell y = textCell("y");
    g.p.PutAttrCell(g.next, &y);
    EXPECT_EQ(g.p.Take(), "y");
    EXPECT_EQ(g.r.Position(), (Position{1, 3}));
    EXPECT_FALSE(g.p.AtPhantom());
    // Continuation columns (and cells of a made-up negative width) write
    // nothing and do not move the cursor; an absent cell is a space.
    const Cell negative{"n", nullptr, nullptr, -2};
    for (auto put :
         {&rendererProbe::PutCell, &rendererProbe::PutAttrCell, &rendererProbe::PutCellLR}) {
      for (const Cell* c : {&ZeroCell(), &negative}) {
        (g.p.*put)(g.next, c);
        EXPECT_EQ(g.p.Take(), "");
        EXPECT_EQ(g.r.Position(), (Position{1, 3}));
      }
    }
    g.p.PutAttrCell(g.next, nullptr);
    EXPECT_EQ(g.p.Take(), " ");
    EXPECT_EQ(g.r.Position(), (Position{2, 3}));
  }
}

// A frame kept smaller than the terminal: its last column is the terminal's
// last only when the widths agree, and its corner the terminal's only when
// both sides do.
TEST(PaintTest, CornerAndPendingWrapBelongToTheTerminalsEdge) {
  struct edgeCase {
    const char* name;
    int termW, termH;
    const char* want;
    Position after;
    bool phantom;
  };
  const edgeCase cases[] = {
      {"the terminal's corner", 10, 3, "\x1b[?7lx\x1b[?7h", {9, 2}, false},
      {"narrower: the cursor moves on", 14, 3, "x", {10, 2}, false},
      {"narrower and shorter", 14, 6, "x", {10, 2}, false},
      {"shorter: a pending wrap, no scroll", 10, 6, "x", {10, 2}, true},
  };
  const Cell x = textCell("x");
  for (const auto& c : cases) {
    rig g("xterm-256color", 10, 3, true, false);
    g.p.TermW() = c.termW;
    g.p.TermH() = c.termH;
    g.r.SetPosition(9, 2);
    g.p.PutCell(g.next, &x);
    EXPECT_EQ(g.p.Take(), c.want) << c.name;
    EXPECT_EQ(g.r.Position(), c.after) << c.name;
    EXPECT_EQ(g.p.AtPhantom(), c.phantom) << c.name;
  }
  // After the last column of a narrower frame the next cell lands beside
  // it, not on the next row.
  rig g("xterm-256color", 10, 3, false, true);
  g.p.TermW() = 14;
  g.p.TermH() = 3;
  g.r.SetPosition(9, 0);
  g.p.PutAttrCell(g.next, &x);
  g.p.PutAttrCell(g.next, &x);
  EXPECT_EQ(g.r.Position(), (Position{11, 0}));
  EXPECT_FALSE(g.p.AtPhantom());
}

TEST(PaintTest, PenChangesStyleFirstThenLink) {
  rig g("xterm-256color", 10, 3, false, true);
  const LinkRef link = LinkRef(Link{"https://example.com", "id=7"});
  const Cell red = styled("r", fg(1), link);
  const Style zero, redStyle = fg(1);
  g.p.UpdatePen(&red);
  EXPECT_EQ(g.p.Take(), StyleDiff(&zero, &redStyle) + "\x1b]8;id=7;https://example.com\x07");
  g.p.UpdatePen(&red);  // nothing changed
  EXPECT_EQ(g.p.Take(), "");
  // An equal style in another record writes nothing either.
  const Cell sameRed = styled("s", fg(1), link);
  g.p.UpdatePen(&sameRed);
  EXPECT_EQ(g.p.Take(), "");
  g.p.UpdatePen(nullptr);
  EXPECT_EQ(g.p.Take(), StyleDiff(&redStyle, &zero) + "\x1b]8;;\x07");
  EXPECT_TRUE(CellEqual(g.p.Pen(), &BlankCell()));

  // Styles are compared as the terminal's profile shows them.
  g.r.SetColorProfile(ColorProfile::Ascii);
  g.p.UpdatePen(&red);
  EXPECT_EQ(g.p.Take(), "\x1b]8;id=7;https://example.com\x07");
  const Cell bold = styled("b", attrs(AttrBold));
  g.p.UpdatePen(&bold);
  const Style boldStyle = attrs(AttrBold);
  EXPECT_EQ(g.p.Take(), StyleDiff(&zero, &boldStyle) + "\x1b]8;;\x07");

  // Without a terminal no SGR or hyperlink is ever written.
  rig n("xterm-256color", 10, 2, false, true);
  n.r.SetColorProfile(ColorProfile::NoTTY);
  n.r.SetPosition(0, 0);
  const Cell cells[] = {red, bold, styled("u", bg(4), link)};
  for (int x = 0; x < 3; ++x) n.next.SetCell(x, 0, &cells[x]);
  n.p.PaintLine(n.next, 0, false);
  n.p.UpdatePen(nullptr);
  EXPECT_EQ(n.p.Take(), "rbu");
}

TEST(PaintTest, RunsOfEqualCells) {
  const Cell blank = BlankCell(), b = textCell("b"), dash = textCell("-"), e = textCell("é");
  const Cell redBlank = styled(" ", bg(1)), reversed = styled(" ", attrs(AttrReverse));
  const Style zero, redBg = bg(1), rev = attrs(AttrReverse);
  struct runCase {
    const char* name;
    const char* term;
    bool fullscreen;
    int x;  // where the run starts, on row 0 of a 80x1 frame
    const Cell* cell;
    int run;
    const Cell* after;  // the cell that follows the run, or none
    std::string want;
    bool wantResult;
  };
  const runCase cases[] = {
      {"20 blanks: ECH and a move past", "xterm-256color", false, 5, &blank, 20, &b,
       "\x1b[20X\x1b[1;26Hb", false},
      {"4 blanks: spaces", "xterm-256color", false, 5, &blank, 4, &b, "    b", false},
      {"ECH to the end of the range: the cursor stays", "xterm-256color", false, 5, &blank, 20,
       nullptr, "\x1b[20X", true},
      {"coloured blanks are erased with their colour", "xterm-256color", false, 5, &redBlank, 20,
       &b, StyleDiff(&zero, &redBg) + "\x1b[20X\x1b[1;26H" + StyleDiff(&redBg, &zero) + "b", false},
      {"reversed blanks are written", "xterm-256color", false, 5, &reversed, 8, nullptr,
       StyleDiff(&zero, &rev) + "        ", false},
      {"no ECH or REP: cells", "", false, 5, &blank, 20, &b, repeat(" ", 20) + "b", false},
      {"30 dashes: REP", "xterm-kitty", false, 0, &dash, 30, &b, "-\x1b[29bb", false},
      {"30 dashes to the edge", "xterm-kitty", false, 50, &dash, 30, nullptr, "-\x1b[28b-", false},
      {"to the corner", "xterm-kitty", true, 50, &dash, 30, nullptr, "-\x1b[28b\x1b[?7l-\x1b[?7h",
       false},
      {"4 dashes: no REP", "xterm-kitty", false, 0, &dash, 4, nullptr, "----", false},
      {"5 dashes: REP", "xterm-kitty", false, 0, &dash, 5, nullptr, "-\x1b[4b", false},
      {"REP needs one printable byte", "xterm-kitty", false, 0, &e, 6, nullptr, repeat("é", 6),
       false},
      {"no REP on xterm", "xterm-256color", false, 0, &dash, 30, nullptr, repeat("-", 30), false},
  };
  for (const auto& c : cases) {
    rig g(c.term, 80, 1, c.fullscreen, false);
    std::vector<Cell> cells(static_cast<size_t>(c.run), *c.cell);
    if (c.after) cells.push_back(*c.after);
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
      g.next.SetCell(c.x + i, 0, &cells[static_cast<size_t>(i)]);
    }
    g.r.SetPosition(c.x, 0);
    const bool result = g.p.EmitRange(g.next, cells, static_cast<int>(cells.size()));
    EXPECT_EQ(g.p.Take(), c.want) << c.name;
    EXPECT_EQ(result, c.wantResult) << c.name;
    const int end = c.x + static_cast<int>(cells.size());
    if (!result) {
      EXPECT_EQ(g.r.Position().X, c.fullscreen && end == 80 ? 79 : end) << c.name;
    }
  }
}

TEST(PaintTest, InsertAndDeleteCells) {
  const Cell cells[] = {textCell("a"), textCell("b")};
  rig plain("", 10, 1, false, false);
  plain.r.SetPosition(2, 0);
  plain.p.InsertCells(plain.next, cells, 2);
  EXPECT_EQ(plain.p.Take(), "\x1b[4hab\x1b[4l");
  EXPECT_EQ(plain.r.Position(), (Position{4, 0}));
  rig ich("xterm-256color", 10, 1, false, false);
  ich.r.SetPosition(2, 0);
  ich.p.InsertCells(ich.next, cells, 3);  // beyond the cells: a space
  EXPECT_EQ(ich.p.Take(), "\x1b[3@ab ");
  ich.p.DeleteCells(1);
  ich.p.DeleteCells(4);
  EXPECT_EQ(ich.p.Take(), "\x1b[P\x1b[4P");
}

TEST(PaintTest, ClearToEndOnlyWhenTheRowDiffers) {
  const Cell blank = BlankCell();
  struct clearCase {
    const char* name;
    const char* term;
    int x;
    const char* old;
    bool force;
    const char* want;
  };
  const clearCase cases[] = {
      {"a capable terminal erases", "xterm-256color", 78, "ab", false, "\x1b[K"},
      {"no capabilities, short tail: spaces", "", 78, "ab", false, "  "},
      {"no capabilities, long tail: erase", "", 70, "ab", false, "\x1b[K"},
      {"already blank: nothing", "xterm-256color", 2, "", false, ""},
      {"already blank but forced", "xterm-256color", 2, "", true, "\x1b[K"},
  };
  for (const auto& c : cases) {
    rig g(c.term, 80, 1, false, false);
    // The old text sits at the cursor's column.
    for (int i = 0; c.old[i] != 0; ++i) {
      const Cell ch = textCell(std::string(1, c.old[i]));
      g.cur().SetCell(78 + i, 0, &ch);
    }
    g.r.SetPosition(c.x, 0);
    g.p.ClearToEnd(g.next, &blank, c.force);
    EXPECT_EQ(g.p.Take(), c.want) << c.name;
    EXPECT_EQ(g.cur().Line(0).String(), "") << c.name;
  }
}

// transformLine: old row -> new row on a 30-column frame, from a cursor
// already at the row's start; the bytes, and curbuf holding the new row.
TEST(PaintTest, TransformLineWritesOnlyTheChange) {
  struct lineCase {
    const char* name;
    const char* term;
    std::string old;
    std::string now;
    Position from;
    std::string want;
  };
  const lineCase cases[] = {
      {"unchanged", "xterm-256color", "hello", "hello", {0, 0}, ""},
      // A short range stops at the last changed cell: the unchanged tail
      // after it is not written again.
      {"one changed cell", "xterm-256color", "hello", "hallo", {1, 0}, "a"},
      {"changed middle, unchanged tail", "xterm-256color", "abcdefgh", "abXYefgh", {2, 0}, "XY"},
      {"changed middle, long unchanged tail",
       "xterm-256color",
       "abcdefghijklmnopq",
       "abcdefXYijklmnopq",
       {6, 0},
       "XY"},
      {"four more leading blanks: from the old start",
       "xterm-256color",
       "abc",
       "    abc",
       {0, 0},
       "    abc"},
      {"five more leading blanks: EL1",
       "xterm-256color",
       "abc",
       "     abc",
       {0, 0},
       "\x1b[5G\x1b[1K abc"},
      {"fewer leading blanks: the tail deleted into place",
       "xterm-256color",
       "   abc",
       " abc",
       {1, 0},
       "\x1b[2P"},
      {"a row becoming blank: EL", "xterm-256color", "abc", "", {0, 0}, "\x1b[K"},
      {"shorter row: rest erased", "xterm-256color", "abcdefgh", "abc", {3, 0}, "\x1b[K"},
      {"shorter by two, no capabilities: spaces", "", "abcde", "abc", {3, 0}, "  "},
      {"shorter by four, no capabilities: spaces", "", "abcdefg", "abc", {3, 0}, "    "},
      {"shorter by five, no capabilities: erase", "", "abcdefgh", "abc", {3, 0}, "\x1b[K"},
      {"longer row", "xterm-256color", "abc", "abcdef", {3, 0}, "def"},
      {"ends with visible content",
       "xterm-256color",
       repeat("x", 30),
       "xx" + repeat("y", 28),
       {2, 0},
       repeat("y", 28)},
      {"a cell deleted",
       "xterm-256color",
       "axbcdefghijklmnop",
       "abcdefghijklmnop",
       {1, 0},
       "b\x1b[P"},
      {"a cell inserted, no capabilities",
       "",
       "abcdefghijklmnop",
       "aXbcdefghijklmnop",
       {1, 0},
       "X\x1b[4hb\x1b[4l"},
  };
  for (const auto& c : cases) {
    rig g(c.term, 30, 1, false, false);
    setRow(g.cur(), 0, c.old);
    setRow(g.next, 0, c.now);
    g.r.SetPosition(c.from.X, c.from.Y);
    g.p.TransformLine(g.next, 0);
    EXPECT_EQ(g.p.Take(), c.want) << c.name;
    EXPECT_EQ(g.cur().Line(0).String(), g.next.Line(0).String()) << c.name;
  }
}

TEST(PaintTest, LastVisibleCellMovedLeft) {
  // Column 70 to column 60, nothing else changed: one erase after the part
  // that changed, on a capable terminal and (the tail being long) on one
  // without capabilities.
  for (const char* term : {"xterm-256color", ""}) {
    rig g(term, 80, 1, false, false);
    setRow(g.cur(), 0, repeat("a", 71));
    setRow(g.next, 0, repeat("a", 61));
    g.r.SetPosition(61, 0);
    g.p.TransformLine(g.next, 0);
    EXPECT_EQ(g.p.Take(), "\x1b[K") << term;
  }
  // A tail of one column: the capable terminal erases, the other (erase
  // threshold 3) overwrites the two columns that differ with spaces.
  const char* wants[][2] = {{"xterm-256color", "\x1b[K"}, {"", "  "}};
  for (const auto& [term, want] : wants) {
    rig g(term, 80, 1, false, false);
    setRow(g.cur(), 0, repeat("a", 79));
    setRow(g.next, 0, repeat("a", 77));
    g.r.SetPosition(77, 0);
    g.p.TransformLine(g.next, 0);
    EXPECT_EQ(g.p.Take(), want) << term;
  }
}

TEST(PaintTest, UnchangedRowsAreLeftAloneAndDriftingRowsRepainted) {
  rig g("xterm-256color", 10, 2, false, true);
  setRow(g.cur(), 0, "plain");
  setRow(g.next, 0, "plain");
  g.r.SetPosition(0, 0);
  g.p.PaintLine(g.next, 0, false);
  EXPECT_EQ(g.p.Take(), "");
  EXPECT_EQ(g.p.DriftRows(), (std::vector<bool>{false, false}));

  // A wide character: repainted whole with wrapping off, then re-anchored
  // with CHA in relative mode; and again when nothing changed.
  setRow(g.next, 1, "a界b");
  for (int round = 0; round < 2; ++round) {
    g.r.SetPosition(0, 1);
    g.p.PaintLine(g.next, 1, false);
    EXPECT_EQ(g.p.Take(), "\x1b[?7l\x1b[Ka界b\x1b[?7h\x1b[5G") << round;
    EXPECT_FALSE(g.p.NoWrapLine());
    EXPECT_EQ(g.p.DriftRows(), (std::vector<bool>{false, true}));
    EXPECT_EQ(g.cur().Line(1).String(), "a界b");
  }

  // In absolute mode the re-anchor is a CUP.
  rig a("xterm-256color", 10, 2, true, false);
  setRow(a.next, 1, "a界b");
  a.r.SetPosition(0, 1);
  a.p.PaintLine(a.next, 1, false);
  EXPECT_EQ(a.p.Take(), "\x1b[?7l\x1b[Ka界b\x1b[?7h\x1b[2;5H");

  // With grapheme width on, a plain repaint.
  rig gw("xterm-256color", 10, 2, false, true);
  gw.r.SetGraphemeWidth(true);
  setRow(gw.next, 1, "a界b");
  gw.r.SetPosition(0, 1);
  gw.p.PaintLine(gw.next, 1, false);
  EXPECT_EQ(gw.p.Take(), "\x1b[Ka界b");

  // A forced repaint of a plain row erases and writes up to the last cell
  // that differs from the pen.
  rig f("xterm-256color", 10, 1, false, true);
  setRow(f.cur(), 0, "abc");
  setRow(f.next, 0, "abc  ");
  f.r.SetPosition(0, 0);
  f.p.PaintLine(f.next, 0, true);
  EXPECT_EQ(f.p.Take(), "\x1b[Kabc");
}

TEST(PaintTest, DriftMeasuredPerMethod) {
  Line ascii, combining, wide, emoji;
  for (const char* s : {"a", "b", " "}) ascii.Cells.push_back(textCell(s));
  combining.Cells.push_back(textCell("e\xcc\x81"));
  wide.Cells = {textCell("界"), ZeroCell()};
  // A cluster whose code points add up differently from its display width.
  emoji.Cells.push_back(Cell{"\xe2\x9d\xa4\xef\xb8\x8f", nullptr, nullptr, 2});
  Line empty;
  struct driftCase {
    const char* name;
    const Line* line;
    bool perCodePoint, perCluster;
  };
  const driftCase cases[] = {
      {"printable ASCII", &ascii, false, false}, {"combining mark", &combining, false, false},
      {"wide character", &wide, true, true},     {"emoji with VS16", &emoji, true, true},
      {"empty line", &empty, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rendererProbe::LineHasDrift(WcWidth, *c.line), c.perCodePoint) << c.name;
    EXPECT_EQ(rendererProbe::LineHasDrift(GraphemeWidth, *c.line), c.perCluster) << c.name;
  }
  // A narrow cell whose text the two methods measure differently drifts
  // only under the per-code-point method.
  Line narrowDiffer;
  narrowDiffer.Cells.push_back(Cell{"\xe2\x9d\xa4\xef\xb8\x8f", nullptr, nullptr, 1});
  const int perCodePoint = WidthMethodFor(WcWidth).StringWidth("\xe2\x9d\xa4\xef\xb8\x8f");
  const int perCluster = WidthMethodFor(GraphemeWidth).StringWidth("\xe2\x9d\xa4\xef\xb8\x8f");
  EXPECT_EQ(rendererProbe::LineHasDrift(WcWidth, narrowDiffer), perCodePoint != perCluster);
  EXPECT_FALSE(rendererProbe::LineHasDrift(GraphemeWidth, narrowDiffer));
}

TEST(PaintTest, RepaintLeavesAWideCellThatDoesNotFitForTheNextFrame) {
  rig g("xterm-256color", 4, 1, false, true);
  // Built by hand: Set never lets a wide cell reach past the end.
  g.next.Buffer.Lines[0].Cells = {textCell("a"), textCell("b"), textCell("c"), textCell("界")};
  g.r.SetPosition(0, 0);
  g.p.RepaintLine(g.next, 0);
  EXPECT_EQ(g.p.Take(), "\x1b[Kabc");
  const Line& kept = g.cur().Line(0);
  EXPECT_EQ(kept.Cells[2].Content, "c");
  EXPECT_TRUE(kept.Cells[3].IsZero());
}

TEST(PaintTest, ReanchorAfterARepaintWithWrappingOff) {
  struct anchorCase {
    const char* name;
    bool relative;
    Position pos;
    bool phantom;
    const char* want;
    Position after;
  };
  const anchorCase cases[] = {
      {"relative: CHA", true, {4, 1}, false, "\x1b[5G", {4, 1}},
      {"relative, pending wrap: nothing", true, {10, 1}, true, "", {10, 1}},
      {"relative, unknown: nothing", true, {-1, -1}, false, "", {-1, -1}},
      {"absolute: CUP", false, {4, 1}, false, "\x1b[2;5H", {4, 1}},
      {"absolute, past the edge: clamped", false, {10, 1}, true, "\x1b[2;10H", {9, 1}},
      {"absolute, unknown: nothing", false, {-1, -1}, false, "", {-1, -1}},
  };
  for (const auto& c : cases) {
    rig g("xterm-256color", 10, 2, !c.relative, c.relative);
    g.r.SetPosition(c.pos.X, c.pos.Y);
    g.p.AtPhantom() = c.phantom;
    g.p.ReanchorWideLine(g.next);
    EXPECT_EQ(g.p.Take(), c.want) << c.name;
    EXPECT_EQ(g.r.Position(), c.after) << c.name;
    if (!c.relative && c.pos.X >= 0) {
      EXPECT_FALSE(g.p.AtPhantom()) << c.name;
    }
  }
}

// Random old and new rows painted onto a model terminal that starts out
// showing the old row: afterwards the terminal shows the new row, the
// renderer's copy says so too, and the believed cursor is where the
// terminal's is. With extra > 0 the terminal is that many columns wider
// than the frame, as when the program bounds what it draws: the columns
// past the frame stay blank, and no pending wrap may be counted on there.
void paintRandomRows(std::mt19937& rng, int cases, int extra) {
  const char* terms[] = {"", "xterm-256color", "xterm-kitty", "linux", "screen"};
  const char* letters[] = {"a", "b", " ", " ", " ", "-", "界", "é"};
  constexpr int kW = 14, kH = 3;
  auto randomRow = [&](RenderBuffer& b, int y) {
    // Runs of one letter, so that repeats, erases and shifted tails occur.
    int x = static_cast<int>(rng() % 4);
    while (x < kW) {
      const Cell c = textCell(letters[rng() % 8]);
      const int run = 1 + static_cast<int>(rng() % 6);
      for (int k = 0; k < run && x < kW; ++k, x += c.Width) b.SetCell(x, y, &c);
      x += static_cast<int>(rng() % 3);
    }
  };
  for (int i = 0; i < cases; ++i) {
    const char* term = terms[rng() % 5];
    const bool fullscreen = rng() % 2 == 0;
    rig g(term, kW, kH, fullscreen, !fullscreen);
    if (extra > 0) {
      g.p.TermW() = kW + extra;
      g.p.TermH() = kH;
    }
    if (rng() % 2) g.r.SetBackspace(true);
    if (rng() % 2) g.r.SetTabStops(kW);
    if (rng() % 4 == 0) g.r.SetGraphemeWidth(true);
    const int row = static_cast<int>(rng() % kH);
    randomRow(g.cur(), row);
    g.next.Buffer.Lines[static_cast<size_t>(row)] = g.cur().Line(row);
    // Change a random stretch of the row, or shift it.
    switch (rng() % 3) {
      case 0:
        g.next.Buffer.Lines[static_cast<size_t>(row)] = NewBuffer(kW, 1).Lines[0];
        randomRow(g.next, row);
        break;
      case 1: {
        const int at = static_cast<int>(rng() % kW), n = 1 + static_cast<int>(rng() % 3);
        g.next.InsertCell(at, row, n, nullptr);
        break;
      }
      default: {
        const int at = static_cast<int>(rng() % kW), n = 1 + static_cast<int>(rng() % 3);
        g.next.DeleteCell(at, row, n, nullptr);
        break;
      }
    }
    termModel t(kW + extra, kH);
    for (int x = 0; x < kW; ++x) {
      t.cells[static_cast<size_t>(row)][static_cast<size_t>(x)] =
          g.cur().Line(row).Cells[static_cast<size_t>(x)].Content;
    }
    const int fx = static_cast<int>(rng() % kW), fy = static_cast<int>(rng() % kH);
    g.r.SetPosition(fx, fy);
    t.x = fx;
    t.y = fy;
    const std::string before = rowText(g.cur().Line(row));
    g.p.PaintLine(g.next, row, rng() % 5 == 0);
    g.p.UpdatePen(nullptr);
    const std::string bytes = g.p.Take();
    t.apply(bytes, g.p.Tabs() ? &*g.p.Tabs() : nullptr);
    const std::string want = rowText(g.next.Line(row));
    ASSERT_EQ(t.row(row), want + std::string(static_cast<size_t>(extra), ' '))
        << "case " << i << " term '" << term << "' fullscreen " << fullscreen << " row " << row
        << " from " << fx << "," << fy << "\nold  '" << before << "'\nbytes "
        << testing::PrintToString(bytes);
    EXPECT_EQ(rowText(g.cur().Line(row)), want) << "case " << i;
    if (extra > 0) {
      ASSERT_FALSE(g.p.AtPhantom()) << "case " << i << " bytes " << testing::PrintToString(bytes);
    }
    if (!g.p.AtPhantom() && !t.pending) {
      EXPECT_EQ(g.r.Position(), (Position{t.x, t.y}))
          << "case " << i << " bytes " << testing::PrintToString(bytes);
    }
  }
}

TEST(PaintTest, PaintedRowsMatchWhatATerminalShows) {
  std::mt19937 rng(115);
  paintRandomRows(rng, 3000, 0);
}

TEST(PaintTest, AFrameNarrowerThanTheTerminalEndsInsideIt) {
  std::mt19937 rng(116);
  paintRandomRows(rng, 3000, 5);
}

}  // namespace
}  // namespace veltra::cellvane
