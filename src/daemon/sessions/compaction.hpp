// Compacting a session's context: an idempotent write under a client-made
// action identifier, settled through its receipt when the outcome is
// unknown, then followed until the daemon reports that it has ended. A
// connection observes at most one compaction per session and attachment
// token at a time, and a call after an interrupted one resumes the same
// compaction instead of starting a second.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_actions.hpp"

namespace veltra::daemon {

inline constexpr std::string_view HandleKindCompaction = "compaction";

// The outcome of a completed compaction, in the daemon's JSON form (declared
// slash commands hand it on as their result).
struct CompactionResult : protocol::CompactionResult {
  // "Context <state>.", then " <n> entries evicted." with an observation and
  // " <detail>" with a failure.
  std::string Message() const;
};

// The daemon's receipt of a compaction: running, completed (with its
// result) or interrupted.
using CompactionReceipt = protocol::CompactionReceipt;

// Prepares a compaction of sessionID with strategy (empty: the daemon's
// default) without sending it: a handle of kind "compaction" under a fresh
// action identifier whose write is "compact session", PUT
// /sessions/{id}/compactions/{action}, with Veltra-Attachment-Token when
// token is not empty.
Result<std::shared_ptr<const OperationHandle>> NewCompaction(std::string_view sessionID,
                                                             std::string_view strategy,
                                                             std::string_view token);

// Sends the handle's compaction, accepting 200 and 202; an unknown outcome
// is read back with ReadCompaction and, when that cannot tell, the identical
// write is sent once more (20 s for all of it). "compaction handle required"
// for a handle of another kind.
Result<CompactionReceipt> SubmitCompaction(const Context& ctx, Connection* conn,
                                           const std::shared_ptr<const OperationHandle>& handle);

// Reads the handle's compaction ("read compaction", a read sent again after
// a lost connection). The receipt must name the handle's action and session
// ("compaction identity"), carry a result exactly when completed
// ("compaction result") and have a known state ("compaction state").
Result<CompactionReceipt> ReadCompaction(const Context& ctx, Connection* conn,
                                         const OperationHandle& handle);

// Compacts the session and waits for the end, within 200 s: registers the
// compaction under (session, token) in the connection, submits it (or, when
// one is already registered with the same strategy, reads it again), and
// polls while it runs (200 ms, doubling to at most 2 s between reads).
// Refused at once when another caller is observing the same compaction
// ("compaction is already being observed") or it is pending with another
// strategy ("resolve compaction <id> before changing its intent"). A
// compaction that ends, or fails for certain, leaves the registry; one whose
// outcome is unknown stays, so that the next call resumes it. An interrupted
// compaction fails with "compaction <id> was interrupted; inspect context
// before starting another action".
Result<CompactionResult> CompactSessionWithToken(const Context& ctx, Connection* conn,
                                                 std::string_view sessionID,
                                                 std::string_view strategy, std::string_view token);

}  // namespace veltra::daemon
