// Text lines, soft wrapping into rows of coloured cells, and the division of
// rows into pages whose breaks fall at line starts wherever possible.
#pragma once

#include <cstdint>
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
// columns, colouring each character from the highlight's spans.
std::vector<TextRow> WrapLines(std::span<const LineRef> lines, uint64_t firstLine,
                               const Highlight& highlight, uint64_t columns, uint64_t tabWidth);

// Pages of at most maxRows rows covering rows in order, balanced in length,
// breaking inside a line only where a line is longer than a page.
std::vector<PageRange> Paginate(std::span<const TextRow> rows, uint64_t maxRows);

// The index of the first row whose line is not below line (rows.size() when
// there is none).
size_t FirstRowForLine(std::span<const TextRow> rows, uint64_t line);

}  // namespace veltra::render
