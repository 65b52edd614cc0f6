// Text that carries its styling as escape sequences, drawn onto a screen as
// cells: SGR changes the pen, OSC 8 the hyperlink, line feeds and carriage
// returns move the position, zero-width characters join the cell before
// them, and APC, DCS, SOS and PM strings ride inside cell contents so that
// the renderer writes them out unchanged. Everything else is dropped.
#pragma once

#include <string>
#include <string_view>

#include "cellvane/buffer.hpp"
#include "cellvane/cell.hpp"

namespace veltra::cellvane {

struct StyledString : Drawable {
  std::string Text;

  StyledString() = default;
  explicit StyledString(std::string text) : Text(std::move(text)) {}

  // Text from outside (the daemon, models, tools, files): every escape
  // sequence and every C0 or C1 control but line feed is removed first, so
  // it can neither restyle the screen nor reach the terminal.
  static StyledString Untrusted(std::string_view text);

  // Blanks the area, then draws the text from its top-left corner with the
  // screen's width method.
  void Draw(Screen& screen, Area area) const override;
};

// Applies the parameter text of one SGR sequence (what lies between "\x1b["
// and "m", such as "1;38;5;196") to style.
void ReadStyle(std::string_view params, Style& style);

// Applies the payload of one OSC 8 sequence ("8;" params ";" URL) to link.
void ReadLink(std::string_view data, Link& link);

// text without its escape sequences: CSI ("ESC [" ... final byte), OSC,
// DCS, SOS, PM and APC strings (ended by BEL or "ESC \"), the C1 forms of
// the same introducers as UTF-8 encodes them, and two- or three-byte ESC
// sequences. An unfinished sequence at the end is dropped; controls that
// introduce nothing stay.
std::string StripEscapes(std::string_view text);

// text without escape sequences (CSI, OSC, DCS, SOS, PM, APC, their C1
// introducers, two- and three-byte ESC sequences) and without any other C0
// or C1 control or DEL; line feeds and tabs stay. Each bidirectional
// embedding, override and isolate (U+202A to U+202E, U+2066 to U+2069)
// becomes one space. Invalid UTF-8 is kept as it is. The one sanitiser for
// outside text bound for a terminal.
std::string SafeText(std::string_view text);

}  // namespace veltra::cellvane
