// The part of the chrome's theme that the markdown renderer uses, for the
// fuzz build: the real header brings in the terminal UI library, which does
// not build with the fuzzer's compiler. fuzz_markdown.cpp defines it.
#pragma once

#include <string>
#include <string_view>

namespace veltra::chrome {

std::string sgrLayer(std::string_view colour, std::string_view fallback, bool background);
// The quote bar's decoration colour.
std::string DecorInk();

}  // namespace veltra::chrome
