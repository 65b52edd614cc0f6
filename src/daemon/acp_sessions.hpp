// The daemon calls that only the editor adapter makes: a session of kind
// "acp" created and held under a leased attachment, prompt inputs prepared
// under the adapter's attachment token, and the listing of ACP sessions.
// The token goes as Veltra-Attachment-Token on every one of these writes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/connection.hpp"
#include "daemon/operation_handle.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {

inline constexpr std::string_view HandleKindACPPrompt = "acp_prompt";

// PUT /sessions/{new id} with If-None-Match "*" ("create ACP session"),
// accepting 200 and 201; sent once more, identically, after an uncertain
// outcome. Returns the new session's id.
Result<std::string> CreateACPSession(const Context& ctx, Connection* conn, std::string_view token,
                                     std::string_view kind,
                                     const std::vector<protocol::ACPMCPServer>& servers,
                                     std::string_view workspace);

// PUT /sessions/{id}/acp-attachment ("attach ACP", never re-sent); the
// reply is decoded strictly.
Result<protocol::ACPAttachment> AttachACP(const Context& ctx, Connection* conn,
                                          std::string_view sessionID, std::string_view token,
                                          const std::vector<protocol::ACPMCPServer>& servers,
                                          std::string_view workspace);

// POST .../acp-attachment/renew with {} ("renew ACP"), accepting 204.
Error RenewACP(const Context& ctx, Connection* conn, std::string_view sessionID,
               std::string_view token);

// DELETE .../acp-attachment ("release ACP"), accepting 204; on success the
// connection forgets the session's pending compaction under this token.
Error ReleaseACP(const Context& ctx, Connection* conn, std::string_view sessionID,
                 std::string_view token);

// A prompt input of kind "acp_prompt" ready for SubmitOperation: its id is
// a new operation id, or with a key suffix that id's first 14 characters
// followed by the suffix. Nothing is sent.
Result<std::shared_ptr<const OperationHandle>> NewACPInput(std::string_view sessionID,
                                                           std::string_view token,
                                                           const std::vector<std::string>& blocks,
                                                           std::string_view keySuffix);

// GET /sessions?acp=true&limit=50 (with workspace and next when given),
// "list ACP sessions", decoded strictly.
Result<protocol::SessionPage> ListACPSessions(const Context& ctx, Connection* conn,
                                              std::optional<std::string> workspace,
                                              std::optional<std::string> next);

}  // namespace veltra::daemon
