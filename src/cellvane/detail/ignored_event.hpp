// The decoder's result for a cancelled string sequence (CAN, SUB, or an escape
// byte inside the string). The reader drops it, so no consumer ever sees one.
#pragma once

#include <string>

namespace veltra::cellvane {

struct ignoredEvent {
  std::string Raw{};  // the bytes through the cancelling byte
  std::string String() const;
  friend bool operator==(const ignoredEvent&, const ignoredEvent&) = default;
};

}  // namespace veltra::cellvane
