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

#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/stream_event.hpp"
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

// The next page of history after cursor, bounded by cutoff, as events (with
// their referenced content fetched), and the cursor after it. A failure of
// the read or of decoding returns cursor unchanged beside the error.
struct ACPHistoryPage {
  std::vector<StreamEvent> Events;
  ACPHistoryCursor Next;
};
Result<ACPHistoryPage> ACPHistory(const Context& ctx, Connection* conn, std::string_view sessionID,
                                  const ACPHistoryCursor& cursor, int64_t cutoff);

// The compaction strategies a session can use: the names of its extensions
// that are not quarantined and provide a "compaction" plug-in, ascending,
// and the first of them (in the daemon's order) that is in effect with a
// choice of the session's own; empty when none is.
struct CompactionStrategyList {
  std::vector<std::string> Names;
  std::string Current;
};
Result<CompactionStrategyList> CompactionStrategies(const Context& ctx, Connection* conn,
                                                    std::string_view sessionID);

// Chooses strategy (none: automatic) for the session: every listed strategy
// false but the chosen one, or all null ("set session compaction strategy",
// never re-sent). A name outside the list is refused before anything is
// sent. Returns the strategies as they stand afterwards.
Result<CompactionStrategyList> PatchSessionCompactionStrategy(const Context& ctx, Connection* conn,
                                                              std::string_view sessionID,
                                                              std::optional<std::string> strategy,
                                                              std::string_view token);

// {"effort": effort} and {"context_window": tokens or null} against the
// configuration's ETag, with the token when it is not empty.
Result<SessionConfiguration> PatchSessionEffort(const Context& ctx, Connection* conn,
                                                std::string_view sessionID, std::string_view effort,
                                                std::string_view token);
Result<SessionConfiguration> PatchSessionContextWindow(const Context& ctx, Connection* conn,
                                                       std::string_view sessionID,
                                                       std::optional<int64_t> tokens,
                                                       std::string_view token);

}  // namespace veltra::daemon
