// Removing terminal escape sequences from typed or pasted text.
#pragma once

#include "cellvane/styled_string.hpp"

namespace veltra::terminal::detail {

// text without its escape sequences (cellvane::StripEscapes).
inline std::string stripEscapes(std::string_view text) { return cellvane::StripEscapes(text); }

}  // namespace veltra::terminal::detail
