// The terminal renderer on a 200x60 full screen (xterm-256color): for one
// changed cell, a word typed a letter per frame, a 5-row scroll, a full
// repaint and styled text whose colours and attributes change between
// frames, the bytes it writes against the fewest bytes that make the same
// change (worked out here from the change itself, with the terminal's own
// sequences), and the time of Render + Flush per frame, each frame type
// against the full repaint measured in the same run, interleaved.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cellvane/buffer.hpp"
#include "cellvane/renderer.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace veltra::cellvane;

constexpr int kW = 200;
constexpr int kH = 60;

// Keeps nothing: the bytes are only counted.
class countingWriter : public OutputWriter {
 public:
  veltra::Error Write(std::string_view bytes) override {
    written += bytes.size();
    return {};
  }
  size_t written = 0;
};

// Row y of a screen: words of its own, shorter than the width, so that no
// row ends in the last column; `generation` changes every character.
std::string rowText(int y, int generation) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string s;
  const int len = 120 + (y * 13) % 60;
  for (int x = 0; x < len; x++) {
    if (x % 7 == 6) {
      s += ' ';
    } else {
      s += kLetters[(x * 5 + y * 3 + generation * 11) % 26];
    }
  }
  return s;
}

// The style of the word that starts at column x of row y in frame
// `generation` of the styled screen (null: the plain screens): every word
// has a colour of its own; in frame 1, one word in each of two rows out of
// three changes, to bold and another colour, or to italic in its colour.
struct styling {
  int generation = 0;
  // The word of row y that frame 1 changes, and whether it does.
  static int changedWord(int y) { return (y * 5) % 17; }
  static bool changes(int y) { return y % 3 != 2; }
  Style style(int y, int word) const {
    Style s;
    int colour = (word + y) % 7 + 1;
    if (generation == 1 && changes(y) && word == changedWord(y)) {
      if (y % 3 == 0) {
        s.Attrs = AttrBold;
        colour = (word + y + 3) % 7 + 1;
      } else {
        s.Attrs = AttrItalic;
      }
    }
    s.Fg = ColorValue::Basic(static_cast<uint8_t>(colour));
    return s;
  }
};

void drawRow(RenderBuffer& b, int y, const std::string& text, const styling* styled = nullptr) {
  const WidthMethod& m = WidthMethodFor(WcWidth);
  StyleRef wordStyle;
  for (int x = 0; x < kW; x++) {
    if (x < static_cast<int>(text.size())) {
      Cell c = NewCell(m, std::string_view(text).substr(static_cast<size_t>(x), 1));
      if (styled && text[static_cast<size_t>(x)] != ' ') {
        // One style record per word, as a theme shares its styles.
        if (x % 7 == 0) wordStyle = StyleRef(styled->style(y, x / 7));
        c.Style = wordStyle;
      }
      b.SetCell(x, y, &c);
    } else {
      b.SetCell(x, y, nullptr);
    }
  }
}

// rows[i] is the text of row i.
RenderBuffer screen(const std::vector<std::string>& rows, const styling* styled = nullptr) {
  RenderBuffer b = NewRenderBuffer(kW, kH);
  for (int y = 0; y < kH; y++) drawRow(b, y, rows[static_cast<size_t>(y)], styled);
  return b;
}

std::vector<std::string> rowsOf(int generation, int firstRow = 0) {
  std::vector<std::string> rows;
  for (int y = 0; y < kH; y++) rows.push_back(rowText(firstRow + y, generation));
  return rows;
}

struct renderer {
  countingWriter w;
  std::unique_ptr<TerminalRenderer> r = NewTerminalRenderer(w, Environ{"TERM=xterm-256color"});
  renderer() {
    r->SetColorProfile(ColorProfile::TrueColor);
    r->SetFullscreen(true);
    r->SetScrollOptim(true);
    r->Resize(kW, kH);
  }
  // The bytes of one frame.
  size_t frame(RenderBuffer& b) {
    w.written = 0;
    r->Render(b);
    (void)r->Flush();  // the counting writer does not fail
    return w.written;
  }
};

// The length of a CSI with one count that a count of 1 leaves out.
int countLen(int n) { return n > 1 ? 3 + static_cast<int>(fmt::formatted_size("{}", n)) : 3; }
// A one-based absolute column or row: written whenever it is positive.
int absLen(int n) { return 3 + static_cast<int>(fmt::formatted_size("{}", n)); }
int cupLen(int row, int col) {
  if (row <= 1 && col <= 1) return 3;
  return 4 + static_cast<int>(fmt::formatted_size("{}", row)) +
         static_cast<int>(fmt::formatted_size("{}", col));
}

// The fewest bytes that take the cursor from (fx, fy) to (tx, ty) on this
// terminal (CUP, CUU/CUD/CUF/CUB, VPA, CHA, CR, LF and RI), not counting
// rewriting the cells in between.
int fewestMoveBytes(int fx, int fy, int tx, int ty) {
  if (fx == tx && fy == ty) return 0;
  auto vertical = [&](int from) {
    if (from == ty) return 0;
    if (ty > from) return std::min({ty - from, countLen(ty - from), absLen(ty + 1)});
    const int up = std::min(countLen(from - ty), absLen(ty + 1));
    return from - ty == 1 ? std::min(up, 2) : up;
  };
  auto horizontal = [&](int from) {
    if (from == tx) return 0;
    const int rel = countLen(std::abs(tx - from));
    return std::min(rel, absLen(tx + 1));
  };
  int best = cupLen(ty + 1, tx + 1);
  best = std::min(best, vertical(fy) + horizontal(fx));
  best = std::min(best, 1 + vertical(fy) + horizontal(0));
  return best;
}

// The fewest bytes that turn rows `before` into rows `after` by rewriting,
// in each changed row, the span from its first to its last changed column,
// moving from the end of one span to the start of the next (starting from
// the cursor at (cx, cy)), and erasing a tail that became blank.
int fewestRewriteBytes(const std::vector<std::string>& before,
                       const std::vector<std::string>& after, int cx, int cy) {
  int total = 0;
  for (int y = 0; y < kH; y++) {
    const std::string& o = before[static_cast<size_t>(y)];
    const std::string& n = after[static_cast<size_t>(y)];
    auto at = [](const std::string& s, int x) {
      return x < static_cast<int>(s.size()) ? s[static_cast<size_t>(x)] : ' ';
    };
    int first = -1, last = -1;
    for (int x = 0; x < kW; x++) {
      if (at(o, x) != at(n, x)) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    const int lastText = std::min(last, static_cast<int>(n.size()) - 1);
    total += fewestMoveBytes(cx, cy, first, y);
    if (lastText >= first) total += lastText - first + 1;
    cx = std::max(lastText + 1, first);
    cy = y;
    if (last > lastText) total += 3;  // EL for the tail
  }
  return total;
}

struct figures {
  size_t oneCell = 0, oneCellMin = 0;
  size_t typing = 0, typingMin = 0;
  size_t scroll = 0, scrollMin = 0;
  size_t repaint = 0, repaintMin = 0;
  size_t styled = 0, styledMin = 0;
};

figures measureBytes() {
  figures f;
  {
    renderer r;
    std::vector<std::string> rows = rowsOf(0);
    RenderBuffer b = screen(rows);
    r.frame(b);
    const Position at = r.r->Position();
    Cell z = NewCell(WidthMethodFor(WcWidth), "#");
    b.SetCell(100, 30, &z);
    f.oneCell = r.frame(b);
    f.oneCellMin = static_cast<size_t>(fewestMoveBytes(at.X, at.Y, 100, 30) + 1);
  }
  {
    // The input line is row 58; the cursor waits after the text typed so far.
    renderer r;
    std::vector<std::string> rows = rowsOf(0);
    rows[58] = "> ";
    RenderBuffer b = screen(rows);
    r.frame(b);
    r.r->MoveTo(2, 58);
    (void)r.r->Flush();
    const std::string word = "hello";
    for (size_t i = 0; i < word.size(); i++) {
      Cell c = NewCell(WidthMethodFor(WcWidth), word.substr(i, 1));
      b.SetCell(2 + static_cast<int>(i), 58, &c);
      r.w.written = 0;
      r.r->Render(b);
      r.r->MoveTo(3 + static_cast<int>(i), 58);
      (void)r.r->Flush();
      f.typing += r.w.written;
      f.typingMin += 1;  // the letter, where the cursor already is
    }
  }
  {
    renderer r;
    const std::vector<std::string> before = rowsOf(0);
    RenderBuffer b = screen(before);
    r.frame(b);
    const Position at = r.r->Position();
    std::vector<std::string> after = rowsOf(0, 5);
    for (int y = kH - 5; y < kH; y++) after[static_cast<size_t>(y)] = rowText(y + 5, 1);
    for (int y = 0; y < kH; y++) drawRow(b, y, after[static_cast<size_t>(y)]);
    f.scroll = r.frame(b);
    // SU from wherever the cursor is, then the five new rows.
    std::vector<std::string> shifted(before.begin() + 5, before.end());
    shifted.resize(kH);
    f.scrollMin = static_cast<size_t>(countLen(5) + fewestRewriteBytes(shifted, after, at.X, at.Y));
  }
  {
    renderer r;
    const std::vector<std::string> before = rowsOf(0);
    RenderBuffer b = screen(before);
    r.frame(b);
    const Position at = r.r->Position();
    const std::vector<std::string> after = rowsOf(1);
    for (int y = 0; y < kH; y++) drawRow(b, y, after[static_cast<size_t>(y)]);
    f.repaint = r.frame(b);
    f.repaintMin = static_cast<size_t>(fewestRewriteBytes(before, after, at.X, at.Y));
  }
  {
    // Each changed word: a move to it, the SGR of its new style from the
    // default pen, its letters, and the reset that leaves the pen default
    // again before the cursor changes rows (and at the end of a frame), as
    // the renderer's contract has it.
    renderer r;
    const std::vector<std::string> rows = rowsOf(0);
    styling look;
    RenderBuffer b = screen(rows, &look);
    r.frame(b);
    Position at = r.r->Position();
    look.generation = 1;
    for (int y = 0; y < kH; y++) drawRow(b, y, rows[static_cast<size_t>(y)], &look);
    f.styled = r.frame(b);
    for (int y = 0; y < kH; y++) {
      if (!styling::changes(y)) continue;
      const int word = styling::changedWord(y);
      const int x = word * 7;
      f.styledMin += static_cast<size_t>(fewestMoveBytes(at.X, at.Y, x, y)) +
                     look.style(y, word).String().size() + 6 + std::string_view("\x1b[m").size();
      at = {x + 6, y};
    }
  }
  return f;
}

// Render + Flush of frames that alternate between two buffers, every row
// marked changed (as a frame redrawn from scratch marks them).
void alternate(benchmark::State& state, RenderBuffer& a, RenderBuffer& b) {
  renderer r;
  r.frame(a);
  bool toB = true;
  for (auto _ : state) {
    RenderBuffer& next = toB ? b : a;
    for (int y = 0; y < kH; y++) next.TouchLine(0, y, kW);
    benchmark::DoNotOptimize(r.frame(next));
    toB = !toB;
  }
}

void BM_FullRepaint(benchmark::State& state) {
  RenderBuffer a = screen(rowsOf(0)), b = screen(rowsOf(1));
  alternate(state, a, b);
}

void BM_OneCell(benchmark::State& state) {
  RenderBuffer a = screen(rowsOf(0)), b = screen(rowsOf(0));
  Cell z = NewCell(WidthMethodFor(WcWidth), "#");
  b.SetCell(100, 30, &z);
  alternate(state, a, b);
}

void BM_Scroll5(benchmark::State& state) {
  std::vector<std::string> after = rowsOf(0, 5);
  RenderBuffer a = screen(rowsOf(0)), b = screen(after);
  alternate(state, a, b);  // up 5, then down 5
}

void BM_Styled(benchmark::State& state) {
  const std::vector<std::string> rows = rowsOf(0);
  styling look;
  RenderBuffer a = screen(rows, &look);
  look.generation = 1;
  RenderBuffer b = screen(rows, &look);
  alternate(state, a, b);
}

BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scroll5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Styled)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using veltra::bench::Comparison;
  using veltra::bench::Side;
  const Side full{"BM_FullRepaint", "a full repaint"};
  const std::vector<Comparison> comparisons = {
      {"Render + Flush, one changed cell", {"BM_OneCell", "one changed cell"}, full, false, ""},
      {"Render + Flush, a 5-row scroll", {"BM_Scroll5", "a 5-row scroll"}, full, false, ""},
      {"Render + Flush, styled text", {"BM_Styled", "restyled words"}, full, false, ""},
  };
  std::map<std::string, double> medians;  // microseconds, the benchmarks' unit
  if (!veltra::bench::RunInterleaved(argc, argv, comparisons, {},
                                     {.warmups = 1, .rounds = 5, .medians = &medians})) {
    return 1;
  }
  if (medians.count("BM_FullRepaint")) {
    fmt::print(
        "Render + Flush per frame: full repaint {:.0f} ns, one cell {:.0f} ns, 5-row scroll "
        "{:.0f} ns, styled text {:.0f} ns (aim: under 1,000,000 ns)\n",
        medians["BM_FullRepaint"] * 1e3, medians["BM_OneCell"] * 1e3, medians["BM_Scroll5"] * 1e3,
        medians["BM_Styled"] * 1e3);
  }

  const figures f = measureBytes();
  auto ratio = [](const char* what, size_t bytes, size_t fewest) {
    fmt::print("{}: {} bytes / fewest {} = {:.2f}x (aim: 1.10x or less)\n", what, bytes, fewest,
               fewest ? static_cast<double>(bytes) / static_cast<double>(fewest) : 0.0);
  };
  ratio("one changed cell", f.oneCell, f.oneCellMin);
  ratio("a word typed a letter per frame", f.typing, f.typingMin);
  ratio("a 5-row scroll", f.scroll, f.scrollMin);
  ratio("a full repaint", f.repaint, f.repaintMin);
  ratio("styled text, colours and attributes changed", f.styled, f.styledMin);
  return 0;
}
