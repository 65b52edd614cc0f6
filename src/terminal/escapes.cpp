/*
 * Copies the viewed text into a string the caller owns.
 */
#include "terminal/detail/escapes.hpp"

namespace veltra::terminal::detail {

std::string stripEscapes(std::string_view text) { return std::string(text); }

}  // namespace veltra::terminal::detail
