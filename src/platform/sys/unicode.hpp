// Text measured as a terminal shows it: code points, extended grapheme
// clusters and display columns (utf8proc). Use these, never size(), for
// widths and character limits.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace veltra::sys {

// Code points, each byte that does not begin a valid UTF-8 sequence counting
// as one.
size_t CountCodePoints(std::string_view s);

// Extended grapheme clusters, in order, as views into s. Each byte that does
// not begin a valid UTF-8 sequence is a cluster of its own.
std::vector<std::string_view> Graphemes(std::string_view s);

// Terminal columns of s, cluster by cluster: a cluster is as wide as its base
// character (East Asian wide and emoji presentation 2, others 1); combining
// marks, joiners and other zero-width characters add nothing; an emoji-capable
// base followed by VS16 (U+FE0F) and a flag (a pair of regional indicators)
// are 2. Control characters count 0; an invalid byte counts 1 (it is shown as
// a replacement character).
size_t DisplayWidth(std::string_view s);

// The width of one grapheme cluster (as Graphemes returns them).
int ClusterWidth(std::string_view cluster);

// Terminal columns of s code point by code point, with no regard to clusters
// (the way wcwidth-based programs count): each code point adds its own width
// (East Asian wide 2, combining and other zero-width characters and controls
// 0, others 1); an invalid byte counts 1.
size_t CodePointsWidth(std::string_view s);

}  // namespace veltra::sys
