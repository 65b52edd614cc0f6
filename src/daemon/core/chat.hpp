// The per-session client that front-ends hold while they work with one daemon
// session: preparing turns and commands as idempotent inputs, submitting
// them (image uploads first, then the input, settled through its receipt when
// the outcome is unknown), cancelling and interrupting, and reading the
// session and its status.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/catalog.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/operation_handle.hpp"
#include "daemon/core/page_values.hpp"
#include "daemon/core/receipts.hpp"
#include "daemon/core/run_status.hpp"
#include "daemon/core/session.hpp"
#include "daemon/core/submissions.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/function_ref.hpp"
#include "platform/json/fields.hpp"
#include "protocol/records_creation.hpp"
#include "protocol/records_input.hpp"

namespace veltra::daemon {

// Where a chat client's session event stream resumes (the cursor of the last
// batch delivered completely) and the tool-progress calls active there; kept
// on the client between the stream's connections, and never taken by the
// submission methods.
struct ChatStreamState {
  std::mutex Mu;
  std::optional<std::set<std::string>> ProgressCallIDs;
  int64_t AfterSeq = -1;
  std::string AfterGeneration;
};

// The outcome of a submission.
struct SendResult {
  std::string OperationID;  // the input's identifier as its receipt names it
  bool OK = false;          // true for every submission that returns without error
  bool Queued = false;      // the input waits behind other work
  int64_t AcceptanceOrder = 0;
};
// The form the command line prints after sending.
template <typename R = SendResult>
constexpr auto JsonFields(const SendResult*) {
  using namespace json;
  return Fields("daemon.SendResult", Field(&R::OperationID, "operationId", Required),
                Field(&R::OK, "ok", Required), Field(&R::Queued, "queued", Required),
                Field(&R::AcceptanceOrder, "AcceptanceOrder", Required));
}

// What an interruption did.
struct Interrupted {
  bool Requested = false;  // the daemon will interrupt the run
  std::vector<std::string> CancelledInputIDs;
};

// What the session status read returns: the glances beside the session and
// what it is doing.
struct StatusSnapshot {
  std::vector<PageGlance> Glances;  // sorted by title
  AgentStatus Status;               // InputOrder is 0
};

// Submits a prepared input: its uploads in order (the input is not sent when
// one fails), then the input, accepting 202, read back through its receipt
// when the outcome is unknown and sent once more when the receipt cannot
// tell. A rejected input ends with the APIError of its problem.
Result<SendResult> SubmitOperation(const Context& ctx, Connection* conn,
                                   const std::shared_ptr<const OperationHandle>& handle);

class ChatClient {
 public:
  // Use NewChatClient.
  ChatClient(std::shared_ptr<Connection> conn, std::string sessionID, std::string clientID);
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  // The session, white space trimmed.
  const std::string& SessionID() const { return agentID; }
  // "cli-" and 32 lower-case hexadecimal digits, sent as "client_id" with
  // every input this client submits.
  const std::string& ClientID() const { return clientID; }
  Connection* Conn() const { return conn.get(); }

  // A message turn (or, with continueTurn, a "continue" input without text
  // or images) under a new input identifier. Nothing is sent.
  Result<std::shared_ptr<const OperationHandle>> PrepareTurn(
      std::string_view text, const std::vector<ImageAttachment>& images,
      const std::vector<std::string>& pastes, bool continueTurn) const;
  // A command input whose arguments are written as one JSON object, members
  // in ascending order of their names. Nothing is sent.
  Result<std::shared_ptr<const OperationHandle>> PrepareCommand(
      std::string_view commandID, const std::map<std::string, json::RawValue>& arguments) const;

  // SubmitOperation on this client's connection.
  Result<SendResult> SubmitOperation(const Context& ctx,
                                     const std::shared_ptr<const OperationHandle>& handle) const;
  // The receipt of a handle submitted earlier whose outcome stayed unknown.
  Result<InputReceipt> ResolveOperation(const Context& ctx, const OperationHandle& handle) const;
  // Prepares a turn (no pastes, not continue) and submits it.
  Result<SendResult> Send(const Context& ctx, std::string_view text,
                          const std::vector<ImageAttachment>& images) const;

  // Cancels a queued input of this client: "cancelled_queued" when it was
  // cancelled, else the daemon's result ("not_pending", "shared_running",
  // "interrupt_requested").
  Result<std::string> CancelSubmission(const Context& ctx, std::string_view inputID) const;
  // POST .../inputs/{inputID}/cancel ("cancel input"), with the attachment
  // token only when it is not empty; sent once.
  Result<protocol::InputCancellation> CancelInput(const Context& ctx, std::string_view inputID,
                                                  std::string_view attachmentToken) const;
  // Asks the daemon to interrupt the run that status shows, through the
  // inputs up to its input order ("interrupt session"; sent once).
  Result<Interrupted> InterruptObserved(const Context& ctx, const AgentStatus& status) const;

  // The session record (GetSession of session.hpp for this session).
  Result<Session> GetSession(const Context& ctx) const;
  // The session's status read from its record, with the session's input order.
  Result<AgentStatus> GetStatus(const Context& ctx) const;
  // GET /sessions/{id}/status ("read session status"): the glances and the
  // status without the rest of the session.
  Result<StatusSnapshot> GetSessionStatus(const Context& ctx) const;

  // Session resources (session_reads.cpp).

  // The session record, exactly as GetSession reads it.
  Result<Session> SessionInfo(const Context& ctx) const;
  // The session's slash commands, exactly as ListSessionCommands reads them.
  Result<std::vector<SessionCommand>> SessionCommands(const Context& ctx) const;
  // The items of the session's ACP plan ("read ACP plan"), in the order
  // received: at most 100.
  Result<std::vector<protocol::ACPPlanItemsItem>> ACPPlan(const Context& ctx) const;

  // The event stream's resume state on this client (the stream package's
  // functions over the client use it).
  ChatStreamState& StreamState() const { return stream; }

 private:
  const std::shared_ptr<Connection> conn;
  const std::string agentID;
  const std::string clientID;

  mutable ChatStreamState stream;
};

// A client for the session (its identifier trimmed) on conn, with a new
// random client identifier. A missing connection is a programming error that
// stops the program.
std::shared_ptr<ChatClient> NewChatClient(std::shared_ptr<Connection> conn,
                                          std::string_view sessionID);

}  // namespace veltra::daemon
