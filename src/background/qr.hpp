// QR codes drawn in a terminal with half blocks, two matrix rows per line,
// so that a phone can scan a link that another device should open.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/sys/stream.hpp"

namespace veltra::background {

// A square QR matrix: Rows[i][j] is true for a dark module; row 0 is the top.
struct Code {
  std::vector<std::vector<bool>> Rows;

  // The drawing: black on white, a light border of two modules on the left,
  // right and top (three rows at the bottom for odd sizes), lines ending "\n".
  std::string Render() const;
};

// Encodes text at error-correction level L in the smallest version that
// holds it. Texts longer than 520 bytes fail with "qr: text is too long".
Result<Code> Encode(std::string_view text);

// Whether the writer is a terminal (an open file whose window size can be
// read). Replaceable, so that tests can pretend.
extern std::function<bool(const sys::Writer&)> isTerminalOutput;

// The drawing of text for out, or "" when out is not a terminal or the text
// cannot be encoded.
std::string terminalQR(const sys::Writer& out, std::string_view text);

}  // namespace veltra::background
