#include "terminalui/text.hpp"

#include <algorithm>

#include "cellvane/styled_string.hpp"
#include "terminalui/detail/cells.hpp"

namespace veltra::terminalui {

namespace detail {

int lineWidth(std::string_view line) {
  return cellvane::WidthMethodFor(kWidthMethod).StringWidth(line);
}

cellvane::Line drawLine(std::string_view line, int columns) {
  if (columns <= 0) return {};
  cellvane::ScreenBuffer screen = cellvane::NewScreenBuffer(columns, 1);
  screen.Method = kWidthMethod;
  cellvane::StyledString(std::string(line)).Draw(screen, screen.Bounds());
  return std::move(screen.RenderBuffer.Buffer.Lines.front());
}

std::string renderCells(const std::vector<cellvane::Cell>& cells, size_t begin, size_t end) {
  cellvane::Line line;
  end = std::min(end, cells.size());
  if (begin < end) line.Cells.assign(cells.begin() + begin, cells.begin() + end);
  return line.Render();
}

bool cellShows(const cellvane::Cell& cell, char c) {
  return cell.Width == 1 && !cell.Content.empty() && cell.Content.back() == c &&
         (cell.Content.size() == 1 || cell.Content[cell.Content.size() - 2] == '\\');
}

}  // namespace detail

namespace {

using cellvane::Cell;

// The columns of a line's cells: where each cluster starts and how wide it
// is (zero cells are part of the cluster before them).
struct cluster {
  size_t at;  // index of the cluster's first cell
  int width;
};

std::vector<cluster> clustersOf(const std::vector<Cell>& cells) {
  std::vector<cluster> out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].Width > 0) out.push_back({i, cells[i].Width});
  }
  return out;
}

// Calls fn on every line of text with a flag that says whether a line feed
// follows it.
template <typename Fn>
void eachLine(std::string_view text, Fn&& fn) {
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(text.substr(start), false);
      return;
    }
    fn(text.substr(start, nl - start), true);
    start = nl + 1;
  }
}

// Lines of one over-wide line, built as ranges of its cells.
class rowBuilder {
 public:
  explicit rowBuilder(const std::vector<Cell>& cells) : cells_(cells) {}

  void emit(size_t begin, size_t end, std::string& out) {
    if (!first_) out += '\n';
    first_ = false;
    out += detail::renderCells(cells_, begin, end);
  }

 private:
  const std::vector<Cell>& cells_;
  bool first_ = true;
};

void hardWrapLine(std::string_view line, int width, std::string& out) {
  const std::vector<Cell> cells = detail::drawLine(line).Cells;
  rowBuilder rows(cells);
  size_t begin = 0;
  int used = 0;
  for (const cluster& c : clustersOf(cells)) {
    if (used > 0 && used + c.width > width) {
      rows.emit(begin, c.at, out);
      begin = c.at;
      used = 0;
    }
    used += c.width;
  }
  rows.emit(begin, cells.size(), out);
}

void wordWrapLine(std::string_view line, int width, std::string_view breaks, std::string& out) {
  const std::vector<Cell> cells = detail::drawLine(line).Cells;
  const std::vector<cluster> cl = clustersOf(cells);
  const size_t n = cl.size();
  auto shows = [&](size_t k, char c) { return detail::cellShows(cells[cl[k].at], c); };
  auto space = [&](size_t k) { return shows(k, ' '); };
  auto cellAt = [&](size_t k) { return k < n ? cl[k].at : cells.size(); };

  rowBuilder rows(cells);
  bool emitted = false;
  size_t start = 0;  // first cluster of the row being filled
  int used = 0;
  // Ends the row before cluster `end`, leaving out the spaces it ends with.
  auto endRow = [&](size_t end) {
    size_t last = end;
    while (last > start && space(last - 1)) --last;
    rows.emit(cellAt(start), cellAt(last), out);
    emitted = true;
    start = end;
    used = 0;
  };

  size_t i = 0;
  while (i < n) {
    if (space(i)) {
      size_t j = i;
      int runWidth = 0;
      while (j < n && space(j)) runWidth += cl[j++].width;
      if (used + runWidth <= width) {
        used += runWidth;
      } else {
        // The row breaks at these spaces; they go with the break.
        endRow(i);
        start = j;
      }
      i = j;
      continue;
    }
    // The next piece of a word: up to and including a "/" or "-", or to
    // the word's end.
    size_t j = i;
    int pieceWidth = 0;
    while (j < n && !space(j)) {
      pieceWidth += cl[j].width;
      const bool breakAfter =
          std::any_of(breaks.begin(), breaks.end(), [&](char b) { return shows(j, b); });
      ++j;
      if (breakAfter) break;
    }
    if (used + pieceWidth <= width) {
      used += pieceWidth;
      i = j;
      continue;
    }
    if (used > 0) {
      endRow(i);
      continue;
    }
    // A piece wider than a whole row is broken at the width (a cluster
    // wider than the width still takes a row of its own).
    size_t k = i;
    do {
      used += cl[k++].width;
    } while (k < j && used + cl[k].width <= width);
    endRow(k);
    i = k;
  }
  if (start < n || !emitted) rows.emit(cellAt(start), cells.size(), out);
}

}  // namespace

int Width(std::string_view text) {
  int widest = 0;
  eachLine(text, [&](std::string_view line, bool) {
    widest = std::max(widest, detail::lineWidth(line));
  });
  return widest;
}

int Height(std::string_view text) {
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  eachLine(text, [&](std::string_view line, bool) { lines.push_back(line); });
  return lines;
}

std::string Strip(std::string_view text) { return cellvane::SafeText(text); }

std::string Truncate(std::string_view text, int width, std::string_view tail) {
  std::string out;
  out.reserve(text.size());
  eachLine(text, [&](std::string_view line, bool more) {
    if (width > 0) {
      if (detail::lineWidth(line) <= width) {
        out += line;
      } else {
        int tailWidth = detail::lineWidth(tail);
        std::string_view useTail = tail;
        if (tailWidth > width) {
          useTail = {};
          tailWidth = 0;
        }
        const int keep = width - tailWidth;
        // One column more than is kept, so that a wide character at the
        // limit is drawn whole and seen to straddle it.
        const std::vector<Cell> cells = detail::drawLine(line, keep + 1).Cells;
        size_t end = 0;
        int used = 0;
        for (const cluster& c : clustersOf(cells)) {
          if (used + c.width > keep) break;
          used += c.width;
          end = c.at + 1;
          while (end < cells.size() && cells[end].Width == 0) ++end;
        }
        out += detail::renderCells(cells, 0, end);
        out += useTail;
      }
    }
    if (more) out += '\n';
  });
  return out;
}

std::string WordWrap(std::string_view text, int width, std::string_view breaks) {
  if (width <= 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  eachLine(text, [&](std::string_view line, bool more) {
    if (detail::lineWidth(line) <= width) {
      out += line;
    } else {
      wordWrapLine(line, width, breaks, out);
    }
    if (more) out += '\n';
  });
  return out;
}

std::string HardWrap(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  eachLine(text, [&](std::string_view line, bool more) {
    if (detail::lineWidth(line) <= width) {
      out += line;
    } else {
      hardWrapLine(line, width, out);
    }
    if (more) out += '\n';
  });
  return out;
}

std::string Overlay(std::string_view base, std::string_view top, int x, int y) {
  const std::vector<std::string_view> below = SplitLines(base);
  const std::vector<std::string_view> above = SplitLines(top);
  const int topWidth = Width(top);
  const int topHeight = static_cast<int>(above.size());
  const int height = std::max(static_cast<int>(below.size()), y + topHeight);
  std::string out;
  out.reserve(base.size() + top.size());
  for (int row = 0; row < height; ++row) {
    if (row > 0) out += '\n';
    const std::string_view under =
        row < static_cast<int>(below.size()) ? below[static_cast<size_t>(row)] : "";
    if (row < y || row >= y + topHeight) {
      // Rows the top does not reach keep their text.
      out += cellvane::TrimTrailingSpaces(under);
      continue;
    }
    const int width = std::max(detail::lineWidth(under), x + topWidth);
    if (width <= 0) continue;
    cellvane::ScreenBuffer screen = cellvane::NewScreenBuffer(width, 1);
    screen.Method = detail::kWidthMethod;
    cellvane::StyledString(std::string(under)).Draw(screen, screen.Bounds());
    cellvane::StyledString(std::string(above[static_cast<size_t>(row - y)]))
        .Draw(screen, cellvane::Rect(x, 0, topWidth, 1));
    out += cellvane::TrimTrailingSpaces(screen.RenderBuffer.Buffer.Lines.front().Render());
  }
  return out;
}

}  // namespace veltra::terminalui
