// The chat client's internal steps: reading a submission's reply and receipt
// into its result, and the interruption request behind InterruptObserved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/core/chat.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/receipts.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// The reply of an input PUT: a checked receipt, as its submission result.
Result<SendResult> decodeSubmission(std::string_view body);
// A receipt as a submission result; a rejected input is its rejection.
Result<SendResult> submissionResult(const InputReceipt& receipt);

// POST /sessions/{sessionID}/interrupt with the run (null when absent) and the
// input order through which queued inputs are cancelled.
Result<Interrupted> interruptCaptured(const Context& ctx, Connection* conn,
                                      std::string_view sessionID,
                                      const std::optional<std::string>& runID, int64_t inputOrder);

}  // namespace veltra::daemon
