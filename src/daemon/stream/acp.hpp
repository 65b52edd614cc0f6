// What the editor adapter keeps between its history readings, and the live
// output a session holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/chat.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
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

// Sets the cursor the next stream of chat resumes from, unchecked: the
// stream's own checks apply when it resumes.
void SeedCursor(ChatClient& chat, std::string_view generation, int64_t sequence);
// The input identifiers of the user history rows of chat's session up to the
// history position cutoff, in history order; nothing is read for 0.
Result<std::vector<std::string>> ACPInputIDs(const Context& ctx, const ChatClient& chat,
                                             int64_t cutoff);

}  // namespace veltra::daemon
