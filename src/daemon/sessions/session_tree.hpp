// The checkpoints of a session's history, which the tree picker lists so
// that a user can rewind or fork from one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// One checkpoint of a session's history.
struct TreeCheckpoint {
  std::optional<int64_t> Timestamp;  // not filled by the tree read
  std::string Type;                  // the checkpoint's turn type
  std::string Preview;
  std::string ID;
  int64_t Position = 0;  // increasing along the history
};

// One page of checkpoints.
struct SessionTreePage {
  // The after value of the next page; absent when no more follow.
  std::optional<int64_t> NextAfter;
  std::vector<TreeCheckpoint> Checkpoints;  // never absent, possibly empty
  bool More = false;                        // more checkpoints follow
};

// GET /sessions/{id}/history?view=checkpoints ("read checkpoints"): the
// checkpoints after position after (none when 0), limit kept within 1 to 200.
// Positions must rise from after ("checkpoint"); a page that says more follow
// must hold at least one ("checkpoint page").
Result<SessionTreePage> GetSessionTree(const Context& ctx, Connection* conn,
                                       std::string_view sessionID, int64_t after, int64_t limit);

}  // namespace veltra::daemon
