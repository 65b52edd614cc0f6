// The adapter's only view of the daemon: every operation the editor adapter
// needs, and its implementation over a daemon connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/service.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/sessions/compaction.hpp"
#include "daemon/sessions/models.hpp"
#include "daemon/stream/acp.hpp"
#include "daemon/stream/stream_event.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_common.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_input.hpp"
#include "protocol/records_session.hpp"

namespace veltra::daemon {
// The forward declaration is enough for the shared_ptr that Observer() returns; code that calls
// into the client needs the full definition.
class ChatClient;
}

namespace veltra::acp {

using ACPSettings = app::ACPSettings;

// One page of history events and where the next page starts.
struct HistoryPage {
  std::vector<daemon::StreamEvent> Events;
  // To read on, pass this as the cursor of the next History() call; the position is carried by the
  // caller, not by the Backend interface.
  daemon::ACPHistoryCursor Next;
};

// Calls may overlap: the adapter opens one backend under a lock but hands out the bare pointer and
// lets the lock go before it is used, so an implementation has to allow concurrent operations.
// Text mostly arrives as string_view, so whatever must outlive the call has to be copied.
class Backend {
 public:
  // The adapter owns its backend through a unique_ptr to this base, so the destructor must be
  // virtual for the implementation's own members to be destroyed.
  virtual ~Backend() = default;
  virtual Result<protocol::InputCancellation> Cancel(const Context& ctx, std::string_view sessionID,
                                                     std::string_view inputID) = 0;
  virtual Result<ACPSettings> Catalog(const Context& ctx) = 0;
  virtual Result<daemon::CompactionResult> Compact(const Context& ctx,
                                                   std::string_view sessionID) = 0;
  virtual Error Delete(const Context& ctx, std::string_view sessionID) = 0;
  virtual Result<HistoryPage> History(const Context& ctx, std::string_view sessionID,
                                      const daemon::ACPHistoryCursor& cursor, int64_t cutoff) = 0;
  // Both arguments are optional, so leaving one out stays distinct from passing an empty string.
  // They come by value, and an implementation may move from them.
  virtual Result<protocol::SessionPage> List(const Context& ctx,
                                             std::optional<std::string> workspace,
                                             std::optional<std::string> next) = 0;
  // Takes no session ID, unlike Resume(). Both return the same attachment type, so the steps after
  // attaching can be shared between a new and a resumed session.
  virtual Result<protocol::ACPAttachment> New(
      const Context& ctx, std::string_view workspace,
      const std::vector<protocol::ACPMCPServer>& servers) = 0;
  // Takes no Context and returns a bare shared_ptr instead of a Result, so the signature offers
  // neither cancellation nor an Error that explains a failure.
  virtual std::shared_ptr<daemon::ChatClient> Observer(std::string_view sessionID,
                                                       const protocol::Cursor& cursor) = 0;
  // Makes the handle that Submit() takes, so a failure here is known before anything is submitted.
  // It takes no Context; Submit() does. The handle is shared and const, so a caller can keep it
  // and pass the same one again instead of preparing a second.
  virtual Result<std::shared_ptr<const daemon::OperationHandle>> Prepare(
      std::string_view sessionID, const std::vector<std::string>& blocks,
      std::string_view keySuffix) = 0;
  // catalog has the type that Catalog() returns and comes by const reference; the refreshed
  // settings are a separate result, so one catalog can serve several sessions.
  virtual Result<ACPSettings> Refresh(const Context& ctx, std::string_view sessionID,
                                      const ACPSettings& catalog) = 0;
  virtual Error Release(const Context& ctx, std::string_view sessionID) = 0;
  virtual Error Renew(const Context& ctx, std::string_view sessionID) = 0;
  virtual Result<protocol::ACPAttachment> Resume(
      const Context& ctx, std::string_view sessionID, std::string_view workspace,
      const std::vector<protocol::ACPMCPServer>& servers) = 0;
  // No value is distinct from an empty strategy. The same holds for tokens in SetContextWindow(),
  // where no value is not the same as 0.
  virtual Error SetCompactionStrategy(const Context& ctx, std::string_view sessionID,
                                      std::optional<std::string> strategy) = 0;
  virtual Error SetContextWindow(const Context& ctx, std::string_view sessionID,
                                 std::optional<int64_t> tokens) = 0;
  virtual Error SetEffort(const Context& ctx, std::string_view sessionID,
                          std::string_view effort) = 0;
  virtual Error SetModel(const Context& ctx, std::string_view sessionID,
                         std::string_view modelKey) = 0;
  virtual Result<ACPSettings> Settings(const Context& ctx, std::string_view sessionID) = 0;
  virtual Error Submit(const Context& ctx,
                       const std::shared_ptr<const daemon::OperationHandle>& handle) = 0;
};

// The Backend over one attached daemon connection, sending the adapter's
// attachment token with every write that belongs to an attachment. It holds
// no other state, so its operations may run concurrently.
class ACPConnection final : public Backend {
 public:
  // Keeps a share of the connection and its own copy of the token, so the text the token was made
  // from need not outlive this call.
  ACPConnection(std::shared_ptr<daemon::Connection> conn, std::string token)
      : conn_(std::move(conn)), token_(std::move(token)) {}

  Result<protocol::InputCancellation> Cancel(const Context& ctx, std::string_view sessionID,
                                             std::string_view inputID) override;
  Result<ACPSettings> Catalog(const Context& ctx) override;
  Result<daemon::CompactionResult> Compact(const Context& ctx, std::string_view sessionID) override;
  Error Delete(const Context& ctx, std::string_view sessionID) override;
  Result<HistoryPage> History(const Context& ctx, std::string_view sessionID,
                              const daemon::ACPHistoryCursor& cursor, int64_t cutoff) override;
  Result<protocol::SessionPage> List(const Context& ctx, std::optional<std::string> workspace,
                                     std::optional<std::string> next) override;
  Result<protocol::ACPAttachment> New(const Context& ctx, std::string_view workspace,
                                      const std::vector<protocol::ACPMCPServer>& servers) override;
  std::shared_ptr<daemon::ChatClient> Observer(std::string_view sessionID,
                                               const protocol::Cursor& cursor) override;
  Result<std::shared_ptr<const daemon::OperationHandle>> Prepare(
      std::string_view sessionID, const std::vector<std::string>& blocks,
      std::string_view keySuffix) override;
  Result<ACPSettings> Refresh(const Context& ctx, std::string_view sessionID,
                              const ACPSettings& catalog) override;
  Error Release(const Context& ctx, std::string_view sessionID) override;
  Error Renew(const Context& ctx, std::string_view sessionID) override;
  Result<protocol::ACPAttachment> Resume(
      const Context& ctx, std::string_view sessionID, std::string_view workspace,
      const std::vector<protocol::ACPMCPServer>& servers) override;
  Error SetCompactionStrategy(const Context& ctx, std::string_view sessionID,
                              std::optional<std::string> strategy) override;
  Error SetContextWindow(const Context& ctx, std::string_view sessionID,
                         std::optional<int64_t> tokens) override;
  Error SetEffort(const Context& ctx, std::string_view sessionID, std::string_view effort) override;
  Error SetModel(const Context& ctx, std::string_view sessionID,
                 std::string_view modelKey) override;
  Result<ACPSettings> Settings(const Context& ctx, std::string_view sessionID) override;
  Error Submit(const Context& ctx,
               const std::shared_ptr<const daemon::OperationHandle>& handle) override;

  // The pointer is borrowed: it stays good while this object or another holder of the shared_ptr
  // keeps the connection, and it is null if the constructor was given null. The return type is
  // qualified because inside this class the plain name Connection means this method.
  daemon::Connection* Connection() const { return conn_.get(); }

 private:
  // Set in the constructor and then used by operations that may overlap. There is no mutex here,
  // so assigning this or token_ later would race with them.
  std::shared_ptr<daemon::Connection> conn_;
  std::string token_;
};

// The context-window sizes offered for a model: the fixed ladder up to its
// limit (its context, its raised maximum, or its compaction threshold when
// lower); all of them when the limit is unknown.
std::vector<int64_t> WindowLadder(const daemon::Model& model);

// Finds or starts the local daemon through the application service and
// checks that it holds ACP attachments ("acp_attachment" at level 3 or
// more); else the APIError "daemon_incompatible".
Result<std::unique_ptr<Backend>> ConnectACP(const Context& ctx, const app::Service& service,
                                            std::string_view token);

}  // namespace veltra::acp
