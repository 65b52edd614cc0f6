/*
 * Converts between UTF-8 and runes and divides rune text into grapheme clusters, so that cursor
 * moves, deletions and drawing work on whole characters. Text comes in through sanitizeInput or
 * decodeRunes, and clustersOf turns it into spans of rune indices with a cell width.
 * clusterStartAt and nextClusterEnd search those spans, so they need the list in text order, as
 * clustersOf builds it. Positions here are rune indices, not bytes or cells.
 */
#include "terminalui/detail/rune_text.hpp"

#include <algorithm>

#include "cellvane/styled_string.hpp"
#include "platform/strings.hpp"
#include "platform/sys/unicode.hpp"
#include "platform/utf8.hpp"

namespace veltra::terminalui::detail {

std::u32string decodeRunes(std::string_view text) {
  std::u32string out;
  // A rune takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    out.push_back(r.rune);
    // Removing at least one byte ensures that the loop ends even if a decode reports width 0.
    text.remove_prefix(r.width == 0 ? 1 : r.width);
  }
  return out;
}

std::string encodeRunes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

std::u32string sanitizeInput(std::string_view text, std::u32string_view newline) {
  // Line ends first: the sanitiser drops a lone CR, which would join lines.
  std::string unified;
  unified.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified.push_back('\n');
      // CR LF counts as one line end: "a\r\nb" becomes "a\nb", not two breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified.push_back(text[i]);
    }
  }
  const std::u32string runes = decodeRunes(cellvane::SafeText(unified));
  if (newline == U"\n") return runes;
  std::u32string out;
  out.reserve(runes.size());
  for (char32_t r : runes) {
    if (r == U'\n') {
      out.append(newline);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Joins the runes into UTF-8 for segmentation and maps each cluster's byte range back to rune
// indices. For "éa" with a one-rune é the offsets are 0, 2, 3, so the cluster at bytes 2 to 3
// becomes runes 1 to 2.
std::vector<runeCluster> clustersOf(std::u32string_view runes) {
  std::vector<runeCluster> out;
  if (runes.empty()) return out;
  std::string utf8;
  std::vector<size_t> offsets;  // byte offset of each rune, then the end
  offsets.reserve(runes.size() + 1);
  for (char32_t r : runes) {
    offsets.push_back(utf8.size());
    AppendRune(utf8, r);
  }
  // The closing offset lets the end of the last cluster be found like the others.
  offsets.push_back(utf8.size());
  out.reserve(runes.size());
  const char* base = utf8.data();
  for (std::string_view g : sys::Graphemes(utf8)) {
    const size_t from = static_cast<size_t>(g.data() - base);
    const size_t to = from + g.size();
    const auto start = std::lower_bound(offsets.begin(), offsets.end(), from) - offsets.begin();
    const auto end = std::lower_bound(offsets.begin(), offsets.end(), to) - offsets.begin();
    runeCluster c;
    c.start = static_cast<size_t>(start);
    c.end = static_cast<size_t>(end);
    c.width = (g == "\t") ? kTabWidth : sys::ClusterWidth(g);
    out.push_back(c);
  }
  return out;
}

int runesWidth(std::u32string_view runes) {
  int w = 0;
  for (const runeCluster& c : clustersOf(runes)) w += c.width;
  return w;
}

size_t clusterStartAt(const std::vector<runeCluster>& clusters, size_t pos) {
  // The last cluster that starts at or before pos.
  auto it = std::upper_bound(clusters.begin(), clusters.end(), pos,
                             [](size_t p, const runeCluster& c) { return p < c.start; });
  if (it == clusters.begin()) return 0;
  --it;
  // Inside a cluster the result is its start, at or past its end it is that end. With clusters 0-2
  // and 2-3, pos 1 gives 0 and pos 3 gives 3.
  return pos >= it->end ? it->end : it->start;
}

size_t nextClusterEnd(const std::vector<runeCluster>& clusters, size_t pos, size_t size) {
  // Cluster ends grow along the text: the first one past pos.
  const auto it = std::upper_bound(clusters.begin(), clusters.end(), pos,
                                   [](size_t p, const runeCluster& c) { return p < c.end; });
  return it == clusters.end() ? size : it->end;
}

bool isSpaceRune(char32_t r) { return IsSpaceRune(r); }

// Skips spaces, then the word before them: in "ab cd " pos 6 gives 3. A pos past the end is
// clamped.
size_t wordStartBefore(std::u32string_view runes, size_t pos) {
  pos = std::min(pos, runes.size());
  while (pos > 0 && isSpaceRune(runes[pos - 1])) --pos;
  while (pos > 0 && !isSpaceRune(runes[pos - 1])) --pos;
  return pos;
}

// Mirror of wordStartBefore: in "ab cd" pos 2 skips the space and gives 5.
size_t wordEndAfter(std::u32string_view runes, size_t pos) {
  pos = std::min(pos, runes.size());
  while (pos < runes.size() && isSpaceRune(runes[pos])) ++pos;
  while (pos < runes.size() && !isSpaceRune(runes[pos])) ++pos;
  return pos;
}

std::string drawnCluster(std::u32string_view runes, const runeCluster& c) {
  const std::u32string_view text = runes.substr(c.start, c.end - c.start);
  // Fills the same kTabWidth cells that clustersOf counts for a tab.
  if (text == U"\t") return std::string(kTabWidth, ' ');
  return encodeRunes(text);
}

}  // namespace veltra::terminalui::detail
