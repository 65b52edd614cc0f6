// Small text helpers of the rasteriser: lossy UTF-8 decoding, the
// double-quoted debug form used in its messages, and output path joining.
#pragma once

#include <string>
#include <string_view>

namespace veltra::render {

// s with every invalid UTF-8 sequence (each maximal invalid prefix, or a
// stray byte) replaced by U+FFFD.
std::string LossyUTF8(std::string_view s);

// s in double quotes with a backslash before '"' and '\\' and control
// characters written as \n, \r, \t, \0 or \u{hex}; invalid UTF-8 shows as
// U+FFFD.
std::string DebugQuote(std::string_view s);

// dir joined with name: a "/" is added unless dir is empty or ends with one.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace veltra::render
