// The renderer's internal planner functions, for the renderer's own files
// and its tests.
#pragma once

#include <string>

#include "cellvane/renderer.hpp"

namespace veltra::cellvane {

// The cheapest sequence from the believed position to (x, y), not written.
std::string moveCursor(const TerminalRenderer& r, const RenderBuffer* buffer, int x, int y,
                       bool overwrite);
// One relative candidate from (fx, fy) to (tx, ty).
std::string relativeCursorMove(const TerminalRenderer& r, const RenderBuffer* buffer, int fx,
                               int fy, int tx, int ty, bool overwrite, bool useTabs,
                               bool useBackspace);

}  // namespace veltra::cellvane
