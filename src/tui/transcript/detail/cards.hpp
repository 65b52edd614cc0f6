// The pieces of the tool cards and displayed items that only the renderer
// uses: the sections of a card's output and a displayed text split at the
// unified diff it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/transcript/history.hpp"

namespace veltra::transcript {

// One section of a tool card's output.
struct outputPart {
  std::string text;
  bool failed = false;
};

// The card's output sections: for python the output, value and error
// members of its result (the error failed), else the tool's output.
std::vector<outputPart> cardOutput(const HistoryEntry& entry);

// The text before a unified diff, the diff, and whether one was found.
struct displayDiff {
  std::string before;
  std::string diff;
  bool found = false;
};
displayDiff splitDisplayDiff(std::string_view text);

}  // namespace veltra::transcript
