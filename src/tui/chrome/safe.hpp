// Outside text made safe to draw: what every screen passes text from the
// daemon, an extension, the configuration or an error message through
// before it is styled, cut or wrapped.
#pragma once

#include <string>
#include <string_view>

namespace veltra::chrome {

// The text through cellvane's one sanitiser (cellvane::SafeText): no escape
// sequence and no control but line feed and tab is left to reach the
// terminal.
std::string Safe(std::string_view text);

}  // namespace veltra::chrome
