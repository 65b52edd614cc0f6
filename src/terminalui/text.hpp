// Measuring and reshaping styled terminal text: display width, truncation,
// wrapping and laying one block over another. Text may carry SGR styling and
// OSC 8 links; these count as zero columns and survive every operation (a
// cut line ends with no style open). Widths are display columns as the
// grapheme width method measures them: wide characters count 2, combining
// marks 0. Lines are separated by "\n".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::terminalui {

// Columns of the widest line.
int Width(std::string_view text);

// Number of lines (an empty text is one empty line).
int Height(std::string_view text);

// text split at "\n" (an empty text gives one empty line).
std::vector<std::string_view> SplitLines(std::string_view text);

// The text with its escape sequences and controls removed (line feeds and
// tabs kept).
std::string Strip(std::string_view text);

// Each line cut to at most width columns: a line that fits is returned
// unchanged; a wider one keeps as many leading columns as leave room for the
// tail and ends in the tail. A wide character that would straddle the limit
// is left out. Width 0 or less gives empty lines.
std::string Truncate(std::string_view text, int width, std::string_view tail = "…");

// Word wrap to width columns. Spaces and the characters of `breaks` are
// break opportunities: a line breaks after the last of those characters
// that fits, or at the last space that fits (the spaces there are dropped).
// A word longer than the width is broken at the width. Existing line breaks
// stay; lines that fit are unchanged. Width 0 or less leaves the text
// unchanged.
std::string WordWrap(std::string_view text, int width, std::string_view breaks = "/-");

// Each line broken into pieces of exactly width columns (the last may be
// shorter), a wide character that does not fit going to the next piece.
std::string HardWrap(std::string_view text, int width);

// top laid over base with its top-left corner at column x, row y: within
// each line of top, top's cells replace base's (spaces included); base is
// extended with blank lines and columns where top reaches past it. Cells of
// top at negative positions are cut off. Trailing spaces are trimmed from
// the result's lines.
std::string Overlay(std::string_view base, std::string_view top, int x, int y);

}  // namespace veltra::terminalui
