#include "render/layout.hpp"

#include <utf8proc.h>

#include <algorithm>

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

std::vector<TextRow> WrapLines(std::span<const LineRef> lines, uint64_t firstLine,
                               const Highlight& highlight, uint64_t columns, uint64_t tabWidth) {
  std::vector<TextRow> rows;
  const std::vector<StyledSpan>& spans = highlight.spans;
  size_t span = 0;
  if (!lines.empty()) {
    const uint64_t first = lines.front().offset;
    span = static_cast<size_t>(
        std::partition_point(spans.begin(), spans.end(),
                             [&](const StyledSpan& s) { return s.end <= first; }) -
        spans.begin());
  }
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

      while (span < spans.size() && spans[span].end <= offset) ++span;
      const RGB color = span < spans.size() && spans[span].start <= offset ? spans[span].color
                                                                           : highlight.foreground;
      char32_t ch = r.rune;
      uint64_t width = 1;
      bool space = false;
      const bool tab = ch == '\t';
      if (tab) {
        space = true;
        width = tabWidth - column % tabWidth;
      } else if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) {
        ch = kRuneError;
      } else if (ch >= 0xA0) {
        const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
        if (w <= 0) continue;
        width = static_cast<uint64_t>(w);
      } else {
        space = ch == ' ';
      }
      if (column != 0 && column + width > columns) {
        rows.push_back(std::move(row));
        row = TextRow{};
        row.line = firstLine + i;
        row.continued = true;
        column = 0;
        if (tab) width = tabWidth;
      }
      if (!space) row.cells.push_back({column, ch, color});
      column += std::min(width, columns);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Pages over the breaks b0 < ... < bk: greedy from the end, then early pages
// grown towards an even share of what lies after them.
void balancePages(const std::vector<size_t>& breaks, uint64_t maxRows,
                  std::vector<PageRange>& out) {
  if (breaks.size() < 2) return;
  const size_t k = breaks.size() - 1;
  std::vector<size_t> starts;  // break indices of page starts, from the last page back
  size_t end = k;
  while (end > 0) {
    size_t j = end - 1;
    while (j > 0 && breaks[end] - breaks[j - 1] <= maxRows) --j;
    starts.push_back(j);
    end = j;
  }
  std::reverse(starts.begin(), starts.end());
  std::vector<size_t> ends(starts.size());
  for (size_t p = 0; p < starts.size(); ++p) ends[p] = p + 1 < starts.size() ? starts[p + 1] : k;
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    const size_t start = breaks[starts[p]];
    const uint64_t ideal = start + ceilDiv(breaks[k] - start, starts.size() - p);
    if (breaks[ends[p]] >= ideal) continue;
    size_t e = ends[p];
    // Never past the next page's end, so no page becomes empty.
    while (e + 1 < ends[p + 1] && breaks[e + 1] <= ideal) ++e;
    ends[p] = e;
    starts[p + 1] = e;
  }
  for (size_t p = 0; p < starts.size(); ++p) out.push_back({breaks[starts[p]], breaks[ends[p]]});
}

}  // namespace

std::vector<PageRange> Paginate(std::span<const TextRow> rows, uint64_t maxRows) {
  std::vector<PageRange> pages;
  const size_t n = rows.size();
  if (n == 0) return pages;
  const uint64_t pageCount = std::max<uint64_t>(1, ceilDiv(n, maxRows));
  const uint64_t share = std::max<uint64_t>(1, ceilDiv(n, pageCount));
  std::vector<size_t> breaks{0};
  auto addBreak = [&](size_t b) {
    if (b - breaks.back() > maxRows) {
      balancePages(breaks, maxRows, pages);
      size_t start = breaks.back();
      while (b - start > share) {
        pages.push_back({start, start + share});
        start += share;
      }
      breaks.assign(1, start);
    }
    breaks.push_back(b);
  };
  for (size_t i = 1; i < n; ++i) {
    if (!rows[i].continued) addBreak(i);
  }
  addBreak(n);
  balancePages(breaks, maxRows, pages);
  return pages;
}

size_t FirstRowForLine(std::span<const TextRow> rows, uint64_t line) {
  return static_cast<size_t>(std::partition_point(rows.begin(), rows.end(),
                                                  [&](const TextRow& r) { return r.line < line; }) -
                             rows.begin());
}

}  // namespace veltra::render
