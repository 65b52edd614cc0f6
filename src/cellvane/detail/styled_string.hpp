// The steps of drawing a styled string, open to tests: the drawing loop over
// the text's pieces and the test of which string sequences ride along in
// cell contents.
#pragma once

#include <cstddef>
#include <string_view>

#include "cellvane/buffer.hpp"

namespace veltra::cellvane {

// What a control sequence keeps of its parameters and an OSC sequence of its
// payload; the rest is read and dropped.
inline constexpr size_t kMaxSgrParams = 32;
inline constexpr size_t kMaxOscPayload = 4096;

// Draws text onto screen from (x, y) with method, keeping to area. The text
// has no "\r\n" left (Draw turns each into "\n").
void printString(Screen& screen, const WidthMethod& method, int x, int y, Area area,
                 std::string_view text);

// Whether seq is an APC, DCS, SOS or PM string (7- or 8-bit introducer)
// ended by ESC "\": the string sequences carried to the terminal unchanged.
bool passThrough(std::string_view seq);

}  // namespace veltra::cellvane
