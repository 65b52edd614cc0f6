// Scroll optimisation: which moved blocks of rows are scrolled on the
// terminal, with which sequence, and that only what still differs is then
// written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/renderer.hpp"
#include "support/render_capture.hpp"
#include "support/renderer_probe.hpp"

namespace veltra::cellvane {
namespace {

using testsupport::PrintedText;
using testsupport::RendererFixture;
using testsupport::SetRows;

// A distinct line of text for row i of a screen.
std::string distinct(const char* prefix, int i) {
  return fmt::format("{} {:02d} the quick brown fox jumps over {} lazy dogs", prefix, i, i * 7);
}

// The scrolling sequences of the output: SU, SD, IL, DL, DECSTBM and RI, in
// order ("LF" scrolls are told apart by the test that expects them).
std::vector<std::string> scrollSequences(const std::string& out) {
  std::vector<std::string> found;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i] != '\x1b' || i + 1 >= out.size()) continue;
    if (out[i + 1] == 'M') {
      found.push_back("RI");
      continue;
    }
    if (out[i + 1] != '[') continue;
    size_t j = i + 2;
    while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7e)) j++;
    if (j < out.size() && std::string("STLMr").find(out[j]) != std::string::npos) {
      found.push_back(out.substr(i, j + 1 - i));
    }
  }
  return found;
}

struct Screens {
  std::vector<std::string> before, after;
};

// height rows of "row NN"; the block of size rows at src moves to dst. The
// rows it leaves are blank, the rows it covers held text of their own.
Screens moveBlock(int height, int src, int dst, int size) {
  Screens s;
  for (int i = 0; i < height; i++) {
    s.before.push_back(fmt::format("row {:02d}", i));
    s.after.push_back(fmt::format("row {:02d}", i));
  }
  for (int k = 0; k < size; k++) s.after[static_cast<size_t>(src + k)] = "";
  for (int k = 0; k < size; k++) s.before[static_cast<size_t>(dst + k)] = distinct("covered", k);
  for (int k = 0; k < size; k++) {
    s.before[static_cast<size_t>(src + k)] = distinct("block", k);
    s.after[static_cast<size_t>(dst + k)] = distinct("block", k);
  }
  return s;
}

// Draws before, then after; the bytes of the second frame.
std::string secondFrame(RendererFixture& f, int width, const Screens& s) {
  RenderBuffer b = NewRenderBuffer(width, static_cast<int>(s.before.size()));
  SetRows(b, s.before);
  f.Frame(b);
  SetRows(b, s.after);
  return f.Frame(b);
}

TEST(ScrollTest, ScreenMovedUpIsOneScrollAndTheNewRows) {
  struct Case {
    const char* term;
    std::string scroll;  // what follows the return to column 0 of the last row
  };
  const std::vector<Case> cases = {
      {"xterm-256color", "\x1b[5S"},
      {"linux", "\n\n\n\n\n"},  // no SU: line feeds at the bottom margin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    RendererFixture f(true, 80, 24, c.term);
    Screens s;
    std::string newText;
    for (int i = 0; i < 24; i++) s.before.push_back(distinct("line", i));
    for (int i = 0; i < 24; i++) {
      s.after.push_back(i + 5 < 24 ? s.before[static_cast<size_t>(i + 5)] : distinct("new", i));
      if (i + 5 >= 24) newText += s.after.back();
    }
    const std::string out = secondFrame(f, 80, s);
    EXPECT_EQ(out.rfind("\r" + c.scroll, 0), 0u) << out;
    EXPECT_EQ(PrintedText(out), newText) << "only the new rows are written";
    if (c.scroll[0] == '\x1b') {
      EXPECT_EQ(scrollSequences(out), std::vector<std::string>{c.scroll});
    }
  }
}

TEST(ScrollTest, WhichBlocksAreScrolled) {
  struct Case {
    const char* name;
    int height, src, dst, size;
    std::string want;  // the whole second frame; "" when nothing is scrolled
  };
  const std::vector<Case> cases = {
      {"2 rows are too few", 24, 13, 10, 2, ""},
      {"3 rows shifted by 6 are too far (3 + 0 < 6)", 24, 16, 10, 3, ""},
      {"3 rows shifted by 3, inside a region", 24, 13, 10, 3,
       "\x1b[11;16r\x1b[16;1H\x1b[3S\x1b[1;24r"},
      {"16 rows shifted by 18 (16 + 2 = 18)", 40, 18, 0, 16,
       // the two unchanged rows inside the region went with it
       "\x1b[1;34r\x1b[34;1H\x1b[18S\x1b[1;40r\x1b[17;1Hrow 16\r\nrow 17"},
      {"16 rows shifted by 19 are too far", 40, 19, 0, 16, ""},
      {"3 rows up to the bottom: delete lines", 24, 21, 18, 3, "\r\x1b[5A\x1b[3M"},
      {"3 rows down, inside a region", 24, 10, 13, 3, "\x1b[11;16r\x1b[11;1H\x1b[3T\x1b[1;24r"},
      {"3 rows down to the bottom: insert lines", 24, 18, 21, 3, "\r\x1b[5A\x1b[3L"},
      {"the whole screen up one row: a line feed", 24, 1, 0, 23, "\r\n"},
      {"the whole screen down one row: reverse index", 24, 0, 1, 23, "\x1b[H\x1bM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererFixture f(true, 60, c.height);
    const Screens s = moveBlock(c.height, c.src, c.dst, c.size);
    const std::string out = secondFrame(f, 60, s);
    if (c.want.empty()) {
      EXPECT_EQ(scrollSequences(out), std::vector<std::string>{}) << out;
      EXPECT_NE(PrintedText(out), "") << "the moved rows are written instead";
    } else {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(ScrollTest, RepeatedRowsNeverAnchorButAHunkGrowsOverThem) {
  // Three equal rules moved up: no row is unique, so nothing is scrolled.
  {
    RendererFixture f(true, 60, 24);
    Screens s = moveBlock(24, 13, 10, 3);
    for (int k = 0; k < 3; k++) {
      s.before[static_cast<size_t>(13 + k)] = "==========";
      s.after[static_cast<size_t>(10 + k)] = "==========";
    }
    EXPECT_EQ(scrollSequences(secondFrame(f, 60, s)), std::vector<std::string>{});
  }
  // The screen moved up by 3 with two equal rows in the middle: the unique
  // rows on both sides anchor, and the block grows over the pair, so one
  // scroll moves it all.
  {
    RendererFixture f(true, 60, 24);
    Screens s;
    for (int i = 0; i < 24; i++) s.before.push_back(i == 8 || i == 9 ? "dup" : distinct("line", i));
    for (int i = 0; i < 24; i++) {
      s.after.push_back(i + 3 < 24 ? s.before[static_cast<size_t>(i + 3)] : distinct("new", i));
    }
    EXPECT_EQ(scrollSequences(secondFrame(f, 60, s)), std::vector<std::string>{"\x1b[3S"});
  }
}

// After a scroll the renderer's copy of the screen must hold what the
// terminal now shows, and the row hashes must still describe the copy, or
// the next frame's detection matches rows that are not there.
TEST(ScrollTest, ScrollKeepsTheCopyAndItsHashesInStep) {
  struct Case {
    int n, top, bottom;
    std::vector<std::string> want;  // the copy's rows afterwards
  };
  const std::vector<Case> cases = {
      {2, 0, 7, {"r2", "r3", "r4", "r5", "r6", "r7", "", ""}},
      {-2, 0, 7, {"", "", "r0", "r1", "r2", "r3", "r4", "r5"}},
      {1, 2, 5, {"r0", "r1", "r3", "r4", "r5", "", "r6", "r7"}},
      {-3, 1, 6, {"r0", "", "", "", "r1", "r2", "r3", "r7"}},
      {3, 4, 7, {"r0", "r1", "r2", "r3", "r7", "", "", ""}},
      {5, 2, 4, {"r0", "r1", "", "", "", "r5", "r6", "r7"}},  // more than the region holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("n {} rows {} to {}", c.n, c.top, c.bottom));
    RendererFixture f(true, 10, 8);
    RenderBuffer b = NewRenderBuffer(10, 8);
    SetRows(b, {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"});
    f.Frame(b);
    rendererProbe probe(*f.r);
    probe.UpdateHashmap(b);  // every row has a record now: all hashes fresh
    probe.Damaged().assign(8, false);
    ASSERT_TRUE(probe.Scrolln(b, c.n, c.top, c.bottom, 7));
    std::vector<std::string> got;
    for (int y = 0; y < 8; y++) got.push_back(probe.Curbuf()->Line(y).String());
    EXPECT_EQ(got, c.want);
    for (int y = 0; y < 8; y++) {
      EXPECT_EQ(probe.OldHash()[static_cast<size_t>(y)], probe.Hash(&probe.Curbuf()->Line(y)))
          << "row " << y;
      EXPECT_EQ(probe.Damaged()[static_cast<size_t>(y)], y >= c.top && y <= c.bottom)
          << "row " << y;
    }
  }
}

TEST(ScrollTest, RowHashesIgnoreStylesAndNeverUseTheEmptyMark) {
  RendererFixture f(true, 10, 2);
  rendererProbe probe(*f.r);
  RenderBuffer b = NewRenderBuffer(10, 2);
  SetRows(b, {"same"});
  Style bold;
  bold.Attrs = AttrBold;
  testsupport::PutText(b, 0, 1, "same", StyleRef(bold));
  EXPECT_EQ(probe.Hash(&b.Line(0)), probe.Hash(&b.Line(1)));
  EXPECT_NE(probe.Hash(&b.Line(0)), probe.Hash(nullptr));
  const Line empty;
  EXPECT_EQ(probe.Hash(&empty), probe.Hash(nullptr)) << "an absent row hashes as an empty one";
  EXPECT_NE(probe.Hash(nullptr), 0u);
}

TEST(ScrollTest, InlineAreasAreNotScrolled) {
  RendererFixture f(false, 80, 30);
  Screens s;
  for (int i = 0; i < 24; i++) s.before.push_back(distinct("line", i));
  for (int i = 0; i < 24; i++) {
    s.after.push_back(i + 5 < 24 ? s.before[static_cast<size_t>(i + 5)] : distinct("new", i));
  }
  const std::string out = secondFrame(f, 80, s);
  EXPECT_EQ(scrollSequences(out), std::vector<std::string>{});
  EXPECT_NE(PrintedText(out).find("new"), std::string::npos) << "the rows are repainted instead";
}

// A frame kept shorter than the terminal: a scroll would move the
// terminal's rows below the frame into it and its own rows out past it.
TEST(ScrollTest, AFrameShorterThanTheTerminalIsNotScrolled) {
  for (const int termHeight : {24, 30}) {
    SCOPED_TRACE(termHeight);
    RendererFixture f(true, 80, termHeight, "xterm-kitty");
    Screens s;
    for (int i = 0; i < 24; i++) s.before.push_back(distinct("line", i));
    for (int i = 0; i < 24; i++) {
      s.after.push_back(i + 5 < 24 ? s.before[static_cast<size_t>(i + 5)] : distinct("new", i));
    }
    secondFrame(f, 80, s);  // the first pair clears the screen for the size
    const std::string out = secondFrame(f, 80, s);
    if (termHeight == 24) {
      EXPECT_NE(scrollSequences(out), std::vector<std::string>{}) << "the reference scrolls";
    } else {
      EXPECT_EQ(scrollSequences(out), std::vector<std::string>{});
      EXPECT_NE(PrintedText(out).find("new"), std::string::npos) << "the rows are repainted";
    }
  }
}

TEST(ScrollTest, SizeChangeStartsTheHashesAfresh) {
  RendererFixture f(true, 80, 24);
  RenderBuffer b = NewRenderBuffer(80, 24);
  std::vector<std::string> rows;
  for (int i = 0; i < 24; i++) rows.push_back(distinct("line", i));
  SetRows(b, rows);
  f.Frame(b);

  // Smaller, with the rows shifted as a terminal would show them: a clear
  // and a repaint, no scroll.
  f.r->Resize(80, 20);
  b.Resize(80, 20);
  rows.erase(rows.begin(), rows.begin() + 4);
  SetRows(b, rows);
  const std::string resized = f.Frame(b);
  EXPECT_EQ(resized.rfind("\x1b[H\x1b[2J", 0), 0u);
  EXPECT_EQ(scrollSequences(resized), std::vector<std::string>{});

  // At the new size a move is found again.
  rows.erase(rows.begin(), rows.begin() + 5);
  for (int i = 0; i < 5; i++) rows.push_back(distinct("new", i));
  SetRows(b, rows);
  EXPECT_EQ(scrollSequences(f.Frame(b)), std::vector<std::string>{"\x1b[5S"});
}

}  // namespace
}  // namespace veltra::cellvane
