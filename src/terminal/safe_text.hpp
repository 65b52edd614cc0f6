// The one sanitiser for outside text bound for a terminal: text from the
// daemon, models, tools, extensions or files never drives the terminal. It
// lives in the terminal layer (cellvane), which draws such text too.
#pragma once

#include "cellvane/styled_string.hpp"

namespace veltra::terminal {

using cellvane::SafeText;

}  // namespace veltra::terminal
