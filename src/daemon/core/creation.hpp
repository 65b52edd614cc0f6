// Session creations prepared under a client-made session identifier: the
// session services' description of a session to create (CreateSessionRequest)
// and NewCreation, which turns it into an OperationHandle for
// PUT /sessions/{id} with If-None-Match "*", so that sending it again can
// never make a second session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/session.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::daemon {

// A session to create. Kind "new" (also when empty), "fork", "child" or
// "side_question"; each kind reads only its own members.
struct CreateSessionRequest {
  std::string Kind;
  std::string Workspace;                       // new
  std::string Provider;                        // new: the provider profile
  std::string Model;                           // new, child
  std::string Effort;                          // new, child
  std::string Name;                            // every kind
  std::string SourceSessionID;                 // fork, side_question
  std::string CheckpointID;                    // fork
  std::string ParentID;                        // child
  std::string Address;                         // child
  std::string Task;                            // child
  std::string CyberAccess;                     // new
  std::optional<std::string> AssistantName;    // new
  std::optional<protocol::PromptSet> Prompts;  // new
  std::string SideQuestionID;                  // side_question
  int64_t ContextWindow = 0;                   // new; 0 or less means none
};

// Prepares the creation ("create session", with the capability
// side_questions for a side-question session). The handle's identifier is
// the new session's. Fails with "unknown creation kind %q" for another kind.
Result<std::shared_ptr<const OperationHandle>> NewCreation(const CreateSessionRequest& request);

// Settles a creation whose outcome is unknown by reading the session under
// the handle's identifier: the session when the daemon recorded this
// client's intent; the 409 "creation_conflict" APIError ("the session ID
// belongs to another creation intent") when it recorded another; a failed
// read whose problem carries the daemon's decision about this creation is
// returned unchanged when the decision is about this intent (or has no
// creation), and is a conflict otherwise.
Result<Session> ResolveCreation(const Context& ctx, Connection* conn,
                                const OperationHandle& handle);

}  // namespace veltra::daemon
