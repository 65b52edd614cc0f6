// Two small pieces several transcript renderers share: the one-line form of
// a note that reports finished background jobs or cells, and the breaking of
// one styled row into pieces of a width with its open styles carried over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::transcript {

// The one-line form of a note made only of job lines; false otherwise.
std::pair<std::string, bool> compactJobNote(std::string_view text);

// The row broken into pieces of at most width cells (80 for 0 or less): at
// single spaces where it can, inside a word only when the word alone is
// wider; SGR styles open at a break are carried onto the next piece.
std::vector<std::string> wrapOrChunkLine(std::string_view row, int width);

}  // namespace veltra::transcript
