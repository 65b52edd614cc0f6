/*
 * Reads input receipts back from the daemon and uses read-backs to settle writes whose outcome is
 * unknown. A receipt is accepted only when it names the requested input and session and its
 * admission members agree. The loop at the end sends a handle's operation, asks the given resolver
 * what became of it when the outcome is unclear, and sends the identical operation at most once
 * more. What remains unclear is returned with the handle, so that the caller can resolve it later.
 */
#include "daemon/core/receipts.hpp"

#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/receipts.hpp"
#include "protocol/builders.hpp"

namespace veltra::daemon {

// ---- receipts -------------------------------------------------------------------------------

Error InputReceipt::Rejection() const {
  if (Admission != "rejected") return {};
  APIError api;
  // The status is set even without a problem record, so a rejection still yields an error, with an
  // empty code and message.
  api.StatusCode = static_cast<int>(HTTPStatus);
  if (Problem) {
    api.Code = Problem->Code;
    api.Message = Problem->Detail.empty() ? Problem->Title : Problem->Detail;
  }
  return MakeError<APIError>(std::move(api));
}

// A rejected receipt has no delivery, so both this and Settled are false for it; "not pending"
// does not mean settled.
bool InputReceipt::Pending() const { return Delivery == "pending"; }

bool InputReceipt::Settled() const { return Delivery == "committed" || Delivery == "cancelled"; }

// 0 cannot be mistaken for a real order in a checked receipt, since validInput requires accepted
// orders to be above 0.
int64_t InputReceipt::InputOrder() const { return AcceptanceOrder.value_or(0); }

std::string InputReceipt::BlockingDetail() const {
  return BlockingReason ? BlockingReason->Detail : std::string();
}

Error validInput(const protocol::Input& in) {
  if (in.ID.empty() || in.SessionID.empty()) return newResponseFieldError("input identity");
  if (in.Kind != "message" && in.Kind != "command" && in.Kind != "skill" && in.Kind != "continue" &&
      in.Kind != "acp_prompt") {
    return newResponseFieldError("input kind");
  }
  // Stays false for an unknown admission. Accepted and rejected receipts have disjoint shapes: 202
  // with a time, a positive order and a known delivery, or 400 to 599 with a problem and none of
  // these.
  bool valid = false;
  if (in.Admission == "accepted") {
    const bool delivered =
        in.Delivery &&
        (*in.Delivery == "pending" || *in.Delivery == "committed" || *in.Delivery == "cancelled");
    valid = in.HTTPStatus == 202 && in.AcceptedAt && in.AcceptanceOrder &&
            *in.AcceptanceOrder > 0 && !in.Problem && delivered;
  } else if (in.Admission == "rejected") {
    valid = in.HTTPStatus >= 400 && in.HTTPStatus <= 599 && in.Problem && !in.Delivery &&
            !in.AcceptedAt && !in.AcceptanceOrder && !in.Turn;
  }
  if (!valid) return newResponseFieldError("input admission");
  return {};
}

Result<InputReceipt> GetInput(const Context& ctx, Connection* conn, std::string_view sessionID,
                              std::string_view inputID) {
  operation op;
  op.Name = "read input";
  op.Endpoint = &protocol::kGetInput;
  // Holds its own copies of the identifiers, so the stored callable does not depend on the
  // caller's views.
  op.BuildRequest = [session = std::string(sessionID), input = std::string(inputID)](
                        std::string_view base, std::string) {
    return protocol::NewGetInputRequest(base, session, input);
  };
  op.Policy = retryIdempotent;
  InputReceipt receipt;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        // Decodes straight into the wire part of the receipt, which adds no fields of its own.
        protocol::Input& in = receipt;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, in));
        // Without this, a well-formed receipt of another input could settle the wrong submission.
        if (in.ID != inputID || in.SessionID != sessionID) {
          return newResponseFieldError("input identity");
        }
        return validInput(in);
      },
      op);
  if (err) return err;
  return receipt;
}

Result<InputReceipt> ResolveOperation(const Context& ctx, Connection* conn,
                                      const OperationHandle& handle) {
  return GetInput(ctx, conn, handle.sessionID, handle.id);
}

bool IsOperationExpired(const Error& err) {
  bool expired = false;
  veltra::detail::walkChain(err, [&](const Error& e) {
    const auto* api = dynamic_cast<const APIError*>(e.node());
    expired = api != nullptr && (api->StatusCode == 410 || api->Code == CodeIdentityExpired);
    return expired;
  });
  return expired;
}

// ---- the resolve-and-replay loop --------------------------------------------------------------

namespace {

// Ends the timeout context on every way out of the loop, including the early returns.
struct releaseOnExit {
  std::function<void()> release;
  ~releaseOnExit() { release(); }
};

// An unknown outcome, unless the write could be sent again freely.
Error uncertainAround(Error err, const operation& op,
                      const std::shared_ptr<const OperationHandle>& handle) {
  if (op.Policy == retryIdempotent || op.DeclaredMethod() == "GET") return err;
  // Carries the shared handle, which keeps the exact operation alive for a later resolution.
  return MakeError<UncertainOutcomeError>(std::move(err), op.Name, handle, handle->id);
}

bool isAPIStatus(const Error& err, int status) {
  const auto* api = As<APIError>(err);
  return api && api->StatusCode == status;
}

}  // namespace

namespace detail {

Error executeReceiptLoop(const Context& ctx, Connection* conn,
                         const std::shared_ptr<const OperationHandle>& handle,
                         std::span<const int> accepted, mutationDecoder decode,
                         FunctionRef<Error(const Context& ctx, bool& resolved)> resolve) {
  const operation& op = *handle->op;
  // One budget covers both sends and the reads between them; it does not start again for the
  // second send.
  auto [callCtx, cancel] = WithTimeout(ctx, kReceiptBudget);
  releaseOnExit release{std::move(cancel)};

  // If nothing settles the write, the course is send 0, read, send 1, read, then the uncertain
  // error: two sends at most.
  for (int send = 0;; ++send) {
    Error err = executeMutation(callCtx, conn, accepted, decode, op);
    if (!err) return {};
    // Only an unknown outcome is read back; a creation answered 412 found
    // a session under its identifier, which may be its own.
    const bool unknown = As<UncertainOutcomeError>(err) != nullptr ||
                         (handle->IsCreation() && isAPIStatus(err, 412));
    if (!unknown) return err;
    if (callCtx.Done()) return uncertainAround(std::move(err), op, handle);

    bool resolved = false;
    Error readErr = resolve(callCtx, resolved);
    // Once resolved is set, readErr is the final answer, and an empty one means the write
    // succeeded.
    if (resolved) return readErr;
    // The receipt can no longer be read, so the identical request is not sent again.
    if (IsOperationExpired(readErr)) return uncertainAround(std::move(readErr), op, handle);
    if (handle->IsCreation()) {
      if (const auto* api = As<APIError>(readErr)) {
        if (api->Code == CodeCreationConflict) return readErr;
        // The daemon decided about this creation (a refusal other than "not
        // found"): sending it again would get the same answer.
        if (!api->Decision.empty() && api->StatusCode >= 400 && api->StatusCode <= 499 &&
            api->StatusCode != 404) {
          return readErr;
        }
      }
    }
    // The budget or the caller ended during the read: sending again could
    // only fail on the ended context, and the caller must still learn that
    // the write may have happened and under which handle.
    if (callCtx.Done()) {
      return uncertainAround(readErr ? std::move(readErr) : std::move(err), op, handle);
    }
    // Other read errors are dropped here: the first time round they lead to the second send, and
    // after that the send's own error is reported.
    if (send >= 1) return uncertainAround(std::move(err), op, handle);
  }
}

}  // namespace detail

}  // namespace veltra::daemon
