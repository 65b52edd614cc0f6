/*
 * Forwards to cellvane's sanitiser, so screens share one entry point.
 */
#include "tui/chrome/safe.hpp"

#include "cellvane/styled_string.hpp"

namespace veltra::chrome {

std::string Safe(std::string_view text) { return cellvane::SafeText(text); }

}  // namespace veltra::chrome
