// The pieces of copying a transcript selection: the selected columns of a
// row, what each selected row contributes, and joining the contributions
// back into the lines the user read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/chat/chat.hpp"
#include "tui/chat/detail/record.hpp"

namespace veltra::chat {

// What one selected row contributes: its text, the joiner that glues it to
// the row above (" " after a soft break at a blank, empty inside a word),
// whether it is decoration, and whether it continues the row above.
struct selectedPiece {
  std::string text;
  std::string joiner;
  bool chrome = false;
  bool joins = false;
};

// The selected columns [from, to) of row (the row at index) between the
// normalised start and end.
std::pair<int, int> selBounds(std::string_view row, Point start, Point end, int gutter, int index);

// One piece per selected row, and whether every piece is decoration or
// empty.
std::pair<std::vector<selectedPiece>, bool> collectSelectedPieces(
    const std::vector<std::string>& rows, Point anchor, Point head, int gutter);

std::string joinSelectedPieces(const std::vector<selectedPiece>& pieces, bool allDecoration);

// The joiner a row's wrap or split mark asks for, and whether the row
// continues the one above.
std::pair<std::string, bool> wrapJoiner(std::string_view row);

}  // namespace veltra::chat
