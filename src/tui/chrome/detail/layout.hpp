// The lines of a ListIndex.
#pragma once

#include <string>

namespace veltra::chrome::detail {

// One line of a grouped list.
struct listLine {
  // The text of a heading or gap line; empty for items, whose text is
  // rendered when shown.
  std::string text;
  // The item number, or -1 for a heading or gap line.
  int item = -1;
  // The index of the line that heads this line's group, or -1.
  int heading = -1;
  // The line heads a group.
  bool isHeading = false;
  friend bool operator==(const listLine&, const listLine&) = default;
};

}  // namespace veltra::chrome::detail
