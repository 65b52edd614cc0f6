// Small session services: the checkpoints of a session's history that the
// tree picker lists for rewinding and forking, one artifact with its
// versions, and the text that reports a persona reload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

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

// GET /extensions/artifacts/items/{id} ("read artifact"), as decoded.
Result<protocol::ArtifactDetail> GetArtifact(const Context& ctx, Connection* conn,
                                             std::string_view artifactID);

// "Personas: N imported, N unchanged, N conflicts, N errors." and one line
// per conflict ("<workspace or global>/<id>: <message>") and per error
// ("<path>: <message>"), joined by line feeds, without a final one.
std::string PersonaReloadMessage(const protocol::PersonaReloadResult& result);

}  // namespace veltra::daemon
