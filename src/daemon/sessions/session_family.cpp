/*
 * Forks, rewinds and deletes sessions. A fork is a creation request handed to CreateSession, while
 * a rewind and a deletion each build an operation and run it through executeMutation, accepting
 * status 200 alone. Their callbacks check the decoded reply before any of it reaches the result. A
 * deletion depends on the ETag and, for a subtree, the family revision that the caller read
 * earlier.
 */
#include "daemon/sessions/session_family.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/settings.hpp"  // ErrObservedETagRequired
#include "daemon/sessions/session_config.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_actions.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {

namespace {

// The daemon writes the summary before it answers.
constexpr std::chrono::milliseconds kSummarisingRewindTimeout{300000};

constexpr std::array<int, 1> kSessionFamilyOK = {200};

}  // namespace

Result<Session> ForkSession(const Context& ctx, Connection* conn, std::string_view sourceSessionID,
                            std::string_view checkpointID) {
  // Each call goes through CreateSession and so gets an identifier of its own: calling this twice
  // asks for two forks. To send the same fork again, keep one handle and use
  // CreateSessionOperation.
  CreateSessionRequest request;
  request.Kind = "fork";
  request.SourceSessionID = std::string(sourceSessionID);
  request.CheckpointID = std::string(checkpointID);
  return CreateSession(ctx, conn, request);
}

Result<RewindOutcome> RewindSession(const Context& ctx, Connection* conn,
                                    std::string_view sessionID, std::string_view checkpointID,
                                    bool summarise) {
  protocol::RewindRequest body;
  body.CheckpointID = std::string(checkpointID);
  // The instructions are the daemon's own: the member is an empty object.
  if (summarise) body.Summary = protocol::RewindRequestSummary{};

  operation op =
      endpointOperation("rewind session", retryUpload, protocol::kRewindSession,
                        [id = std::string(sessionID)](std::string_view base, std::string encoded) {
                          return protocol::NewRewindSessionRequestWithBody(
                              base, id, "application/json", std::move(encoded));
                        });
  op.Body = operationBody::JSON(std::move(body));
  op.Capability = "history_rewind";
  // Under the default limit a long summary could run into the timeout and leave the outcome
  // unknown, and a rewind carries no validator to guard a second try.
  op.Timeout = summarise ? kSummarisingRewindTimeout : kDefaultOperationTimeout;

  RewindOutcome out;
  Error err = executeMutation(
      ctx, conn, kSessionFamilyOK,
      [&](std::string_view reply, int) -> Error {
        protocol::RewindResult result;
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, result));
        if (result.ArchiveSessionID.empty()) return newResponseFieldError("archive_session_id");
        out.ArchiveSessionID = std::move(result.ArchiveSessionID);
        // Kept apart because the next line turns a missing input into "", which an empty message
        // gives as well.
        out.HasInput = result.Input.has_value();
        out.Input = std::move(result.Input).value_or("");
        out.Summary = std::move(result.Summary).value_or("");
        return {};
      },
      op);
  if (err) return err;
  return out;
}

namespace {

// A "complete" reply with 2 remaining contradicts itself and is refused; "partial" with 0
// remaining passes, as only "complete" is tied to the count.
Error checkDeletion(const protocol::SessionDeletion& d) {
  const bool knownState = d.State == "complete" || d.State == "partial";
  if (d.DeletedCount < 0 || d.RemainingCount < 0 || !knownState ||
      (d.State == "complete" && d.RemainingCount != 0)) {
    return newResponseFieldError("deletion counts");
  }
  return {};
}

DeletionResult deletionValue(protocol::SessionDeletion d) {
  DeletionResult out;
  // Has to be set before State is moved out of d below.
  out.OK = d.State == "complete";
  out.Deleted = d.DeletedCount;
  out.Remaining = d.RemainingCount;
  out.State = std::move(d.State);
  out.DeletedIDs = std::move(d.DeletedIDs);
  out.Truncated = d.Truncated;
  // For 3 deleted sessions and one remaining, "s2" with the detail "busy", the text is "Deleted 3
  // sessions; 1 remain. s2: busy". The numbers come from the counts and not from the lists, so
  // they do not shrink when the lists are truncated.
  out.Message = fmt::format("Deleted {} sessions; {} remain.", out.Deleted, out.Remaining);
  for (const protocol::SessionDeletionRemainingItem& r : d.Remaining) {
    fmt::format_to(std::back_inserter(out.Message), " {}: {}", r.ID, r.Reason.Detail);
  }
  if (out.Truncated) {
    out.Message += " Individual results are truncated; refresh the session list.";
  }
  return out;
}

}  // namespace

Result<DeletionResult> DeleteSession(const Context& ctx, Connection* conn,
                                     std::string_view sessionID, bool subtree,
                                     const SessionCondition& condition) {
  if (condition.ETag.empty()) return ErrObservedETagRequired();
  protocol::DeleteSessionParams params;
  params.IfMatch = condition.ETag;
  // For a leaf the family revision is not sent, even when the condition holds one.
  params.Scope = "leaf";
  if (subtree) {
    if (condition.FamilyRevision.empty()) {
      return New("subtree deletion requires the observed family revision");
    }
    params.Scope = "subtree";
    params.FamilyRevision = condition.FamilyRevision;
  }

  operation op =
      endpointOperation("delete session", retryUpload, protocol::kDeleteSession,
                        [id = std::string(sessionID), params](std::string_view base, std::string) {
                          return protocol::NewDeleteSessionRequest(base, id, &params);
                        });
  op.Headers = {{"If-Match", condition.ETag}, {"Content-Type", "application/merge-patch+json"}};

  // Stays empty until a reply has passed checkDeletion; the dereference at the end relies on
  // executeMutation reporting success only after the callback has run.
  std::optional<DeletionResult> out;
  Error err = executeMutation(
      ctx, conn, kSessionFamilyOK,
      [&](std::string_view reply, int) -> Error {
        protocol::SessionDeletion deletion;
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, deletion));
        VELTRA_RETURN_IF_ERROR(checkDeletion(deletion));
        out = deletionValue(std::move(deletion));
        return {};
      },
      op);
  if (err) return err;
  return std::move(*out);
}

}  // namespace veltra::daemon
