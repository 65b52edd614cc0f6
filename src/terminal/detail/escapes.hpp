// Removing terminal escape sequences from typed or pasted text.
#pragma once

#include <string>
#include <string_view>

namespace veltra::terminal::detail {

// text without its escape sequences: CSI ("ESC [" ... final byte), OSC,
// DCS, SOS, PM and APC strings (ended by BEL or "ESC \"), the C1 forms of
// the same introducers, and two- or three-byte ESC sequences. An unfinished
// sequence at the end is dropped.
std::string stripEscapes(std::string_view text);

}  // namespace veltra::terminal::detail
