// An idempotent write prepared on the client before anything is sent: the
// identifier the client chose for the resource it writes, and the complete
// operation that writes it. Sending the same handle again addresses the same
// resource, so an uncertain outcome can be settled by reading the write back
// and, when that cannot tell, by sending the identical request once more.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::daemon {

struct operation;  // rpc/operation.hpp
struct upload;     // rpc/submissions.hpp

// Handle kinds.
inline constexpr std::string_view HandleKindMessage = "message";
inline constexpr std::string_view HandleKindCommand = "command";
inline constexpr std::string_view HandleKindSkill = "skill";
inline constexpr std::string_view HandleKindContinue = "continue";
inline constexpr std::string_view HandleKindCreation = "creation";

// Made by NewSubmission and NewCreation and shared as
// std::shared_ptr<const OperationHandle>: it is never changed once made, so
// the task that submits it and one that later resolves it may both hold it.
// It holds no connection; each call is given one.
struct OperationHandle {
  OperationHandle();
  ~OperationHandle();
  OperationHandle(const OperationHandle&) = delete;
  OperationHandle& operator=(const OperationHandle&) = delete;

  // The client-made identifier of the resource.
  const std::string& ID() const { return id; }
  bool IsCreation() const { return kind == HandleKindCreation; }

  // Read by the package's submission and resolution calls.

  // The input's identifier, or for a creation the new session's.
  std::string id;
  // The complete write, ready to run; its Handle refers back to this handle.
  std::unique_ptr<const daemon::operation> op;
  // "message", "command", "skill", "continue" or "creation" (the session
  // services also make "compaction" and "acp_prompt" handles).
  std::string kind;
  // The session the write goes to; for a creation the new session (= id).
  std::string sessionID;
  // Sent as Veltra-Attachment-Token by reads of the receipt; empty except in
  // the session services' compaction handles.
  std::string attachmentToken;
  // Images to send before the input, in order (a message with images only).
  std::vector<upload> uploads;
};

}  // namespace veltra::daemon
