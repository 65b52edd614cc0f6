// Opening the sessions collection stream; apart from its batch rules so
// that those compile without the HTTP client.
#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/stream/agents.hpp"
#include "daemon/stream/detail/agents.hpp"
#include "daemon/stream/detail/sse_frames.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

Error StreamAgents(const Context& ctx, Connection* conn, AgentBatchConsumer consume) {
  operation op;
  op.Name = "watch sessions";
  op.Endpoint = &protocol::kListSessions;
  op.BuildRequest = [](std::string_view base, std::string) {
    const protocol::ListSessionsParams none;
    return protocol::NewListSessionsRequest(base, &none);
  };
  op.Policy = retryIdempotent;
  collectionBatches batches;
  // A refusal's body is not read: the status says all the consumer needs.
  Error err = scanSSEFrames(ctx, conn, op, /*errorLimit=*/0,
                            [&](std::string_view frame) { return batches.Handle(frame, consume); });
  if (err && !As<StreamError>(err)) {
    if (Error done = ctx.Err()) return MakeError<StreamError>(StreamTransient, done);
  }
  return classifyStreamFailure(err);
}

}  // namespace veltra::daemon
