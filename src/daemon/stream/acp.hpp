// What the editor adapter keeps between its history readings, and the live
// output a session holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/session.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {

// Where a history reading for the editor stands.
struct ACPHistoryCursor {
  std::string Token;     // the "newer" token of the last page read; empty before the first
  int64_t Position = 0;  // history position of the last row returned; 0 before the first page
  bool Done = false;     // the reading reached its cutoff or the end of the history
};

// How much of each live output the daemon holds for session, one boundary
// per active output entry in order.
std::vector<protocol::ACPOutputBoundary> OutputBoundaries(const Session& session);

}  // namespace veltra::daemon
