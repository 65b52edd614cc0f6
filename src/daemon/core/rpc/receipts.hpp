// The resolve-and-replay loop that every idempotent write of the daemon packages runs
// through (executeReceipt), and the check of an input receipt.
//
// A prepared write (an OperationHandle) is sent; when its outcome is unknown
// the write is read back through the caller's resolver; when the read cannot
// tell either, the identical request (same identifier, same body) is sent
// once more. Only when that still leaves the outcome open does the caller get
// an UncertainOutcomeError naming the handle. The whole call has 20 s.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

// Checks a receipt's identity, kind and admission members; the first failure
// is the field error "input identity", "input kind" or "input admission".
Error validInput(const protocol::Input& input);

// The budget of one executeReceipt call, sends and reads included.
inline constexpr std::chrono::milliseconds kReceiptBudget{20000};

// What a resolver found out: resolved, with the write's result or its
// definite error; or not, with the error of the read (or none).
template <typename T>
struct receiptResolution {
  bool resolved = false;
  Result<T> outcome;
};

namespace detail {
// The loop over type-erased steps: decode keeps the decoded result, resolve
// keeps the resolved one and says whether it resolved.
Error executeReceiptLoop(const Context& ctx, Connection* conn,
                         const std::shared_ptr<const OperationHandle>& handle,
                         std::span<const int> accepted, mutationDecoder decode,
                         FunctionRef<Error(const Context& ctx, bool& resolved)> resolve);
}  // namespace detail

// Runs handle's write, accepting the listed statuses: decode (body, status)
// -> Result<T> reads the reply; resolve (context) -> receiptResolution<T>
// reads the write back when its outcome is unknown (an uncertain outcome, or
// a 412 on a creation whose session was already there). Returns, in this
// order: a definite failure of the write unchanged; the resolved outcome; an
// expired operation as an uncertain outcome; a creation conflict or another
// decided creation failure unchanged; after the one replay, an uncertain
// outcome around the last send's error. A budget or caller context that ends
// during a send or a read also ends it with an uncertain outcome, around the
// error in hand.
template <typename T, typename Decode, typename Resolve>
Result<T> executeReceipt(const Context& ctx, Connection* conn,
                         const std::shared_ptr<const OperationHandle>& handle,
                         std::span<const int> accepted, Decode&& decode, Resolve&& resolve) {
  std::optional<T> result;
  Error err = detail::executeReceiptLoop(
      ctx, conn, handle, accepted,
      [&](std::string_view body, int status) -> Error {
        Result<T> decoded = decode(body, status);
        if (!decoded.ok()) return decoded.error();
        result = std::move(decoded).value();
        return {};
      },
      [&](const Context& c, bool& resolved) -> Error {
        receiptResolution<T> found = resolve(c);
        resolved = found.resolved;
        if (!found.outcome.ok()) return found.outcome.error();
        result = std::move(found.outcome).value();
        return {};
      });
  if (err) return err;
  if (!result) return New("internal error: a receipt loop ended without a result");
  return std::move(*result);
}

}  // namespace veltra::daemon
