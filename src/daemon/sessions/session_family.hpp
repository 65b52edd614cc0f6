// The calls that change the shape of a session's history or family: forking
// a new session from a checkpoint of another, rewinding a session to before
// a checkpoint (what followed moves to an archived session, and the
// checkpoint's message comes back to be edited again), and deleting a
// session alone or with its whole subtree.
//
// A fork is a creation and as safe to repeat; a rewind and a deletion are
// sent once, and when their outcome is unknown the caller re-reads the
// session list before acting again (a repeated deletion is guarded by the
// validator and the family revision, a rewind by nothing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/connection.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// Creates a new session from sourceSessionID's history up to checkpointID,
// under a new identifier and without a name: CreateSession with the kind
// "fork", with everything that holds there about replays and conflicts.
Result<Session> ForkSession(const Context& ctx, Connection* conn, std::string_view sourceSessionID,
                            std::string_view checkpointID);

// What a rewind did.
struct RewindOutcome {
  // The session that now holds everything from the checkpoint on; never
  // empty.
  std::string ArchiveSessionID;
  // The checkpoint's message, to be put back into the composer. HasInput
  // tells an empty message from none.
  std::string Input;
  bool HasInput = false;
  // The summary of what was left behind, when one was asked for.
  std::string Summary;
};

// POST /sessions/{id}/rewind ("rewind session"; needs the daemon capability
// history_rewind). With summarise the daemon also writes a summary of what
// it moves away before it answers, so the call may take up to 300 s; else
// 20 s. An empty archive session in the reply fails on the field
// "archive_session_id"; as for every write, a bad reply is an uncertain
// outcome.
Result<RewindOutcome> RewindSession(const Context& ctx, Connection* conn,
                                    std::string_view sessionID, std::string_view checkpointID,
                                    bool summarise);

// The preconditions of a deletion, from the Session the caller holds.
struct SessionCondition {
  std::string ETag;            // the configuration validator
  std::string FamilyRevision;  // needed for a subtree
};

// What a deletion did. A partial deletion is not an error: OK is false and
// Message names each session that remains, with the daemon's reason.
struct DeletionResult {
  bool OK = false;  // State is "complete"
  int64_t Deleted = 0;
  int64_t Remaining = 0;
  std::string State;  // "complete" or "partial"
  std::vector<std::string> DeletedIDs;
  bool Truncated = false;  // the lists of individual results were cut short
  // "Deleted %d sessions; %d remain." and, for each remaining session, " id:
  // detail"; then, when truncated, " Individual results are truncated;
  // refresh the session list.".
  std::string Message;
};

// DELETE /sessions/{id} ("delete session") with If-Match: the session alone,
// or with subtree the session and every descendant, refused by the daemon
// when the family changed since condition.FamilyRevision was read. Without
// a validator ("this change requires the resource's observed ETag; refresh
// it first"), or for a subtree without a family revision ("subtree deletion
// requires the observed family revision"), nothing is sent. A reply with a
// negative count, an unknown state, or "complete" with sessions remaining
// fails on the field "deletion counts".
Result<DeletionResult> DeleteSession(const Context& ctx, Connection* conn,
                                     std::string_view sessionID, bool subtree,
                                     const SessionCondition& condition);

}  // namespace veltra::daemon
