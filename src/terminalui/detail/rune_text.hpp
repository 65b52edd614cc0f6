// Editable text as the input widgets hold it: code points (runes), so that
// positions and limits count characters the way the pages state them, with
// grapheme clusters and display widths from the platform's Unicode layer for
// moving the cursor and drawing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::terminalui::detail {

// UTF-8 to runes; a byte that begins no valid sequence becomes U+FFFD.
std::u32string decodeRunes(std::string_view text);
std::string encodeRunes(std::u32string_view runes);

// Text as it may enter an editor: line breaks (CR LF, CR, LF) become "\n",
// or newline when that is not empty (single-line fields pass " "); escape
// sequences and every other control character but tab are removed, so that
// nothing typed or pasted can reach the terminal as a command when the
// widget draws it.
std::u32string sanitizeInput(std::string_view text, std::u32string_view newline = U"\n");

// One grapheme cluster of a rune string: runes [start, end) and the columns
// it takes. A tab is one cluster drawn as kTabWidth spaces.
struct runeCluster {
  size_t start = 0;
  size_t end = 0;
  int width = 0;
};
inline constexpr int kTabWidth = 4;

std::vector<runeCluster> clustersOf(std::u32string_view runes);

// Columns of the runes, cluster by cluster.
int runesWidth(std::u32string_view runes);

// The cluster boundary at or before pos (0 and size() are boundaries).
size_t clusterStartAt(const std::vector<runeCluster>& clusters, size_t pos);
// The boundary after the cluster that begins at or covers pos; size() at the end.
size_t nextClusterEnd(const std::vector<runeCluster>& clusters, size_t pos, size_t size);

// White space for word movement: the Unicode white-space property.
bool isSpaceRune(char32_t r);

// The start of the word before pos (skipping white space first), and the end
// of the word after it (skipping white space first).
size_t wordStartBefore(std::u32string_view runes, size_t pos);
size_t wordEndAfter(std::u32string_view runes, size_t pos);

// The text of one cluster as it is drawn: the cluster's UTF-8, or spaces for
// a tab.
std::string drawnCluster(std::u32string_view runes, const runeCluster& c);

}  // namespace veltra::terminalui::detail
