// The daemon's receipts of inputs offered under client-made identifiers:
// whether an input was admitted or rejected, in which order, and whether it
// still waits, was committed to the transcript or was cancelled. Reading a
// receipt back is how a submission whose outcome was unknown is settled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

// One receipt, with the members of the wire input record.
struct InputReceipt : protocol::Input {
  // For a rejected input, an APIError with the admission's status and, when
  // the receipt has a problem, its code and its detail (or title when the
  // detail is empty); empty otherwise.
  Error Rejection() const;
  // Delivery "pending": the input waits behind other work.
  bool Pending() const;
  // Delivery "committed" or "cancelled".
  bool Settled() const;
  // The acceptance order; 0 when there is none.
  int64_t InputOrder() const;
  // The detail of the blocking reason; empty when there is none.
  std::string BlockingDetail() const;
};

// GET /sessions/{sessionID}/inputs/{inputID} ("read input"), checked: the
// receipt must name the input and session asked for and its admission
// members must agree.
Result<InputReceipt> GetInput(const Context& ctx, Connection* conn, std::string_view sessionID,
                              std::string_view inputID);

// The receipt of a submitted handle (GetInput for its session and id).
Result<InputReceipt> ResolveOperation(const Context& ctx, Connection* conn,
                                      const OperationHandle& handle);

// Whether the daemon no longer knows the operation: the error is or wraps an
// APIError with status 410 or code "identity_expired".
bool IsOperationExpired(const Error& err);

}  // namespace veltra::daemon
