// The one sanitiser for outside text bound for a terminal: text from the
// daemon, models, tools, extensions or files never drives the terminal.
#pragma once

#include <string>
#include <string_view>

namespace veltra::terminal {

// text without escape sequences (CSI, OSC, DCS, SOS, PM, APC, their C1
// introducers, two- and three-byte ESC sequences) and without any other C0
// or C1 control or DEL; line feeds and tabs stay. Invalid UTF-8 is kept as
// it is.
std::string SafeText(std::string_view text);

}  // namespace veltra::terminal
