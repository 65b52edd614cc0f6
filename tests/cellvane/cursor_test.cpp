/*
 * Checks the bytes that move the cursor, from the choice of sequence up to the renderer state left
 * behind. A table pins the exact output of moveCursor for chosen situations, and a random test
 * replays its output through cursorModel, a small terminal, to see that the cursor arrives. The
 * last tests go through rendererProbe to the renderer's own move functions, which also clamp
 * targets, settle a pending wrap and reset the pen before bytes are written. In those tests the
 * renderer carries its position and pen from one step to the next, so the order of the steps
 * matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "cellvane/detail/renderer.hpp"
#include "cellvane/renderer.hpp"
#include "support/renderer_probe.hpp"

namespace veltra::cellvane {
namespace {

Cell textCell(std::string_view text) { return NewCell(WidthMethodFor(WcWidth), text); }

// An 80x24 frame with a few rows the overwrite option can use or must refuse.
RenderBuffer plannerBuffer() {
  RenderBuffer b = NewRenderBuffer(80, 24);
  const Cell a = textCell("a"), bee = textCell("b"), q = textCell("q"), y = textCell("y");
  // The letters a and b on columns 10 and 11 of row 5 let a move from column 10 to 12 be made by
  // printing "ab", two bytes instead of the four of a cursor-forward sequence.
  b.SetCell(10, 5, &a);
  b.SetCell(11, 5, &bee);
  // Two tabs from column 0 stop at column 16, so printing this q brings the cursor to column 17.
  b.SetCell(16, 0, &q);
  Cell bold = textCell("x");
  Style s;
  s.Attrs = AttrBold;
  bold.Style = StyleRef(s);
  b.SetCell(10, 7, &y);
  b.SetCell(11, 7, &bold);  // not in the pen's style
  const Cell wide = textCell("界");
  b.SetCell(9, 9, &wide);  // columns 9 and 10: moving from 10 would start inside it
  b.SetCell(11, 9, &y);
  return b;
}

// Bits that are combined in planCase::setup. kAbs is zero and only makes a row readable: absolute
// mode is simply the absence of kRel.
enum : uint32_t { kAbs = 0, kRel = 1, kFull = 2, kMapNL = 4, kBS = 8, kTabs = 16 };

// One planned move. A from of -1, -1 stands for an unknown position, buffer says whether the
// planner is given the screen contents at all, and overwrite whether it may move by printing the
// cells already there.
struct planCase {
  const char* name;
  const char* term;
  uint32_t setup;
  Position from, to;
  bool buffer, overwrite;
  const char* want;
};

// Builds a fresh renderer for each case, so no position, pen or mode leaks from one row into the
// next. The result is what moveCursor returns; the writer is needed only to construct the
// renderer.
std::string plan(const planCase& c, const RenderBuffer& b) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{std::string("TERM=") + c.term});
  r.SetRelativeCursor(c.setup & kRel);
  r.SetFullscreen(c.setup & kFull);
  r.SetMapNewline(c.setup & kMapNL);
  r.SetBackspace(c.setup & kBS);
  // The stops span 80 columns, the width of the buffer.
  if (c.setup & kTabs) r.SetTabStops(80);
  r.SetPosition(c.from.X, c.from.Y);
  return moveCursor(r, c.buffer ? &b : nullptr, c.to.X, c.to.Y, c.overwrite);
}

// The shortest candidate wins, and the ties are fixed too. Three rows down take three line feeds,
// as CUD needs four bytes; four rows down are four bytes either way and CUD is kept, unless VPA is
// as short: to row 6 it is "\x1b[7d", but to row 14 "\x1b[15d" is a byte longer. For 17 columns,
// two tabs and "\x1b[C" make five bytes, the same as "\x1b[17C", which is kept. Reordering
// candidates in the planner can change these results without making a move longer.
TEST(CursorTest, PlannerPicksTheShortestSequence) {
  const RenderBuffer b = plannerBuffer();
  const char* x256 = "xterm-256color";
  const planCase cases[] = {
      // Absolute addressing.
      {"unknown position", x256, kAbs, {-1, -1}, {5, 3}, true, true, "\x1b[4;6H"},
      {"unknown to origin", x256, kAbs, {-1, -1}, {0, 0}, true, true, "\x1b[H"},
      {"far and well inside", x256, kAbs, {0, 0}, {40, 20}, true, true, "\x1b[21;41H"},
      {"no width known", x256, kAbs, {10, 5}, {12, 5}, false, false, "\x1b[6;13H"},
      {"short hop right", x256, kAbs, {10, 5}, {12, 5}, true, false, "\x1b[2C"},
      {"hop over pen-styled cells", x256, kAbs, {10, 5}, {12, 5}, true, true, "ab"},
      {"a cell in another style", x256, kAbs, {10, 7}, {12, 7}, true, true, "\x1b[2C"},
      {"starting inside a wide cell", x256, kAbs, {10, 9}, {12, 9}, true, true, "\x1b[2C"},
      {"home then overwrite", x256, kAbs, {3, 1}, {1, 0}, true, true, "\x1b[H "},
      {"a tie keeps CUP", x256, kAbs | kTabs, {3, 1}, {1, 0}, false, false, "\x1b[1;2H"},
      {"CHA when as short", x256, kAbs, {10, 0}, {6, 0}, true, true, "\x1b[7G"},
      {"HPA preferred", "xterm-kitty", kAbs, {10, 0}, {6, 0}, true, true, "\x1b[7`"},
      {"up one row", x256, kAbs | kFull, {0, 4}, {0, 3}, true, true, "\x1bM"},
      {"up to row 0", x256, kAbs | kFull, {5, 1}, {5, 0}, true, true, "\x1b[A"},
      // Full screen line feeds against CUD and VPA.
      {"down 3: line feeds", x256, kAbs | kFull, {0, 2}, {0, 5}, true, true, "\n\n\n"},
      {"down 4: CUD", x256, kAbs | kFull, {0, 10}, {0, 14}, true, true, "\x1b[4B"},
      {"down 4: VPA as short", x256, kAbs | kFull, {0, 2}, {0, 6}, true, true, "\x1b[7d"},
      // Relative (inline) movement.
      {"inline down 3", x256, kRel, {0, 0}, {0, 3}, true, true, "\n\n\n"},
      {"inline down, same column", x256, kRel, {5, 0}, {5, 3}, true, false, "\n\n\n"},
      {"inline down, newline maps",
       x256,
       kRel | kMapNL,
       {5, 0},
       {5, 3},
       true,
       false,
       "\n\n\n\x1b[5C"},
      {"relative up to row 0", x256, kRel, {0, 1}, {0, 0}, true, true, "\x1b[A"},
      {"relative left: no CHA", x256, kRel, {10, 0}, {6, 0}, true, true, "\x1b[4D"},
      {"full screen, relative, unknown: CUP",
       x256,
       kRel | kFull,
       {-1, -1},
       {6, 2},
       true,
       true,
       "\x1b[3;7H"},
      // Backspaces.
      {"two backspaces", "", kRel | kBS, {10, 0}, {8, 0}, true, true, "\b\b"},
      {"backspaces tie: CUB", "", kRel | kBS, {10, 0}, {6, 0}, true, true, "\x1b[4D"},
      {"carriage return", "", kRel | kBS, {3, 0}, {0, 0}, true, true, "\r"},
      // Hard tabs.
      {"two tabs", x256, kRel | kTabs, {0, 0}, {16, 0}, true, true, "\t\t"},
      {"tabs and a character", x256, kRel | kTabs, {0, 0}, {17, 0}, true, true, "\t\tq"},
      {"tabs tie: CUF", x256, kRel | kTabs, {0, 0}, {17, 0}, true, false, "\x1b[17C"},
      {"back tabs", x256, kRel | kTabs, {40, 0}, {24, 0}, true, true, "\x1b[2Z"},
      {"tabs from column 0", x256, kRel | kTabs, {20, 0}, {8, 0}, true, true, "\r\t"},
      {"back tabs and more: CUB",
       x256,
       kRel | kTabs | kBS,
       {20, 0},
       {7, 0},
       true,
       true,
       "\x1b[13D"},
      {"no CBT: no back tabs", "", kRel | kTabs, {40, 0}, {24, 0}, true, true, "\r\t\t\t"},
      {"no CBT, no tabs back", "", kRel | kTabs, {20, 0}, {9, 0}, false, false, "\x1b[11D"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c, b), c.want) << c.name;
}

// A cursor that follows the planner's bytes as a terminal would.
struct cursorModel {
  int x, y;
  // When set, a line feed also returns to column 0, as on a terminal that maps newlines.
  bool mapNewline;
  // The renderer's own stops, so that model and planner agree on where a tab lands; null when the
  // renderer holds none.
  const TabStops* tabs;
  const RenderBuffer* buffer;
  // Set by sequences that name a column or row outright (CHA, HPA, VPA, CUP) and not cleared
  // again, so it can be read once after apply.
  bool sawAbsolute = false;

  // Consumes the bytes from left to right, choosing a branch by the byte at i, and each branch
  // advances i past what it used. From column 5, row 0, the bytes "\r\n\n\x1b[3C" lead to column
  // 0, then row 2, then column 3. Nothing is clamped at the screen edges, so a planner that relies
  // on clamping ends in the wrong place here.
  void apply(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      const char ch = s[i];
      // Reverse index, ESC M: one row up in two bytes, without parameters.
      if (ch == '\x1b' && i + 1 < s.size() && s[i + 1] == 'M') {
        --y;
        i += 2;
      } else if (ch == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
        size_t j = i + 2;
        // -1 marks a parameter that was not given. Digits go through cur, which moves from a to b
        // at the semicolon: "4;6" leaves a = 4 and b = 6.
        int a = -1, b = -1;
        int* cur = &a;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
          if (s[j] == ';') {
            cur = &b;
          } else {
            *cur = (*cur < 0 ? 0 : *cur * 10) + (s[j] - '0');
          }
          ++j;
        }
        const char fin = s[j];
        // A missing or zero parameter counts as 1, so "\x1b[A" moves one row and "\x1b[H" goes to
        // the origin.
        const int n = a <= 0 ? 1 : a;
        switch (fin) {
          case 'A':
            y -= n;
            break;
          case 'B':
            y += n;
            break;
          case 'C':
            x += n;
            break;
          case 'D':
            x -= n;
            break;
          case 'G':
          case '`':
            // Terminal columns and rows count from 1 and the model from 0: "\x1b[7G" is column 6.
            x = n - 1;
            sawAbsolute = true;
            break;
          case 'd':
            y = n - 1;
            sawAbsolute = true;
            break;
          case 'H':
            y = n - 1;
            x = (b <= 0 ? 1 : b) - 1;
            sawAbsolute = true;
            break;
          case 'Z':
            // A back tab depends on the stops and not on a fixed distance, so it is taken one stop
            // at a time.
            for (int k = 0; k < n; ++k) x = tabs->Prev(x);
            break;
          default:
            ADD_FAILURE() << "unexpected final " << fin;
        }
        i = j + 1;
      } else if (ch == '\r') {
        x = 0;
        ++i;
      } else if (ch == '\n') {
        ++y;
        if (mapNewline) x = 0;
        ++i;
      } else if (ch == '\b') {
        --x;
        ++i;
      } else if (ch == '\t') {
        x = tabs->Next(x);
        ++i;
      } else {
        // Any other byte is text printed to move the cursor. It has to equal the cell under the
        // cursor, or the move would change the screen.
        const Cell* c = buffer->CellAt(x, y);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(s.substr(i, c->Content.size()), c->Content) << "overwrote other text";
        // Bytes and columns advance separately: 界 takes three bytes of the string but two columns.
        i += c->Content.size();
        x += c->Width;
      }
    }
  }
};

// Over many random moves in every mode the planner's bytes bring a
// terminal's cursor exactly to the target, and relative mode never
// addresses the cursor absolutely.
TEST(CursorTest, EveryPlannedMoveArrives) {
  RenderBuffer b = NewRenderBuffer(80, 24);
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20);
  const char* letters[] = {"a", "b", " ", "界", "é"};
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 80; ++x) {
      const Cell c = textCell(letters[rng() % 5]);
      b.SetCell(x, y, &c);
    }
  }
  const char* terms[] = {"xterm-256color", "xterm-kitty", "linux", "", "screen"};
  for (int i = 0; i < 4000; ++i) {
    // Five flag bits, so the values 0 to 31 cover every combination of modes.
    const uint32_t setup = rng() % 32;
    const char* term = terms[rng() % 5];
    RecordingWriter w;
    TerminalRenderer r(w, Environ{std::string("TERM=") + term});
    rendererProbe p(r);
    r.SetRelativeCursor(setup & kRel);
    r.SetFullscreen(setup & kFull);
    r.SetMapNewline(setup & kMapNL);
    r.SetBackspace(setup & kBS);
    if (setup & kTabs) r.SetTabStops(80);
    const int fx = static_cast<int>(rng() % 80), fy = static_cast<int>(rng() % 24);
    const int tx = static_cast<int>(rng() % 80), ty = static_cast<int>(rng() % 24);
    // The start is always known here. The table above shows that relative mode on a full screen
    // does use CUP when the position is unknown, which would break the check at the end of the
    // loop.
    r.SetPosition(fx, fy);
    const bool overwrite = rng() % 2 == 0;
    const std::string bytes = moveCursor(r, &b, tx, ty, overwrite);
    cursorModel m{fx, fy, (setup & kMapNL) != 0, p.Tabs() ? &*p.Tabs() : nullptr, &b};
    m.apply(bytes);
    ASSERT_EQ((Position{m.x, m.y}), (Position{tx, ty}))
        << "term " << term << " setup " << setup << " from " << fx << "," << fy << " to " << tx
        << "," << ty << " bytes " << testing::PrintToString(bytes);
    if (setup & kRel) {
      EXPECT_FALSE(m.sawAbsolute) << testing::PrintToString(bytes);
    }
  }
}

TEST(CursorTest, MoveWrapsClampsAndResolvesState) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{"TERM=xterm-256color"});
  rendererProbe p(r);
  r.SetFullscreen(true);
  const RenderBuffer b = NewRenderBuffer(10, 5);

  // A column beyond the width wraps to the following rows.
  r.SetPosition(0, 0);
  // Column 25 on a screen 10 wide is two full rows and 5 columns, hence column 5 of row 2, sent
  // counting from 1 as 3;6.
  p.Move(&b, 25, 0);
  EXPECT_EQ(p.Take(), "\x1b[3;6H");
  EXPECT_EQ(r.Position(), (Position{5, 2}));
  // A row beyond the height is clamped to the last row, and so is the
  // believed row in absolute mode.
  p.Move(&b, 3, 9);
  // Row 9 became row 4, the last of five, which is sent as 5.
  EXPECT_EQ(p.Take(), "\x1b[5;4H");
  EXPECT_EQ(r.Position(), (Position{3, 4}));
  r.SetPosition(3, 30);
  p.Move(&b, 3, 2);
  // The believed row 30 is first taken as row 4. The column already matches, so setting the row is
  // enough.
  EXPECT_EQ(p.Take(), "\x1b[3d");
  // Negative targets go to the nearest place that exists.
  p.Move(&b, -4, -2);
  EXPECT_EQ(p.Take(), "\x1b[H");
  EXPECT_EQ(r.Position(), (Position{0, 0}));
  // The same place writes nothing.
  p.Move(&b, 0, 0);
  EXPECT_EQ(p.Take(), "");

  // A pending wrap is resolved with a carriage return first.
  r.SetRelativeCursor(true);
  // Column 10 is one past the last column of a row 10 wide, where the cursor stands after the
  // final cell was printed and the wrap has not happened yet.
  r.SetPosition(10, 2);
  p.AtPhantom() = true;
  p.Move(nullptr, 3, 2);
  // The return leads to a known column 0, and the three columns are counted from there.
  EXPECT_EQ(p.Take(), "\r\x1b[3C");
  EXPECT_FALSE(p.AtPhantom());
  EXPECT_EQ(r.Position(), (Position{3, 2}));
}

TEST(CursorTest, RowChangeResetsAColouredPenFirst) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{"TERM=xterm-256color"});
  rendererProbe p(r);
  r.SetRelativeCursor(true);
  r.SetColorProfile(ColorProfile::TrueColor);
  Style red;
  red.Fg = ColorValue::Basic(1);
  const StyleRef redRef = StyleRef(red);
  const Style zero;
  // The expected bytes come from StyleDiff itself, so the test checks when the reset is sent and
  // not how it is spelled.
  const std::string reset = StyleDiff(&red, &zero);
  // With an empty reset the comparison below would pass without a reset ever being written.
  ASSERT_FALSE(reset.empty());

  r.SetPosition(0, 0);
  p.Pen().Style = redRef;
  p.Move(nullptr, 4, 0);  // same row: the pen stays
  EXPECT_EQ(p.Take(), "\x1b[4C");
  EXPECT_EQ(p.Pen().Style, redRef);
  p.Move(nullptr, 4, 1);
  // The reset must come before the line feed: a line feed can scroll, and many terminals fill the
  // new row with the colours in force at that moment.
  EXPECT_EQ(p.Take(), reset + "\n");
  EXPECT_TRUE(CellEqual(p.Pen(), &BlankCell()));

  // A hyperlink is closed as well.
  p.Pen().Link = LinkRef(Link{"https://example.com", ""});
  p.Move(nullptr, 4, 2);
  // The pen has no style by now, so only the closing OSC 8 with an empty address precedes the line
  // feed.
  EXPECT_EQ(p.Take(), "\x1b]8;;\x07\n");
}

TEST(CursorTest, InlineRelativeStartsFromACarriageReturn) {
  RecordingWriter w;
  TerminalRenderer r(w, Environ{"TERM=xterm-256color"});
  rendererProbe p(r);
  r.SetRelativeCursor(true);
  p.MoveCursor(nullptr, 3, 2, false);
  // Nothing has told this renderer where the cursor is. The return fixes the column, and the two
  // line feeds count from the row where the cursor stands, which is taken as row 0.
  EXPECT_EQ(p.Take(), "\r\n\n\x1b[3C");
  EXPECT_EQ(r.Position(), (Position{3, 2}));

  // Absolute mode with an unknown position addresses the cursor.
  r.SetRelativeCursor(false);
  r.SetPosition(-1, -1);
  p.MoveCursor(nullptr, 3, 2, false);
  EXPECT_EQ(p.Take(), "\x1b[3;4H");
}

}  // namespace
}  // namespace veltra::cellvane
