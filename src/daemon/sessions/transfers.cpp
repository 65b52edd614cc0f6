/*
 * Turns each call into an operation, runs it, and converts the decoded wire record into the plain
 * records that callers see. The three move calls meet in runMove, which returns the record and the
 * error side by side; the preflight returns a Result, so its failure carries no record. The
 * transferID that the caller gives to MoveToDaemon is the key by which GetTransfer and
 * FinishTransfer later address the move.
 */
#include "daemon/sessions/transfers.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_usage.hpp"

namespace veltra::daemon {

namespace {

// Applies to the preflight alone; the move calls use kDefaultOperationTimeout.
constexpr std::chrono::seconds kPreflightTimeout{15};

// Absent and empty text both become an empty string, so callers cannot tell them apart afterwards.
std::string transfersText(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// Takes the wire record by value so that its strings and lists can be moved out; texts that go
// through transfersText are copied.
Move moveValue(protocol::Move wire) {
  Move m;
  m.ID = std::move(wire.ID);
  m.SessionID = std::move(wire.SessionID);
  m.Target = std::move(wire.Target);
  m.State = std::move(wire.State);
  m.Reason = transfersText(wire.Reason);
  // Code and detail come from one optional object, so without it both fields stay empty.
  if (wire.Error) {
    m.ErrorCode = std::move(wire.Error->Code);
    m.Error = std::move(wire.Error->Detail);
  }
  m.TargetSessionID = transfersText(wire.TargetSessionID);
  m.TargetHome = transfersText(wire.TargetHome);
  m.Lost = std::move(wire.Lost);
  m.Bindings.reserve(wire.Bindings.size());
  for (protocol::MoveBinding& b : wire.Bindings) {
    // The values are matched to MoveBinding's fields by position. All eight are strings, so a
    // swapped pair, or reordered fields in the struct, would still compile and put text in the
    // wrong place.
    m.Bindings.push_back(MoveBinding{std::move(b.Kind), std::move(b.ID), std::move(b.Label),
                                     std::move(b.Detail), transfersText(b.OldURL),
                                     transfersText(b.NewURL), std::move(b.Status),
                                     transfersText(b.Error)});
  }
  m.BytesDone = wire.Progress.BytesDone;
  m.BytesTotal = wire.Progress.BytesTotal;
  return m;
}

TransferPreflight preflightValue(protocol::TransferPreflight wire) {
  TransferPreflight p;
  // Kept optional, so an unknown size stays distinct from zero bytes.
  p.Bytes = wire.Bytes;
  p.Reason = transfersText(wire.Reason);
  p.Code = transfersText(wire.Code);
  p.Host = std::move(wire.TargetDaemon.Host);
  p.Home = transfersText(wire.TargetDaemon.Home);
  p.Sessions = std::move(wire.Sessions);
  p.RunsThere.reserve(wire.RunsThere.size());
  for (protocol::TransferRunsThere& r : wire.RunsThere) {
    // Also matched by position: Reason stands between Model and Alternatives, and the flag comes
    // last.
    p.RunsThere.push_back(RunsThere{std::move(r.SessionID), std::move(r.Name), std::move(r.Profile),
                                    std::move(r.Model), transfersText(r.Reason),
                                    std::move(r.Alternatives), r.Ok});
  }
  p.Available = wire.Available;
  return p;
}

// Runs a move call: a write through the mutation executor, a read through
// the read executor, each reply decoded strictly into a Move.
MoveOutcome runMove(const Context& ctx, Connection* conn, const operation& op,
                    std::span<const int> accepted) {
  MoveOutcome out;
  auto decode = [&](std::string_view body) -> Error {
    protocol::Move wire;
    VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
    // Reached only after a successful decode, so a reply that cannot be decoded leaves the move
    // empty beside the error.
    out.Move = moveValue(std::move(wire));
    return {};
  };
  // The policy alone picks the executor. A write marked retryIdempotent would go down the read
  // path, and its accepted statuses would be ignored.
  if (op.Policy == retryIdempotent) {
    out.Err = executeRead(ctx, conn, decode, op);
  } else {
    out.Err = executeMutation(
        ctx, conn, accepted, [&](std::string_view body, int) { return decode(body); }, op);
  }
  return out;
}

}  // namespace

Result<TransferPreflight> PreflightTransfer(const Context& ctx, Connection* conn,
                                            std::string_view sessionID, std::string_view target) {
  // A read that is still sent once: it calls executeRead directly, so runMove's rule about
  // policies does not apply.
  operation op = endpointOperation("check transfer", retryNone, protocol::kGetTransferPreflight,
                                   [session = std::string(sessionID), target = std::string(target)](
                                       std::string_view base, std::string) {
                                     protocol::GetTransferPreflightParams params;
                                     params.SessionID = session;
                                     params.Target = target;
                                     return protocol::NewGetTransferPreflightRequest(base, &params);
                                   });
  op.Timeout = kPreflightTimeout;
  TransferPreflight result;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        protocol::TransferPreflight wire;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, wire));
        // A reply saying that no move is possible is still a success: the caller gets Available
        // false with the reason, not an error.
        result = preflightValue(std::move(wire));
        return {};
      },
      op);
  if (err) return err;
  return result;
}

MoveOutcome MoveToDaemon(const Context& ctx, Connection* conn, std::string_view sessionID,
                         std::string_view transferID, std::string_view target,
                         const std::map<std::string, std::string>& profiles) {
  protocol::MoveSessionToDaemonJSONRequestBody request;
  request.TransferID = std::string(transferID);
  request.Target = std::string(target);
  request.Profiles = profiles;
  // Encoded before the operation is built, so a failure returns an empty move with that error and
  // nothing is sent.
  Result<std::string> body = json::Encode(request);
  if (!body.ok()) return MoveOutcome{{}, body.error()};

  operation op = endpointOperation(
      "move session", retryNone, protocol::kMoveSessionToDaemon,
      [session = std::string(sessionID)](std::string_view base, std::string encoded) {
        return protocol::NewMoveSessionToDaemonRequestWithBody(base, session, "application/json",
                                                               std::move(encoded));
      });
  op.Body = operationBody::Raw(std::move(body).value());
  op.Timeout = kDefaultOperationTimeout;
  // In HTTP, 202 means accepted but not yet completed, so success here does not mean that the move
  // is done; GetTransfer reads its progress.
  static constexpr std::array<int, 2> kAccepted = {200, 202};
  return runMove(ctx, conn, op, kAccepted);
}

MoveOutcome GetTransfer(const Context& ctx, Connection* conn, std::string_view transferID) {
  operation op =
      endpointOperation("read transfer", retryIdempotent, protocol::kGetTransfer,
                        [id = std::string(transferID)](std::string_view base, std::string) {
                          return protocol::NewGetTransferRequest(base, id);
                        });
  op.Timeout = kDefaultOperationTimeout;
  // No statuses are listed because the idempotent policy sends this down the read path, which does
  // not use them.
  return runMove(ctx, conn, op, {});
}

MoveOutcome FinishTransfer(const Context& ctx, Connection* conn, std::string_view transferID) {
  operation op =
      endpointOperation("finish move", retryNone, protocol::kFinishTransfer,
                        [id = std::string(transferID)](std::string_view base, std::string) {
                          return protocol::NewFinishTransferRequest(base, id);
                        });
  op.Timeout = kDefaultOperationTimeout;
  static constexpr std::array<int, 1> kOK = {200};
  return runMove(ctx, conn, op, kOK);
}

}  // namespace veltra::daemon
