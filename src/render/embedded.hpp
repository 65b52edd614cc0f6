// The fonts built into the program: the page font's TrueType bytes and the
// grid font's BDF text.
#pragma once

#include <string_view>

namespace veltra::render {

std::string_view PageFontData();
std::string_view GridFontText();

}  // namespace veltra::render
