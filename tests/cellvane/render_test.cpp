// Frames of the terminal renderer: what Render, Redraw, PrependString and
// Flush write for each kind of change, byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/renderer.hpp"
#include "support/render_capture.hpp"

namespace veltra::cellvane {
namespace {

using testsupport::CaptureWriter;
using testsupport::SetRows;

// Every frame here must flush without an error.
struct Fixture : testsupport::RendererFixture {
  using RendererFixture::RendererFixture;
  std::string Frame(RenderBuffer& b) {
    std::string out = RendererFixture::Frame(b);
    EXPECT_EQ(flushErrors, 0);
    return out;
  }
};

TEST(RenderTest, NothingToDoWritesNothing) {
  Fixture f(true, 10, 3);
  RenderBuffer fresh = NewRenderBuffer(10, 3);  // no marks at all
  EXPECT_EQ(f.Frame(fresh), "");

  RenderBuffer blank = NewRenderBuffer(10, 3);
  blank.Clear();  // every row marked, every cell blank: the assumed first screen
  EXPECT_EQ(f.Frame(blank), "");

  SetRows(blank, {"hi"});
  EXPECT_EQ(f.Frame(blank), "\x1b[Hhi");
  EXPECT_EQ(f.Frame(blank), "") << "the marks were reset by the frame";
  for (const auto& mark : blank.Touched) {
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->FirstCell, -1);
    EXPECT_EQ(mark->LastCell, -1);
  }
  EXPECT_EQ(f.w.calls, 1) << "Flush with nothing waiting does not call the writer";
}

TEST(RenderTest, EraseStartsFromAClearedScreenOrArea) {
  struct Case {
    const char* name;
    bool fullscreen;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"full screen", true, "\x1b[H\x1b[2Jhi"},
      {"inline", false, "\r\x1b[Jhi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.fullscreen, 10, 3);
    RenderBuffer b = NewRenderBuffer(10, 3);
    SetRows(b, {"hi"});
    f.r->Erase();
    EXPECT_EQ(f.Frame(b), c.want);
    // Redraw is Erase and Render in one.
    f.r->Redraw(b);
    EXPECT_FALSE(f.r->Flush());
    EXPECT_EQ(f.w.Take(), c.want);
  }
}

TEST(RenderTest, BottomThatBecameBlankIsErasedWithOneErase) {
  struct Case {
    const char* name;
    bool fullscreen;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"full screen", true, "\r\x1b[3d\x1b[J"},
      {"inline", false, "\r\x1b[2A\x1b[J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.fullscreen, 10, 5);
    RenderBuffer b = NewRenderBuffer(10, 5);
    SetRows(b, {"r0", "r1", "r2", "", "r4"});
    f.Frame(b);
    SetRows(b, {"r0", "r1"});
    EXPECT_EQ(f.Frame(b), c.want);
  }
}

TEST(RenderTest, ShrinkingInlineAreaErasesBelowItFirst) {
  Fixture f(false, 10, 20);
  RenderBuffer b = NewRenderBuffer(10, 10);
  std::vector<std::string> rows;
  for (int i = 0; i < 10; i++) rows.push_back("row " + std::to_string(i));
  SetRows(b, rows);
  f.Frame(b);
  EXPECT_EQ(f.r->Position(), (Position{5, 9}));

  b.Resize(10, 6);
  // Up to row 6 of the old area, erase from there, then rest on the new
  // area's last row; the rows kept are unchanged and not written again.
  EXPECT_EQ(f.Frame(b), "\r\x1b[3A\x1b[J\x1bM");
  EXPECT_EQ(f.r->Position(), (Position{0, 5}));
}

TEST(RenderTest, InlineSizeChangeRestsOnTheLastRow) {
  Fixture f(false, 10, 20);
  RenderBuffer b = NewRenderBuffer(10, 2);
  SetRows(b, {"a", "b"});
  f.Frame(b);
  b.Resize(10, 5);
  SetRows(b, {"a", "b", "c"});
  EXPECT_EQ(f.Frame(b), "\r\nc\r\n\n");
  EXPECT_EQ(f.r->Position(), (Position{0, 4}));
}

TEST(RenderTest, InlineTerminalResizeRepaintsEveryRowInFull) {
  Fixture f(false, 4, 10);
  RenderBuffer b = NewRenderBuffer(4, 4);
  SetRows(b, {"ab", "", "cd", ""});
  f.Frame(b);
  EXPECT_EQ(f.r->Position(), (Position{2, 2}));

  f.r->Resize(6, 10);  // the terminal changed; the area did not
  // Nothing was touched, yet every row is erased and written again, blank
  // rows included.
  EXPECT_EQ(f.Frame(b), "\r\x1b[2A\x1b[Kab\r\n\x1b[K\n\x1b[Kcd\r\n\x1b[K");
}

TEST(RenderTest, FullscreenTerminalResizeClearsTheScreen) {
  Fixture f(true, 4, 3);
  RenderBuffer b = NewRenderBuffer(4, 3);
  SetRows(b, {"ab"});
  f.Frame(b);
  f.r->Resize(5, 3);
  EXPECT_EQ(f.Frame(b), "\x1b[H\x1b[2Jab");
  // The first size, and sizes that are not positive, are no change.
  f.r->Resize(-1, 3);
  f.r->Resize(5, 0);
  EXPECT_EQ(f.Frame(b), "");
}

TEST(RenderTest, PrependStringInsertsTheRowsItsLinesTake) {
  struct Case {
    const char* name;
    std::string text;
    std::string insert;  // the IL written
  };
  const std::vector<Case> cases = {
      {"three lines, the middle one empty", "a\n\nb", "\x1b[3L"},
      {"exactly the width", std::string(80, 'x'), "\x1b[L"},
      {"one column more", std::string(81, 'x'), "\x1b[2L"},
      {"escape sequences take no columns", "\x1b[1m" + std::string(80, 'x') + "\x1b[m", "\x1b[L"},
      {"wide characters count twice", std::string(40 * 3, 'x').replace(0, 3, "\xe4\xb8\xad"),
       "\x1b[2L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(false, 80, 24);
    RenderBuffer b = NewRenderBuffer(80, 2);
    f.r->SetPosition(0, 1);
    f.r->PrependString(b, c.text);
    EXPECT_FALSE(f.r->Flush());
    const std::string out = f.w.Take();
    EXPECT_NE(out.find(c.insert), std::string::npos) << out;
  }

  // The whole sequence: down past the area, up to its first row, open the
  // rows, write the lines; the area now begins where the believed (0, 0) is.
  Fixture f(false, 80, 24);
  RenderBuffer b = NewRenderBuffer(80, 2);
  f.r->SetPosition(0, 1);
  f.r->PrependString(b, "a\n\nb");
  EXPECT_FALSE(f.r->Flush());
  EXPECT_EQ(f.w.Take(), "\n\n\n\x1b[4A\x1b[3La\r\n\r\nb\r\n");
  EXPECT_EQ(f.r->Position(), (Position{0, 0}));
}

TEST(RenderTest, PrependStringWithNothingToPrintOrNoWidthWritesNothing) {
  Fixture f(false, 80, 24);
  RenderBuffer b = NewRenderBuffer(80, 2);
  f.r->SetPosition(0, 1);
  f.r->PrependString(b, "");
  RenderBuffer empty = NewRenderBuffer(0, 2);
  f.r->PrependString(empty, "text");
  EXPECT_EQ(f.r->Buffered(), 0u);
}

// A logger that keeps every line.
class lineLogger : public Logger {
 public:
  void Printf(fmt::string_view format, fmt::format_args args) override {
    lines.push_back(fmt::vformat(format, args));
  }
  std::vector<std::string> lines;
};

TEST(RenderTest, FlushLogsTheByteCountNeverTheBytes) {
  Fixture f(true, 20, 2);
  auto logger = std::make_shared<lineLogger>();
  f.r->SetLogger(logger);
  RenderBuffer b = NewRenderBuffer(20, 2);
  SetRows(b, {"secret-token"});
  f.r->Render(b);
  EXPECT_FALSE(f.r->Flush());
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_EQ(logger->lines[0], "output: 15 bytes");
  EXPECT_EQ(f.w.out, "\x1b[Hsecret-token");
}

TEST(RenderTest, FailedFlushRepaintsEverythingNext) {
  struct Case {
    const char* name;
    bool fullscreen;
    bool link;             // the failed frame opened a link
    std::string recovery;  // modes and pen put back, then the cleared frame
  };
  const std::vector<Case> cases = {
      {"full screen", true, false, "\x1b[4l\x1b[?7h\x1b[1;3r\x1b[m\x1b[H\x1b[2Jab\r\ncd"},
      {"inline", false, false, "\x1b[4l\x1b[?7h\x1b[m\r\x1b[Jab\r\ncd"},
      {"inline, a link was sent", false, true, "\x1b[4l\x1b[?7h\x1b[m\x1b]8;;\x07\r\x1b[Jab\r\ncd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.fullscreen, 4, 3);
    RenderBuffer b = NewRenderBuffer(4, 3);
    SetRows(b, {"ab"});
    if (c.link) {
      Cell linked = *b.CellAt(3, 2);
      linked.Link = LinkRef(Link{"https://example.com/", ""});
      b.SetCell(3, 2, &linked);
    }
    f.r->Render(b);
    f.w.failures = 1;
    EXPECT_TRUE(f.r->Flush()) << "the writer's error is returned";
    EXPECT_EQ(f.w.out, "") << "the failed bytes are not sent again";
    EXPECT_EQ(f.r->Position(), (Position{-1, -1}));

    // The terminal may show anything now: the next frame does not trust the
    // copy, even for the row that did not change.
    SetRows(b, {"ab", "cd"});
    if (c.link) b.SetCell(3, 2, nullptr);
    EXPECT_EQ(f.Frame(b), c.recovery);
  }
}

}  // namespace
}  // namespace veltra::cellvane
