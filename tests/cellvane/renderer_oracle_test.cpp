// The renderer against a terminal emulator: random edit sequences (fixed
// seeds) are drawn frame by frame, every frame's bytes go into the emulator,
// and its screen must then equal the buffer, cell by cell, text and styles,
// with the cursor where the renderer believes it is. Any drift between what
// the renderer thinks the terminal shows and what it does show fails here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/cell.hpp"
#include "cellvane/renderer.hpp"
#include "platform/quote.hpp"
#include "platform/sys/unicode.hpp"
#include "support/render_capture.hpp"
#include "support/renderer_probe.hpp"
#include "support/screen_oracle.hpp"

namespace veltra::cellvane {

void PrintTo(const Position& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ")"; }

namespace {

using testsupport::ScreenOracle;

using testsupport::PutText;

struct Config {
  const char* name;
  std::string term;
  bool fullscreen;
  int width, height;  // the terminal; an inline area is at most height - 2 rows
  ColorProfile profile = ColorProfile::TrueColor;
  bool tabsAndBackspace = false;
  bool mapNewlineAndGraphemes = false;  // line feeds return the carriage; grapheme widths
};

StyleRef style(auto&& build) {
  Style s;
  build(s);
  return StyleRef(s);
}

// The styles drawn with: none, attributes, each kind of colour, and blanks
// that erase with a colour.
std::vector<StyleRef> palette() {
  return {
      nullptr,
      style([](Style& s) { s.Attrs = AttrBold; }),
      style([](Style& s) { s.Fg = ColorValue::Basic(1); }),
      style([](Style& s) {
        s.Fg = ColorValue::Indexed(200);
        s.Bg = ColorValue::Basic(4);
      }),
      style([](Style& s) { s.Fg = ColorValue::RGB(10, 200, 30); }),
      style([](Style& s) { s.Attrs = AttrReverse; }),
      style([](Style& s) { s.Underline = UnderlineSingle; }),
      style([](Style& s) { s.Attrs = AttrItalic | AttrStrikethrough | AttrFaint; }),
      style([](Style& s) { s.Bg = ColorValue::Basic(2); }),
      style([](Style& s) {
        s.Bg = ColorValue::RGB(40, 40, 90);
        s.Underline = UnderlineCurly;
      }),
  };
}

const std::vector<std::string> kWords = {
    "alpha",
    "be",
    "gamma-ray",
    "x",
    "déjà",
    "中文",
    "字",
    "Ωmega",
    "----------",
    "   ",
    "tab\tless",
    "a中b",
    "zzzzzzzzzzzzzzzzzzzz",
    "ok",
    "straße",
};

class frameRun {
 public:
  frameRun(const Config& c, uint32_t seed)
      : c_(c),
        rng_(seed),
        styles_(palette()),
        oracle_(c.width, c.height),
        r_(NewTerminalRenderer(w_, Environ{"TERM=" + c.term})) {
    r_->SetColorProfile(c.profile);
    r_->SetScrollOptim(true);
    if (c.mapNewlineAndGraphemes) {
      oracle_.Feed("\x1b[20h");  // the terminal's newline mode, which the setting stands for
      r_->SetMapNewline(true);
      r_->SetGraphemeWidth(true);
    }
    if (c.tabsAndBackspace) {
      r_->SetTabStops(c.width);
      r_->SetBackspace(true);
    }
    r_->SetRelativeCursor(!c.fullscreen);
    if (c.fullscreen) r_->EnterAltScreen();
    r_->Resize(c.width, c.height);
    areaH_ = c.fullscreen ? c.height : c.height - 2;
    b_ = NewRenderBuffer(c.width, areaH_);
  }

  // Runs frames; stops at the first frame whose screen differs.
  void Run(int frames) {
    for (int f = 0; f < frames && !::testing::Test::HasFailure(); f++) {
      log_.clear();
      if (!c_.fullscreen && chance(8)) prepend();
      const int edits = pick(1, 4);
      for (int e = 0; e < edits; e++) {
        edit();
        const std::string bad = orphans();
        ASSERT_EQ(bad, "") << log_;
      }
      r_->Render(b_);
      if (chance(4)) {
        const int x = pick(0, b_.Width() - 1), y = pick(0, b_.Height() - 1);
        r_->MoveTo(x, y);
        log_ += fmt::format("MoveTo({}, {}); ", x, y);
      }
      ASSERT_FALSE(r_->Flush());
      const std::string out = w_.Take();
      oracle_.Feed(out);
      check(f, out);
    }
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int in) { return pick(1, in) == 1; }
  const StyleRef& anyStyle() {
    return styles_[static_cast<size_t>(pick(0, static_cast<int>(styles_.size()) - 1))];
  }

  void edit() {
    const int w = b_.Width(), h = b_.Height();
    switch (pick(0, 11)) {
      case 0:
      case 1:
      case 2: {  // a word somewhere
        const std::string& word =
            kWords[static_cast<size_t>(pick(0, static_cast<int>(kWords.size()) - 1))];
        const int x = pick(0, w - 1), y = pick(0, h - 1);
        std::string text = word;
        for (char& ch : text) {
          if (ch == '\t') ch = ' ';
        }
        PutText(b_, x, y, text, anyStyle());
        log_ += fmt::format("PutText({}, {}, {}); ", x, y, Quote(text));
        break;
      }
      case 3: {  // a row cleared
        const int y = pick(0, h - 1);
        b_.ClearArea(Rect(0, y, w, 1));
        log_ += fmt::format("ClearRow({}); ", y);
        break;
      }
      case 4: {  // an area filled with a styled blank or character
        Cell c = NewCell(WidthMethodFor(GraphemeWidth), chance(2) ? " " : "#");
        c.Style = anyStyle();
        const int x = pick(0, w - 1), y = pick(0, h - 1);
        const int fw = pick(1, w - x), fh = pick(1, h - y);
        b_.FillArea(&c, Rect(x, y, fw, fh));
        log_ += fmt::format("FillArea({}, {}, {}, {}, {}); ", Quote(c.Content), x, y, fw, fh);
        break;
      }
      case 5:
      case 6: {  // the content scrolled up or down, new lines coming in
        const int n = pick(1, std::max(1, h / 2));
        if (chance(2)) {
          b_.DeleteLine(0, n, nullptr);
          for (int i = 0; i < n; i++)
            PutText(b_, 0, h - 1 - i, fmt::format("new line {} {}", serial_++, i));
          log_ += fmt::format("ScrollUp({}); ", n);
        } else {
          b_.InsertLine(0, n, nullptr);
          for (int i = 0; i < n; i++) PutText(b_, 0, i, fmt::format("old line {}", serial_++));
          log_ += fmt::format("ScrollDown({}); ", n);
        }
        break;
      }
      case 7: {  // a whole new screen of distinct lines, as a runtime draws each frame
        b_.Clear();
        for (int y = 0; y < h; y++) {
          if (!chance(4))
            PutText(b_, pick(0, 3), y,
                    fmt::format("line {} of the log {}", serial_ + y, y % 3 ? "" : "中"),
                    anyStyle());
        }
        serial_ += pick(1, 3);
        log_ += "NewScreen; ";
        break;
      }
      case 8: {  // cells inserted or deleted inside a row
        const int x = pick(0, w - 1), y = pick(0, h - 1), n = pick(1, 5);
        if (chance(2)) {
          b_.InsertCell(x, y, n, nullptr);
          log_ += fmt::format("InsertCell({}, {}, {}); ", x, y, n);
        } else {
          b_.DeleteCell(x, y, n, nullptr);
          log_ += fmt::format("DeleteCell({}, {}, {}); ", x, y, n);
        }
        break;
      }
      case 9: {  // the inline area grows or shrinks
        if (c_.fullscreen) break;
        // The area grows downwards from where it begins, and stays on the
        // terminal.
        const int nh = pick(1, std::min(c_.height - 2, c_.height - top_));
        b_.Resize(w, nh);
        log_ += fmt::format("ResizeArea({}); ", nh);
        break;
      }
      case 10: {
        if (chance(6)) {
          r_->Erase();
          log_ += "Erase; ";
        } else if (c_.fullscreen && chance(3)) {
          // The terminal changed size; the frame follows it.
          const int nw = std::max(8, c_.width + pick(-6, 6));
          const int nh = std::max(3, c_.height + pick(-3, 3));
          oracle_.Resize(nw, nh);
          r_->Resize(nw, nh);
          b_.Resize(nw, nh);
          log_ += fmt::format("ResizeTerminal({}, {}); ", nw, nh);
        }
        break;
      }
      case 11: {  // the last column, the corner included
        const int y = pick(0, h - 1);
        PutText(b_, w - 1, y, "Z", anyStyle());
        log_ += fmt::format("Corner({}); ", y);
        break;
      }
    }
  }

  // Columns marked as a wide character's second column with no wide
  // character before them: a line no terminal can show.
  std::string orphans() const {
    std::string out;
    for (int y = 0; y < b_.Height(); y++) {
      const Line& row = b_.Buffer.Lines[static_cast<size_t>(y)];
      int covered = 0;  // columns still under the last wide cell
      for (int x = 0; x < row.Len(); x++) {
        const Cell& c = row.Cells[static_cast<size_t>(x)];
        if (c.Width == 0 && covered == 0) out += fmt::format("({}, {}) ", x, y);
        if (c.Width > 0)
          covered = c.Width - 1;
        else if (covered > 0)
          covered--;
      }
    }
    return out;
  }

  // Lines printed above the inline area: the area moves down by the rows they
  // take, or, when that would pass the terminal's bottom, the terminal
  // scrolls and the area ends on its last row.
  void prepend() {
    const int w = b_.Width(), h = b_.Height();
    const int k = pick(1, 2);
    if (k > c_.height - h) return;
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < k; i++) {
      lines.push_back(fmt::format("printed {}", serial_++));
      text += (i ? "\n" : "") + lines.back();
    }
    r_->PrependString(b_, text);
    ASSERT_FALSE(r_->Flush());
    const std::string out = w_.Take();
    oracle_.Feed(out);
    top_ = std::min(top_ + k, c_.height - h);
    log_ += fmt::format("PrependString({}) at width {}; ", Quote(text), w);
    EXPECT_EQ(oracle_.Row(top_ - 1), lines.back()) << log_ << "\nbytes " << Quote(out);
  }

  void check(int frame, const std::string& out) {
    testsupport::OracleDiffOptions opts;
    opts.top = top_;
    const ColorProfile profile = c_.profile;
    opts.convert = [profile](const Style& s) { return ConvertStyle(s, profile); };
    const std::string diff = oracle_.Diff(b_.Buffer, opts);
    EXPECT_EQ(diff, "") << "frame " << frame << " after " << log_ << "\nbytes " << Quote(out)
                        << "\nscreen:\n"
                        << oracle_.Text() << "\nwant:\n"
                        << b_.String();
    rendererProbe probe(*r_);
    const Position believed = r_->Position();
    if (believed.X < 0 || believed.Y < 0) return;
    const Position got = oracle_.Cursor();
    if (probe.AtPhantom()) {
      // A wrap is pending: the terminal's column is its last one, or, after
      // a wide character written with wrapping off, wherever the terminal
      // left it; the next move starts with a carriage return either way.
      EXPECT_EQ(got.Y, believed.Y + top_) << "frame " << frame << " after " << log_;
      return;
    }
    EXPECT_EQ(got, (Position{believed.X, believed.Y + top_}))
        << "frame " << frame << " after " << log_ << "\nbytes " << Quote(out);
  }

  Config c_;
  std::mt19937 rng_;
  std::vector<StyleRef> styles_;
  testsupport::CaptureWriter w_;
  ScreenOracle oracle_;
  std::unique_ptr<TerminalRenderer> r_;
  RenderBuffer b_;
  int areaH_ = 0;
  int top_ = 0;  // the terminal row where the inline area begins
  int serial_ = 0;
  std::string log_;
};

// A wide character written over the first half of another: the other's
// second column must become blank, on the terminal and in the buffer alike,
// or every cell after it lands one column to the left when the row is drawn.
TEST(RendererOracleTest, WideCellOverHalfOfAnother) {
  testsupport::RendererFixture f(true, 10, 2);
  ScreenOracle o(10, 2);
  f.r->EnterAltScreen();
  RenderBuffer b = NewRenderBuffer(10, 2);
  PutText(b, 2, 0,
          "\xe4\xb8\xad"
          "ab");
  o.Feed(f.Frame(b));
  PutText(b, 1, 0, "\xe5\xad\x97");  // over columns 1 and 2
  o.Feed(f.Frame(b));
  EXPECT_EQ(o.Diff(b.Buffer), "");
  EXPECT_EQ(o.Row(0), " \xe5\xad\x97 ab");
}

// A Hangul syllable written as its leading consonant, medial vowel and final
// consonant (U+1100 U+1161 U+11A8) is two columns wide: the vowel and the
// final consonant take none, whether cells are measured code point by code
// point or by cluster. Counted as one column each, the rest of the row would
// land two columns to the right of where the terminal puts it.
TEST(RendererOracleTest, DecomposedHangulSyllableIsTwoColumns) {
  const std::string syllable = "\u1100\u1161\u11a8";
  for (uint8_t method : {WcWidth, GraphemeWidth}) {
    SCOPED_TRACE(method == WcWidth ? "code point widths" : "grapheme widths");
    testsupport::RendererFixture f(true, 10, 1);
    f.r->SetGraphemeWidth(method == GraphemeWidth);
    f.r->EnterAltScreen();
    ScreenOracle o(10, 1);
    RenderBuffer b = NewRenderBuffer(10, 1);
    int x = 1;
    for (std::string_view g : {std::string_view(syllable), std::string_view("a"),
                               std::string_view(syllable), std::string_view("b")}) {
      Cell c = NewCell(WidthMethodFor(method), g);
      b.SetCell(x, 0, &c);
      x += std::max(c.Width, 1);
    }
    EXPECT_EQ(x, 1 + 2 + 1 + 2 + 1);
    o.Feed(f.Frame(b));
    EXPECT_EQ(o.Diff(b.Buffer), "");
    EXPECT_EQ(o.Row(0), " " + syllable + "a" + syllable + "b");
  }
}

TEST(RendererOracleTest, RandomEditsKeepTheScreenInStep) {
  const std::vector<Config> configs = {
      {"full screen, xterm-256color", "xterm-256color", true, 80, 24},
      {"full screen, xterm-kitty, tabs and backspace", "xterm-kitty", true, 40, 10,
       ColorProfile::TrueColor, true},
      {"full screen, linux, 16 colours", "linux", true, 30, 8, ColorProfile::ANSI},
      {"full screen, no TERM", "", true, 20, 6},
      {"inline, xterm-256color, 256 colours", "xterm-256color", false, 60, 10,
       ColorProfile::ANSI256},
      {"inline, xterm-kitty, tabs and backspace", "xterm-kitty", false, 33, 7,
       ColorProfile::TrueColor, true},
      {"inline, linux", "linux", false, 25, 6},
      {"inline, no TERM", "", false, 30, 8},
      {"inline, xterm-256color, newline mapped, grapheme widths", "xterm-256color", false, 40, 9,
       ColorProfile::TrueColor, false, true},
      {"full screen, xterm-kitty, grapheme widths", "xterm-kitty", true, 50, 12,
       ColorProfile::TrueColor, true, true},
  };
  for (const Config& c : configs) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(fmt::format("{}, seed {}", c.name, seed));
      frameRun run(c, seed);
      run.Run(150);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace veltra::cellvane
