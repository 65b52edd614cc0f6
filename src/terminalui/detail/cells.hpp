// Styled text as cells, for the text helpers and the style renderer: one
// width method for measuring and drawing, so that a measured line and its
// drawn cells always agree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cellvane/buffer.hpp"

namespace veltra::terminalui::detail {

inline constexpr uint8_t kWidthMethod = cellvane::GraphemeWidth;

// Columns of one line (no line feeds); escape sequences count 0.
int lineWidth(std::string_view line);

// One line drawn as cells: `columns` of them (what lies beyond is left
// out), each wide cell followed by its zero cells. Drawing costs in the
// columns kept, so callers that need only a prefix ask for that much.
cellvane::Line drawLine(std::string_view line, int columns);
inline cellvane::Line drawLine(std::string_view line) { return drawLine(line, lineWidth(line)); }

// The cells [begin, end) of a line as terminal text ending with no style
// open.
std::string renderCells(const std::vector<cellvane::Cell>& cells, size_t begin, size_t end);

// Whether a cell shows exactly the character c (sequences riding in front of
// it allowed).
bool cellShows(const cellvane::Cell& cell, char c);

}  // namespace veltra::terminalui::detail
