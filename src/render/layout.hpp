// Text lines, soft wrapping into rows of coloured cells, and the division of
// rows into pages whose breaks fall at line starts wherever possible.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "render/color.hpp"
#include "render/highlight.hpp"

namespace veltra::render {

struct LineRef {
  uint64_t offset = 0;    // of the line's first byte in the whole text
  std::string_view text;  // without its terminator
};

struct TextCell {
  uint64_t column = 0;
  char32_t ch = 0;
  RGB color;
};

struct TextRow {
  std::vector<TextCell> cells;
  uint64_t line = 0;  // 1-based
  bool continued = false;
};

struct PageRange {
  size_t start = 0;
  size_t end = 0;  // exclusive
};

std::vector<LineRef> SplitLines(std::string_view text);

// Lays out lines (numbered from firstLine) in rows of at most columns
// columns, colouring each character from the highlight's spans. Only the
// rows from index skip on (counted over all rows of lines), at most take of
// them, are kept: a page needs its own rows, not those of the whole text.
std::vector<TextRow> WrapLines(std::span<const LineRef> lines, uint64_t firstLine,
                               const Highlight& highlight, uint64_t columns, uint64_t tabWidth,
                               uint64_t skip = 0, uint64_t take = UINT64_MAX);

// The number of rows WrapLines lays one line out in (at least one).
uint64_t CountRows(std::string_view line, uint64_t columns, uint64_t tabWidth);

// Pages of at most maxRows rows covering rows in order, balanced in length,
// breaking inside a line only where a line is longer than a page.
std::vector<PageRange> Paginate(std::span<const TextRow> rows, uint64_t maxRows);

// The same pages over rowCount rows whose lines start at the rows in
// lineStarts (ascending, the first 0), the first maxPages of them only.
// Rows are counted in 32 bits: a text of at most 8 MiB has fewer rows than
// twice its bytes.
std::vector<PageRange> PaginateLines(std::span<const uint32_t> lineStarts, uint64_t rowCount,
                                     uint64_t maxRows, size_t maxPages);

// The index of the first row whose line is not below line (rows.size() when
// there is none).
size_t FirstRowForLine(std::span<const TextRow> rows, uint64_t line);

}  // namespace veltra::render
