#include "daemon/sessions/session_tree.hpp"

#include <algorithm>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {

namespace {

constexpr int64_t kMaxTreeLimit = 200;

Result<SessionTreePage> treePage(protocol::CheckpointPage wire, int64_t after) {
  SessionTreePage out;
  int64_t previous = after;
  out.Checkpoints.reserve(wire.Items.size());
  for (protocol::Checkpoint& item : wire.Items) {
    if (item.CheckpointID.empty() || item.Position <= previous) {
      return newResponseFieldError("checkpoint");
    }
    previous = item.Position;
    TreeCheckpoint c;
    c.Type = std::move(item.TurnType);
    c.Preview = std::move(item.Preview.Text);
    c.ID = std::move(item.CheckpointID);
    c.Position = item.Position;
    out.Checkpoints.push_back(std::move(c));
  }
  // The newer cursor only says that more follow: the next page is asked for
  // by position.
  if (wire.Newer) {
    if (out.Checkpoints.empty()) return newResponseFieldError("checkpoint page");
    out.More = true;
    out.NextAfter = out.Checkpoints.back().Position;
  }
  return out;
}

}  // namespace

Result<SessionTreePage> GetSessionTree(const Context& ctx, Connection* conn,
                                       std::string_view sessionID, int64_t after, int64_t limit) {
  protocol::GetHistoryParams params;
  params.View = "checkpoints";
  params.Limit = std::clamp<int64_t>(limit, 1, kMaxTreeLimit);
  if (after > 0) params.After = after;
  operation op = endpointOperation("read checkpoints", retryIdempotent, protocol::kGetHistory,
                                   [session = std::string(sessionID), params = std::move(params)](
                                       std::string_view base, std::string) {
                                     return protocol::NewGetHistoryRequest(base, session, &params);
                                   });
  SessionTreePage out;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        protocol::CheckpointPage wire;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        VELTRA_ASSIGN_OR_RETURN(out, treePage(std::move(wire), after));
        return {};
      },
      op);
  if (err) return err;
  return out;
}

}  // namespace veltra::daemon
