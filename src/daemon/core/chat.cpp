/*
 * Turns prepared handles into daemon requests for one session, and the replies into small result
 * values. The prepare methods build a handle under this client's identifier; submission sends it
 * and accepts a reply that names the same input, while a receipt lookup leads to the same kind of
 * result. Cancelling and interrupting run as mutations under retryNone, the status read under
 * retryIdempotent. Replies decoded here are checked before they are returned, so an unexpected
 * word or identifier becomes an error and not a result.
 */
#include "daemon/core/chat.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "daemon/core/detail/chat.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/rpc/receipts.hpp"
#include "daemon/core/rpc/run_status.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "platform/json/codec.hpp"
#include "platform/strings.hpp"
#include "platform/sys/crypto.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_actions.hpp"

namespace veltra::daemon {

// ---- submissions ----------------------------------------------------------------------------

Result<SendResult> submissionResult(const InputReceipt& receipt) {
  // A rejected receipt leaves as an error before out is filled, which is why OK can be set below
  // without a further test.
  if (Error rejected = receipt.Rejection()) return rejected;
  SendResult out;
  out.OperationID = receipt.ID;
  out.OK = true;
  out.Queued = receipt.Pending();
  out.AcceptanceOrder = receipt.InputOrder();
  return out;
}

Result<SendResult> decodeSubmission(std::string_view body) {
  InputReceipt receipt;
  // Decoding through this reference writes into receipt itself, so submissionResult reads the
  // decoded input without a copy.
  protocol::Input& in = receipt;
  VELTRA_RETURN_IF_ERROR(decodeRequired(body, in));
  // Validation comes before submissionResult, so a malformed receipt is taken neither for an
  // accepted input nor for a rejected one.
  VELTRA_RETURN_IF_ERROR(validInput(in));
  return submissionResult(receipt);
}

Result<SendResult> SubmitOperation(const Context& ctx, Connection* conn,
                                   const std::shared_ptr<const OperationHandle>& handle) {
  // The session comes from the handle, here and in the receipt lookup below, so both address the
  // session the input was prepared for.
  VELTRA_RETURN_IF_ERROR(putUploads(ctx, conn, handle->sessionID, handle->uploads));
  static constexpr std::array<int, 1> kAccepted = {202};
  return executeReceipt<SendResult>(
      ctx, conn, handle, kAccepted,
      [&](std::string_view body, int) -> Result<SendResult> {
        Result<SendResult> result = decodeSubmission(body);
        // A well-formed receipt can still belong to another input: if the handle holds "a" and the
        // reply names "b", the result is an error on operationId. An error from decodeSubmission
        // passes through unchanged.
        if (result.ok() && result->OperationID != handle->id) {
          return newResponseFieldError("operationId");
        }
        return result;
      },
      [&](const Context& c) -> receiptResolution<SendResult> {
        Result<InputReceipt> receipt = GetInput(c, conn, handle->sessionID, handle->id);
        // The first member tells whether the lookup gave an answer. A failed lookup gives none; a
        // receipt that was read is an answer even when submissionResult turns it into a rejection
        // error.
        if (!receipt.ok()) return {false, receipt.error()};
        return {true, submissionResult(*receipt)};
      });
}

// ---- the client -------------------------------------------------------------------------------

namespace {

std::string newClientID() {
  Result<std::string> bytes = sys::RandomBytes(16);
  if (!bytes.ok()) {
    // As with identifiers: without a random source there is no safe value.
    std::fprintf(stderr, "daemon.NewChatClient: %s\n", bytes.error().Message().c_str());
    std::abort();
  }
  return "cli-" + sys::HexEncode(*bytes);
}

}  // namespace

// Stores the values as given; NewChatClient is where the identifier is trimmed and a null
// connection stops the program.
ChatClient::ChatClient(std::shared_ptr<Connection> conn_, std::string sessionID,
                       std::string clientID_)
    : conn(std::move(conn_)), agentID(std::move(sessionID)), clientID(std::move(clientID_)) {}

std::shared_ptr<ChatClient> NewChatClient(std::shared_ptr<Connection> conn,
                                          std::string_view sessionID) {
  // Checked once here because the client's methods hand on conn.get() without a test of their own.
  if (!conn) {
    std::fputs("daemon.NewChatClient: nil connection\n", stderr);
    std::abort();
  }
  return std::make_shared<ChatClient>(std::move(conn), std::string(TrimSpace(sessionID)),
                                      newClientID());
}

Result<std::shared_ptr<const OperationHandle>> ChatClient::PrepareTurn(
    std::string_view text, const std::vector<ImageAttachment>& images,
    const std::vector<std::string>& pastes, bool continueTurn) const {
  InputSpec spec;
  spec.ClientID = clientID;
  // For a continue input, text, images and pastes are left out of the spec without an error, even
  // when the caller passed some.
  if (continueTurn) {
    spec.Kind = std::string(HandleKindContinue);
  } else {
    spec.Kind = "user";
    spec.Text = std::string(text);
    spec.Images = images;
    spec.Pastes = pastes;
  }
  return NewSubmission(agentID, spec);
}

Result<std::shared_ptr<const OperationHandle>> ChatClient::PrepareCommand(
    std::string_view commandID, const std::map<std::string, json::RawValue>& arguments) const {
  // Encoding comes first, so arguments that cannot be written end the call before a handle is
  // made.
  VELTRA_ASSIGN_OR_RETURN(std::string encoded, json::Encode(arguments));
  InputSpec spec;
  spec.Kind = std::string(HandleKindCommand);
  spec.TargetID = std::string(commandID);
  spec.Arguments = json::RawValue{std::move(encoded)};
  spec.ClientID = clientID;
  return NewSubmission(agentID, spec);
}

Result<SendResult> ChatClient::SubmitOperation(
    const Context& ctx, const std::shared_ptr<const OperationHandle>& handle) const {
  // The qualifier picks the namespace function; a plain SubmitOperation would find this class's
  // own member instead.
  return daemon::SubmitOperation(ctx, conn.get(), handle);
}

Result<InputReceipt> ChatClient::ResolveOperation(const Context& ctx,
                                                  const OperationHandle& handle) const {
  // Asks in the handle's session and not in agentID, so the lookup follows the handle even if
  // another client prepared it.
  return GetInput(ctx, conn.get(), handle.sessionID, handle.id);
}

Result<SendResult> ChatClient::Send(const Context& ctx, std::string_view text,
                                    const std::vector<ImageAttachment>& images) const {
  // The handle lives only inside this call. A caller that may need ResolveOperation after an
  // unknown outcome prepares and submits in two steps, keeping the handle.
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<const OperationHandle> handle,
                          PrepareTurn(text, images, {}, false));
  return SubmitOperation(ctx, handle);
}

// ---- cancellation and interruption -------------------------------------------------------------

Result<std::string> ChatClient::CancelSubmission(const Context& ctx,
                                                 std::string_view inputID) const {
  VELTRA_ASSIGN_OR_RETURN(protocol::InputCancellation done, CancelInput(ctx, inputID, ""));
  // CancelInput has already limited Result to four words, so one is renamed here and the other
  // three pass through.
  if (done.Result == "cancelled") return std::string("cancelled_queued");
  return std::move(done.Result);
}

Result<protocol::InputCancellation> ChatClient::CancelInput(
    const Context& ctx, std::string_view inputID, std::string_view attachmentToken) const {
  operation op = endpointOperation(
      "cancel input", retryNone, protocol::kCancelInput,
      [session = agentID, input = std::string(inputID), token = std::string(attachmentToken)](
          std::string_view base, std::string body) {
        protocol::CancelInputParams params;
        if (!token.empty()) params.VeltraAttachmentToken = token;
        return protocol::NewCancelInputRequestWithBody(base, session, input, &params,
                                                       "application/json", std::move(body));
      });
  op.Body = operationBody::Raw("{}");
  static constexpr std::array<int, 1> kOK = {200};
  protocol::InputCancellation done;
  Error err = executeMutation(
      ctx, conn.get(), kOK,
      [&](std::string_view body, int) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, done));
        // The reply must describe the input that was asked about; otherwise another input's
        // cancellation would be reported as this one's.
        if (done.Input.ID != inputID) return newResponseFieldError("input identity");
        if (done.Result != "cancelled" && done.Result != "not_pending" &&
            done.Result != "shared_running" && done.Result != "interrupt_requested") {
          return newResponseFieldError("cancellation result");
        }
        return validInput(done.Input);
      },
      op);
  // done may already be filled when a check fails, so the error has to be returned before it.
  if (err) return err;
  return done;
}

// Works from a run and an input order captured earlier and reads no fresh status, so the request
// names what the caller saw and not what is running by now.
Result<Interrupted> interruptCaptured(const Context& ctx, Connection* conn,
                                      std::string_view sessionID,
                                      const std::optional<std::string>& runID, int64_t inputOrder) {
  operation op;
  op.Name = "interrupt session";
  op.Endpoint = &protocol::kInterruptSession;
  op.BuildRequest = [session = std::string(sessionID)](std::string_view base, std::string body) {
    return protocol::NewInterruptSessionRequestWithBody(base, session, "application/json",
                                                        std::move(body));
  };
  protocol::InterruptRequest request;
  request.RunID = runID;
  request.ThroughInputOrder = inputOrder;
  op.Body = operationBody::JSON(std::move(request));
  op.Policy = retryNone;
  static constexpr std::array<int, 1> kOK = {200};
  Interrupted out;
  Error err = executeMutation(
      ctx, conn, kOK,
      [&](std::string_view body, int) -> Error {
        protocol::Interruption reply;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, reply));
        // out is written only after the state is recognised, so an unknown word cannot pass for
        // "not requested".
        if (reply.State != "requested" && reply.State != "already_ended") {
          return newResponseFieldError("interruption state");
        }
        // "already_ended" is a success with Requested false, and its cancelled inputs are still
        // handed over.
        out.Requested = reply.State == "requested";
        out.CancelledInputIDs = std::move(reply.CancelledInputIDs);
        return {};
      },
      op);
  if (err) return err;
  return out;
}

// ---- reads
// ----------------------------------------------------------------------------------------

Result<Session> ChatClient::GetSession(const Context& ctx) const {
  return daemon::GetSession(ctx, conn.get(), agentID);
}

Result<AgentStatus> ChatClient::GetStatus(const Context& ctx) const {
  VELTRA_ASSIGN_OR_RETURN(Session session, GetSession(ctx));
  AgentStatus status = session.Status;
  // The order is taken from the session's wire record. InterruptObserved sends it on as the upper
  // bound, so a status meant for interrupting has to carry it.
  status.InputOrder = session.Wire().InputOrder;
  return status;
}

Result<StatusSnapshot> ChatClient::GetSessionStatus(const Context& ctx) const {
  operation op =
      endpointOperation("read session status", retryIdempotent, protocol::kGetSessionStatus,
                        [session = agentID](std::string_view base, std::string) {
                          return protocol::NewGetSessionStatusRequest(base, session);
                        });
  StatusSnapshot out;
  Error err = executeRead(
      ctx, conn.get(),
      [&](std::string_view body) -> Error {
        protocol::SessionStatusRead read;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, read));
        // Guards against showing another session's status as this one's.
        if (read.ID != agentID) return newResponseFieldError("session ID");
        // The phase is checked before statusValue converts it, so a phase this build does not know
        // ends the read with an error.
        if (!KnownWirePhase(read.Status.Phase)) return newResponseFieldError("status.phase");
        out.Glances = glancesValue(read.Glances);
        out.Status = statusValue(read.Status, read.Kernel);
        return {};
      },
      op);
  if (err) return err;
  return out;
}

Result<Interrupted> ChatClient::InterruptObserved(const Context& ctx,
                                                  const AgentStatus& status) const {
  // Pass a status from GetStatus: the one in a StatusSnapshot has InputOrder 0, which would be
  // sent as the bound.
  return interruptCaptured(ctx, conn.get(), agentID, status.RunID, status.InputOrder);
}

}  // namespace veltra::daemon
