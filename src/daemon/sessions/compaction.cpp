/*
 * Takes a session compaction from a prepared request to its final receipt. CompactSessionWithToken
 * finds or creates a pending record in the connection's registry, holds that record's mutex while
 * it works, and either submits the record's handle or reads it back. Both routes pass the reply
 * through decodeCompaction, and the read is repeated while the state is "running". The record
 * keeps the handle, and with it the action identifier, until the outcome is settled, which is what
 * lets a later call resume.
 */
#include "daemon/sessions/compaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "daemon/core/receipts.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/receipts.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "daemon/sessions/detail/compaction.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kCompactOperation = "compact session";
constexpr std::string_view kCodeCompactionUnknown = "compaction_unknown";
// One budget for the whole call: the submission or first read, the polls and the sleeps between
// them share the context derived from it.
constexpr std::chrono::seconds kCompactionBudget{200};
constexpr std::chrono::milliseconds kFirstPoll{200};
constexpr std::chrono::milliseconds kLongestPoll{2000};

// An empty token becomes nullopt, so the header parameter stays unset instead of holding an empty
// string.
std::optional<std::string> tokenHeader(const std::string& token) {
  if (token.empty()) return std::nullopt;
  return token;
}

// Only an API error with this code counts. A lost connection gives false, so it is not taken as
// proof that the daemon lacks the compaction.
bool isCompactionUnknown(const Error& err) {
  const auto* api = As<APIError>(err);
  return api != nullptr && api->Code == kCodeCompactionUnknown;
}

// A handle of the right kind is still refused when it carries no operation to send.
Error requireCompactionHandle(const OperationHandle& handle) {
  if (handle.kind != HandleKindCompaction || !handle.op) return New("compaction handle required");
  return {};
}

// Removes the record from the registry, but only while the key still holds
// this very record: a newer compaction of the same pair stays.
void forget(Connection* conn, const compactionClient& key,
            const std::shared_ptr<pendingCompaction>& record) {
  (void)conn->Compactions().CompareAndDelete(key, record);  // false: already replaced
}

}  // namespace

// With State "compacted", 12 evicted entries and no failure, the text is "Context compacted. 12
// entries evicted."
std::string CompactionResult::Message() const {
  std::string out = fmt::format("Context {}.", State);
  if (Observation) out += fmt::format(" {} entries evicted.", Observation->EvictedEntries);
  if (Failure) out += " " + Failure->Detail;
  return out;
}

Result<std::shared_ptr<const OperationHandle>> NewCompaction(std::string_view sessionID,
                                                             std::string_view strategy,
                                                             std::string_view token) {
  // The identifier is fixed before the request closure captures it, so each send of this handle
  // addresses the same action.
  VELTRA_ASSIGN_OR_RETURN(std::string id, operationID());
  protocol::CompactionRequest request;
  if (!strategy.empty()) request.Strategy = std::string(strategy);
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));

  operation op;
  op.Name = std::string(kCompactOperation);
  op.Endpoint = &protocol::kPutCompaction;
  op.BuildRequest = [session = std::string(sessionID), id, token = std::string(token)](
                        std::string_view base, std::string encoded) {
    protocol::PutCompactionParams params;
    params.VeltraAttachmentToken = tokenHeader(token);
    return protocol::NewPutCompactionRequestWithBody(base, session, id, &params, "application/json",
                                                     std::move(encoded));
  };
  op.Body = operationBody::Raw(std::move(body));
  // Never re-sent by the pipeline: the receipt settles an unknown outcome.
  op.Policy = retryNone;
  op.Timeout = kDefaultOperationTimeout;
  // The handle is made mutable just long enough to store the token, which ReadCompaction needs in
  // order to send the same header as the write.
  auto handle = std::const_pointer_cast<OperationHandle>(
      newHandle(id, std::string(HandleKindCompaction), std::string(sessionID), std::move(op)));
  handle->attachmentToken = std::string(token);
  return std::shared_ptr<const OperationHandle>(std::move(handle));
}

Result<CompactionReceipt> decodeCompaction(std::string_view body, const OperationHandle& handle) {
  CompactionReceipt receipt;
  VELTRA_RETURN_IF_ERROR(decodeRequired(body, receipt));
  // Identity comes first, so a receipt for another action or session is refused whatever its state
  // says.
  if (receipt.ID != handle.id || receipt.SessionID != handle.sessionID) {
    return newResponseFieldError("compaction identity");
  }
  if (receipt.State == "running" || receipt.State == "interrupted") {
    if (receipt.Result) return newResponseFieldError("compaction result");
  } else if (receipt.State == "completed") {
    if (!receipt.Result) return newResponseFieldError("compaction result");
  } else {
    return newResponseFieldError("compaction state");
  }
  return receipt;
}

Result<CompactionReceipt> ReadCompaction(const Context& ctx, Connection* conn,
                                         const OperationHandle& handle) {
  VELTRA_RETURN_IF_ERROR(requireCompactionHandle(handle));
  operation op =
      endpointOperation("read compaction", retryIdempotent, protocol::kGetCompaction,
                        [session = handle.sessionID, id = handle.id,
                         token = handle.attachmentToken](std::string_view base, std::string) {
                          protocol::GetCompactionParams params;
                          params.VeltraAttachmentToken = tokenHeader(token);
                          return protocol::NewGetCompactionRequest(base, session, id, &params);
                        });
  op.Timeout = kDefaultOperationTimeout;
  // The callback can return only an Error, so the receipt travels through this optional. The
  // dereference at the end relies on a successful executeRead having run the callback to its end.
  std::optional<CompactionReceipt> receipt;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        Result<CompactionReceipt> got = decodeCompaction(body, handle);
        if (!got.ok()) return got.error();
        receipt = std::move(got).value();
        return {};
      },
      op);
  if (err) return err;
  return std::move(*receipt);
}

Result<CompactionReceipt> SubmitCompaction(const Context& ctx, Connection* conn,
                                           const std::shared_ptr<const OperationHandle>& handle) {
  if (!handle) return New("compaction handle required");
  VELTRA_RETURN_IF_ERROR(requireCompactionHandle(*handle));
  static constexpr std::array<int, 2> kAccepted = {200, 202};
  return executeReceipt<CompactionReceipt>(
      ctx, conn, handle, kAccepted,
      [&](std::string_view body, int) { return decodeCompaction(body, *handle); },
      [&](const Context& c) -> receiptResolution<CompactionReceipt> {
        Result<CompactionReceipt> read = ReadCompaction(c, conn, *handle);
        // Braced initialisers are evaluated left to right, so read.ok() is taken before read is
        // moved from. Swapping the two would query a moved-from result.
        return {read.ok(), std::move(read)};
      });
}

// Tells whether a failure is final enough to drop the pending record. The order matters: an
// uncertain outcome must be ruled out before a submission's error counts as final. For a read, a
// 404 settles it and a 503 does not; after a submission, a 503 that is not wrapped as uncertain
// settles it too.
bool compactionSettled(const Error& err, bool submitted) {
  if (IsOperationExpired(err)) return true;
  if (As<UncertainOutcomeError>(err) != nullptr) return false;
  if (submitted) return true;
  const auto* api = As<APIError>(err);
  return api != nullptr && api->StatusCode >= 400 && api->StatusCode <= 499;
}

Result<CompactionResult> CompactSessionWithToken(const Context& ctx, Connection* conn,
                                                 std::string_view sessionID,
                                                 std::string_view strategy,
                                                 std::string_view token) {
  if (conn == nullptr) return ErrNotConnected();
  auto [callCtx, cancel] = WithTimeout(ctx, kCompactionBudget);
  // Runs cancel on every way out, including the early error returns.
  struct cancelOnExit {
    std::function<void()> f;
    ~cancelOnExit() { f(); }
  } release{std::move(cancel)};

  const compactionClient key{std::string(sessionID), std::string(token)};
  // The new record is only an offer: if the key already has one, that one is used, along with its
  // handle and strategy.
  std::shared_ptr<pendingCompaction> record =
      conn->Compactions().LoadOrStore(key, std::make_shared<pendingCompaction>());
  if (!record) return New("invalid pending compaction state");

  // Trying the lock turns away a second caller at once instead of making it wait out the first
  // one's polling. The lock is declared after record, so it is released before this reference to
  // the mutex's owner goes.
  std::unique_lock observing(record->mu, std::try_to_lock);
  if (!observing.owns_lock()) return New("compaction is already being observed");
  // Another caller may have finished and removed this record between the lookup and the lock.
  // Going on would work on a record that later callers could no longer find.
  if (conn->Compactions().Load(key) != record) return New("compaction has already been observed");

  bool fresh = false;
  // A record without a handle has had nothing sent for it, so a failure to prepare one can simply
  // remove it.
  if (!record->handle) {
    Result<std::shared_ptr<const OperationHandle>> made = NewCompaction(sessionID, strategy, token);
    if (!made.ok()) {
      forget(conn, key, record);
      return made.error();
    }
    record->handle = std::move(made).value();
    record->strategy = std::string(strategy);
    fresh = true;
  }
  const std::shared_ptr<const OperationHandle> handle = record->handle;
  // One action identifier must not stand for two strategies. The comparison is literal, so an
  // empty strategy differs from a named one.
  if (record->strategy != strategy) {
    return Errorf("resolve compaction {} before changing its intent", handle->id);
  }

  Result<CompactionReceipt> receipt = New("internal error: compaction not sent");
  if (fresh) {
    receipt = SubmitCompaction(callCtx, conn, handle);
  } else {
    // An earlier call may already have delivered the write, so a resumed compaction is read before
    // anything is sent again.
    receipt = ReadCompaction(callCtx, conn, *handle);
    if (!receipt.ok() && isCompactionUnknown(receipt.error())) {
      // The daemon has no such compaction: it never arrived, so send it now
      // under the same identifier.
      fresh = true;
      receipt = SubmitCompaction(callCtx, conn, handle);
    }
  }
  if (!receipt.ok()) {
    // After a resend fresh is true, so the error is judged as a submission's. An unsettled one
    // leaves the record for the next call.
    if (compactionSettled(receipt.error(), fresh)) forget(conn, key, record);
    return receipt.error();
  }

  std::chrono::milliseconds delay = kFirstPoll;
  while (receipt->State == "running") {
    // A failed sleep skips the read and leaves the record registered, so the compaction can still
    // be resumed.
    Error err = callCtx.SleepFor(delay);
    if (!err) {
      receipt = ReadCompaction(callCtx, conn, *handle);
      if (!receipt.ok()) {
        err = receipt.error();
        if (compactionSettled(err, false)) forget(conn, key, record);
      }
    }
    if (err) {
      // Each failure while polling is reported as uncertain, with its cause and the handle,
      // because the daemon had already reported the compaction as running.
      return MakeError<UncertainOutcomeError>(std::move(err), std::string(kCompactOperation),
                                              handle, handle->id);
    }
    // The waits are 200, 400, 800 and 1600 ms, then 2000 ms each, since doubling 1600 would exceed
    // the cap.
    delay = std::min(delay * 2, kLongestPoll);
  }

  // decodeCompaction admits only three states, so this one is "completed" or "interrupted". Either
  // way the record goes, and the next call starts under a new identifier.
  forget(conn, key, record);
  if (receipt->State == "interrupted") {
    return Errorf("compaction {} was interrupted; inspect context before starting another action",
                  handle->id);
  }
  if (!receipt->Result) return newResponseFieldError("compaction result");
  CompactionResult result;
  // Only the protocol base is assigned; the derived type adds a method and no data, so nothing is
  // left unfilled.
  static_cast<protocol::CompactionResult&>(result) = std::move(*receipt->Result);
  return result;
}

}  // namespace veltra::daemon
