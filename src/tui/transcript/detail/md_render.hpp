// One whole render of a markdown text with cmark-gfm and the style sheet of
// a palette. The text must already be sanitised.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "tui/chrome/ink.hpp"

namespace veltra::transcript::detail {

// The style sheet: the sequences each element is drawn with.
struct markdownStyle {
  std::string heading;     // bold and the heading colour
  std::string strong;      // bold and the strong colour
  std::string emphasis;    // italic
  std::string inlineCode;  // the inline-code colour
  std::string link;        // the link colour
  std::string math;        // the math colour
  std::string decor;       // SGR(Decor): rules, quote bars, code frames
  bool decorRule = false;  // the horizontal rule takes the decor colour
  std::string codeTheme;   // the highlighting style of code blocks
};

markdownStyle buildStyle(const chrome::Ink& ink);

// Tabs to spaces up to the next multiple of 4 columns; invalid UTF-8 to
// U+FFFD.
std::string expandTabs(std::string_view text);

// Columns of a wide table that cmark-gfm is given as one table: it splits a
// row into cells in time that grows with the square of their number, so a
// wider table is parsed as tables of this many columns side by side and
// drawn as one.
inline constexpr size_t kTableChunk = 64;

// The text rendered at the width (0: no wrapping). Tables wider than
// tableChunk columns are parsed in pieces of that many (0: whole).
Result<std::string> renderDocument(std::string_view text, int width, const markdownStyle& style,
                                   size_t tableChunk = kTableChunk);

}  // namespace veltra::transcript::detail
