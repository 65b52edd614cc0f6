// What the editor adapter keeps between its history readings.
#pragma once

#include <cstdint>
#include <string>

namespace veltra::daemon {

// Where a history reading for the editor stands.
struct ACPHistoryCursor {
  std::string Token;     // the "newer" token of the last page read; empty before the first
  int64_t Position = 0;  // history position of the last row returned; 0 before the first page
  bool Done = false;     // the reading reached its cutoff or the end of the history
};

}  // namespace veltra::daemon
