// TeX math inside markdown: which delimiters open and close a formula, how
// a formula is found inside a line and how a display formula opens, and the
// drawing of a formula as Unicode text for the terminal (letters and
// operators from a command table, super- and subscripts as Unicode where
// every character has a form, fractions inline or stacked). A dollar sign in
// ordinary prose, such as an amount of money, stays text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::transcript {

// A formula as terminal text: one line in inline mode (a fraction becomes
// a/b), possibly several in display mode (stacked fractions). An unknown
// command or an unbalanced group is an error.
Result<std::string> RenderTeX(std::string_view tex, bool inlineMode);

}  // namespace veltra::transcript
