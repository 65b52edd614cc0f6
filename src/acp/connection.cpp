// The Backend over the daemon: each operation one or a few daemon calls.
#include <utility>

#include "acp/adapter.hpp"
#include "acp/backend.hpp"
#include "daemon/acp_sessions.hpp"
#include "daemon/chat.hpp"
#include "daemon/errors.hpp"
#include "daemon/settings.hpp"

namespace veltra::acp {

namespace {

inline constexpr int64_t kACPAttachmentLevel = 3;

Error notServed(std::string_view operation) {
  return Errorf("the editor adapter's {} is not served by this build", operation);
}

}  // namespace

Result<std::unique_ptr<Backend>> ConnectACP(const Context& ctx, const app::Service& service,
                                            std::string_view token) {
  if (!service.Connect) return New("not connected to Veltra");
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<daemon::Connection> conn, service.Connect(ctx));
  VELTRA_ASSIGN_OR_RETURN(daemon::ServerInfo info, daemon::ProbeServer(ctx, conn.get()));
  auto level = info.Capabilities.find("acp_attachment");
  if (level == info.Capabilities.end() || level->second < kACPAttachmentLevel) {
    return MakeError<daemon::APIError>(
        0, "daemon_incompatible",
        "The running daemon does not support this version of ACP. Update Veltra, then run veltra "
        "daemon --stop when your sessions are idle. Reconnect your editor to Veltra.");
  }
  return std::unique_ptr<Backend>(
      std::make_unique<ACPConnection>(std::move(conn), std::string(token)));
}

Connector AppConnector(const app::Service* service) {
  return [service](const Context& ctx, std::string_view token) {
    return ConnectACP(ctx, *service, token);
  };
}

Result<protocol::InputCancellation> ACPConnection::Cancel(const Context& ctx,
                                                          std::string_view sessionID,
                                                          std::string_view inputID) {
  return daemon::NewChatClient(conn_, sessionID)->CancelInput(ctx, inputID, token_);
}

Result<ACPSettings> ACPConnection::Catalog(const Context&) { return notServed("model catalog"); }

Result<daemon::CompactionResult> ACPConnection::Compact(const Context& ctx,
                                                        std::string_view sessionID) {
  return daemon::CompactSessionWithToken(ctx, conn_.get(), sessionID, "", token_);
}

Error ACPConnection::Delete(const Context&, std::string_view) {
  return notServed("session deletion");
}

Result<HistoryPage> ACPConnection::History(const Context&, std::string_view,
                                           const daemon::ACPHistoryCursor&, int64_t) {
  return notServed("history replay");
}

Result<protocol::SessionPage> ACPConnection::List(const Context& ctx,
                                                  std::optional<std::string> workspace,
                                                  std::optional<std::string> next) {
  return daemon::ListACPSessions(ctx, conn_.get(), std::move(workspace), std::move(next));
}

Result<protocol::ACPAttachment> ACPConnection::New(
    const Context& ctx, std::string_view workspace,
    const std::vector<protocol::ACPMCPServer>& servers) {
  VELTRA_ASSIGN_OR_RETURN(daemon::Settings settings, daemon::GetSettings(ctx, conn_.get()));
  const config::Profiles& profiles = settings.Profiles;
  if (profiles.Active.empty() || !profiles.Providers.contains(profiles.Active)) {
    return MakeError<daemon::APIError>(0, "provider_missing",
                                       "Run `veltra login` in a terminal, then try again.");
  }
  VELTRA_ASSIGN_OR_RETURN(std::string id, daemon::CreateACPSession(ctx, conn_.get(), token_, "acp",
                                                                   servers, workspace));
  return daemon::AttachACP(ctx, conn_.get(), id, token_, servers, workspace);
}

std::shared_ptr<daemon::ChatClient> ACPConnection::Observer(std::string_view sessionID,
                                                            const protocol::Cursor& cursor) {
  std::shared_ptr<daemon::ChatClient> client = daemon::NewChatClient(conn_, sessionID);
  client->SeedCursor(cursor.Generation, cursor.Sequence);
  return client;
}

Result<std::shared_ptr<const daemon::OperationHandle>> ACPConnection::Prepare(
    std::string_view sessionID, const std::vector<std::string>& blocks,
    std::string_view keySuffix) {
  return daemon::NewACPInput(sessionID, token_, blocks, keySuffix);
}

Result<ACPSettings> ACPConnection::Refresh(const Context&, std::string_view, const ACPSettings&) {
  return notServed("session settings");
}

Error ACPConnection::Release(const Context& ctx, std::string_view sessionID) {
  return daemon::ReleaseACP(ctx, conn_.get(), sessionID, token_);
}

Error ACPConnection::Renew(const Context& ctx, std::string_view sessionID) {
  return daemon::RenewACP(ctx, conn_.get(), sessionID, token_);
}

Result<protocol::ACPAttachment> ACPConnection::Resume(
    const Context& ctx, std::string_view sessionID, std::string_view workspace,
    const std::vector<protocol::ACPMCPServer>& servers) {
  return daemon::AttachACP(ctx, conn_.get(), sessionID, token_, servers, workspace);
}

Error ACPConnection::SetCompactionStrategy(const Context&, std::string_view,
                                           std::optional<std::string>) {
  return notServed("compaction strategy");
}

Error ACPConnection::SetContextWindow(const Context&, std::string_view, std::optional<int64_t>) {
  return notServed("context window");
}

Error ACPConnection::SetEffort(const Context&, std::string_view, std::string_view) {
  return notServed("reasoning effort");
}

Error ACPConnection::SetModel(const Context&, std::string_view, std::string_view) {
  return notServed("model choice");
}

Result<ACPSettings> ACPConnection::Settings(const Context&, std::string_view) {
  return notServed("session settings");
}

Error ACPConnection::Submit(const Context& ctx,
                            const std::shared_ptr<const daemon::OperationHandle>& handle) {
  return daemon::SubmitOperation(ctx, conn_.get(), handle).error();
}

}  // namespace veltra::acp
