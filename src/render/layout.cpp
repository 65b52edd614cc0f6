#include "render/layout.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/utf8.hpp"

namespace veltra::render {

std::vector<LineRef> SplitLines(std::string_view text) {
  std::vector<LineRef> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, stop - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({pos, line});
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

namespace {

// One character's place on its row: what is drawn (nothing for a space or
// a tab, U+FFFD for a control character), how wide it is, and whether the
// row must wrap before it. The one rule for wrapping and counting rows.
struct Step {
  bool skip = false;  // takes no column at all
  bool space = false;
  bool wrap = false;  // a new row begins with this character
  char32_t ch = 0;
  uint64_t width = 1;
};

Step step(char32_t ch, uint64_t column, uint64_t columns, uint64_t tabWidth) {
  Step s;
  s.ch = ch;
  const bool tab = ch == '\t';
  if (tab) {
    s.space = true;
    s.width = tabWidth - column % tabWidth;
  } else if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) {
    s.ch = kRuneError;
  } else if (ch >= 0xA0) {
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
    if (w <= 0) {
      s.skip = true;
      return s;
    }
    s.width = static_cast<uint64_t>(w);
  } else {
    s.space = ch == ' ';
  }
  if (column != 0 && column + s.width > columns) {
    s.wrap = true;
    if (tab) s.width = tabWidth;
  }
  return s;
}

}  // namespace

uint64_t CountRows(std::string_view line, uint64_t columns, uint64_t tabWidth) {
  uint64_t rows = 1, column = 0;
  for (std::string_view rest = line; !rest.empty();) {
    DecodedRune r = DecodeRune(rest);
    if (r.width == 0) r.width = 1;
    rest.remove_prefix(r.width);
    const Step s = step(r.rune, column, columns, tabWidth);
    if (s.skip) continue;
    if (s.wrap) {
      ++rows;
      column = 0;
    }
    column += std::min(s.width, columns);
  }
  return rows;
}

std::vector<TextRow> WrapLines(std::span<const LineRef> lines, uint64_t firstLine,
                               const Highlight& highlight, uint64_t columns, uint64_t tabWidth,
                               uint64_t skip, uint64_t take) {
  std::vector<TextRow> rows;
  if (take == 0) return rows;
  const std::vector<StyledSpan>& spans = highlight.spans;
  size_t span = 0;
  if (!lines.empty()) {
    const uint64_t first = lines.front().offset;
    span = static_cast<size_t>(
        std::partition_point(spans.begin(), spans.end(),
                             [&](const StyledSpan& s) { return s.end <= first; }) -
        spans.begin());
  }
  uint64_t index = 0;  // of the row being filled, over all rows of lines
  // Rows before the window are counted, not kept.
  auto finish = [&](TextRow& row) {
    if (index >= skip) rows.push_back(std::move(row));
    ++index;
    return rows.size() == take;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineRef& line = lines[i];
    TextRow row;
    row.line = firstLine + i;
    uint64_t column = 0;
    std::string_view rest = line.text;
    while (!rest.empty()) {
      const uint64_t offset = line.offset + (line.text.size() - rest.size());
      DecodedRune r = DecodeRune(rest);
      if (r.width == 0) r.width = 1;
      rest.remove_prefix(r.width);
      const Step s = step(r.rune, column, columns, tabWidth);
      if (s.skip) continue;
      if (s.wrap) {
        if (finish(row)) return rows;
        row = TextRow{};
        row.line = firstLine + i;
        row.continued = true;
        column = 0;
      }
      if (!s.space && index >= skip) {
        while (span < spans.size() && spans[span].end <= offset) ++span;
        const RGB color = span < spans.size() && spans[span].start <= offset ? spans[span].color
                                                                             : highlight.foreground;
        row.cells.push_back({column, s.ch, color});
      }
      column += std::min(s.width, columns);
    }
    if (finish(row)) return rows;
  }
  return rows;
}

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Pages over the breaks b0 < ... < bk (at(i) gives bi): greedy from the end,
// then early pages grown towards an even share of what lies after them.
// Only the first pages can be wanted (room says how many more), so only the
// greedy starts of those and the two after them are kept, however many
// pages the breaks hold.
template <typename At>
void balancePages(size_t k, At at, uint64_t maxRows, size_t room, std::vector<PageRange>& out) {
  room = std::min(room, k);  // no more pages than breaks
  if (k == 0 || room == 0) return;
  const size_t keep = room + 2;
  std::vector<size_t> ring(keep);  // the latest greedy starts found, going back
  size_t found = 0;
  size_t end = k;
  while (end > 0) {
    size_t j = end - 1;
    while (j > 0 && at(end) - at(j - 1) <= maxRows) --j;
    ring[found % keep] = j;
    ++found;
    end = j;
  }
  // Page p's greedy start, for the first pages: the (found - 1 - p)-th found.
  const size_t pages = found;
  auto greedyStart = [&](size_t p) { return ring[(found - 1 - p) % keep]; };
  const size_t wanted = std::min(pages, room);
  std::vector<size_t> starts(wanted + 1), ends(wanted + 1);
  for (size_t p = 0; p <= wanted && p < pages; ++p) starts[p] = greedyStart(p);
  auto greedyEnd = [&](size_t p) { return p + 1 < pages ? greedyStart(p + 1) : k; };
  for (size_t p = 0; p <= wanted && p < pages; ++p) ends[p] = greedyEnd(p);
  for (size_t p = 0; p < wanted; ++p) {
    if (p + 1 < pages) {
      const size_t start = at(starts[p]);
      const uint64_t ideal = start + ceilDiv(at(k) - start, pages - p);
      if (at(ends[p]) < ideal) {
        size_t e = ends[p];
        // Never past the next page's end, so no page becomes empty.
        while (e + 1 < ends[p + 1] && at(e + 1) <= ideal) ++e;
        ends[p] = e;
        starts[p + 1] = e;
      }
    }
    out.push_back({at(starts[p]), at(ends[p])});
  }
}

}  // namespace

std::vector<PageRange> PaginateLines(std::span<const uint32_t> lineStarts, uint64_t rowCount,
                                     uint64_t maxRows, size_t maxPages) {
  std::vector<PageRange> pages;
  const uint64_t n = rowCount;
  if (n == 0 || maxPages == 0) return pages;
  const uint64_t pageCount = std::max<uint64_t>(1, ceilDiv(n, maxRows));
  const uint64_t share = std::max<uint64_t>(1, ceilDiv(n, pageCount));
  // The breaks of the segment in hand: segStart, then lineStarts[from..to),
  // then at most one more (the break being added).
  uint64_t segStart = 0;
  size_t from = 1;
  auto full = [&] { return pages.size() >= maxPages; };
  auto balance = [&](size_t to, std::optional<uint64_t> last) {
    const size_t k = (to - from) + (last ? 1 : 0);
    auto at = [&](size_t i) -> uint64_t {
      if (i == 0) return segStart;
      if (from + i - 1 < to) return lineStarts[from + i - 1];
      return *last;
    };
    balancePages(k, at, maxRows, maxPages - pages.size(), pages);
  };
  // Adding break b (the start of line i, or n at the end).
  for (size_t i = 1; i <= lineStarts.size() && !full(); ++i) {
    const uint64_t b = i < lineStarts.size() ? lineStarts[i] : n;
    const uint64_t prev = i - 1 >= from ? lineStarts[i - 1] : segStart;
    if (b - prev > maxRows) {
      // The line before b is longer than a page: what precedes it is
      // balanced on its own, the line is cut into even shares.
      balance(i, std::nullopt);
      uint64_t start = prev;
      while (b - start > share && !full()) {
        pages.push_back({start, start + share});
        start += share;
      }
      segStart = start;
      from = i;
    }
  }
  if (!full()) balance(lineStarts.size(), n);
  if (pages.size() > maxPages) pages.resize(maxPages);
  return pages;
}

std::vector<PageRange> Paginate(std::span<const TextRow> rows, uint64_t maxRows) {
  std::vector<uint32_t> starts;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || !rows[i].continued) starts.push_back(static_cast<uint32_t>(i));
  }
  return PaginateLines(starts, rows.size(), maxRows, SIZE_MAX);
}

size_t FirstRowForLine(std::span<const TextRow> rows, uint64_t line) {
  return static_cast<size_t>(std::partition_point(rows.begin(), rows.end(),
                                                  [&](const TextRow& r) { return r.line < line; }) -
                             rows.begin());
}

}  // namespace veltra::render
