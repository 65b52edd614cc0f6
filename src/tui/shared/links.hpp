// Which URLs from the daemon may become a terminal hyperlink or be handed to
// the browser opener.
#pragma once

#include <string_view>

namespace veltra::tuishared {

// True for a URL that may be written into a hyperlink or handed to the
// browser: it is http or https with a host and holds no control character
// (no byte below 0x20, no 0x7F, no U+0080 to U+009F).
bool linkableURL(std::string_view url);

}  // namespace veltra::tuishared
