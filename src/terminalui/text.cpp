#include "terminalui/text.hpp"

namespace veltra::terminalui {

int Width(std::string_view) { return 0; }
int Height(std::string_view) { return 1; }
std::vector<std::string_view> SplitLines(std::string_view text) { return {text}; }
std::string Strip(std::string_view text) { return std::string(text); }
std::string Truncate(std::string_view text, int, std::string_view) { return std::string(text); }
std::string Wrap(std::string_view text, int) { return std::string(text); }
std::string HardWrap(std::string_view text, int) { return std::string(text); }
std::string Overlay(std::string_view base, std::string_view, int, int) { return std::string(base); }

}  // namespace veltra::terminalui
