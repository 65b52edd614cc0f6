// Pieces the text widgets share for reading keys and drawing.
#pragma once

#include <string>
#include <string_view>

#include "cellvane/cell.hpp"
#include "cellvane/key.hpp"
#include "terminalui/cursor.hpp"
#include "terminalui/style.hpp"

namespace veltra::terminalui::detail {

// Whether the key types its text: it has text and no modifier but shift.
bool typedText(const cellvane::Key& key);

// The pen of the cursor cell over text drawn in text: the text's pen in
// reverse video, its foreground replaced by the cursor's colour when it has
// one.
cellvane::Style cursorPen(const Style& text, const CursorStyle& cursor);

// text cut to at most width columns, with no tail.
std::string cutToWidth(std::string_view text, int width);

}  // namespace veltra::terminalui::detail
