/*
 * Creates, attaches to, renews, releases and lists ACP sessions over a daemon connection, and
 * prepares prompt input for them. Each function wraps a request builder in an operation; the
 * builder captures owned copies of its arguments, since an operation kept in a handle can outlive
 * them. Writes go through executeMutation with the statuses that count as success, the listing
 * through executeRead. NewACPInput sends nothing itself and returns a handle for its caller to
 * submit.
 */
#include "daemon/acp_sessions.hpp"

#include <array>
#include <utility>

#include "daemon/detail/connection.hpp"
#include "daemon/detail/decode.hpp"
#include "daemon/detail/operation.hpp"
#include "daemon/detail/submissions.hpp"
#include "daemon/errors.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kJSON = "application/json";

}  // namespace

Result<std::string> CreateACPSession(const Context& ctx, Connection* conn, std::string_view token,
                                     std::string_view kind,
                                     const std::vector<protocol::ACPMCPServer>& servers,
                                     std::string_view workspace) {
  // The id is chosen here, not by the daemon, so it is known before anything is sent and can be
  // returned without reading the reply. It serves as both the handle's id and its session.
  VELTRA_ASSIGN_OR_RETURN(std::string id, operationID());
  protocol::ACPSessionRequest request{std::string(kind), servers, std::string(workspace)};
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));

  operation op = endpointOperation(
      "create ACP session", retryReceipt, protocol::kCreateSession,
      [id, token = std::string(token)](std::string_view base, std::string encoded) {
        protocol::CreateSessionParams params;
        // With "*" in If-None-Match, HTTP applies a PUT only where nothing exists yet, so an
        // existing session is not overwritten.
        params.IfNoneMatch = "*";
        params.VeltraAttachmentToken = token;
        return protocol::NewCreateSessionRequestWithBody(base, id, &params, kJSON,
                                                         std::move(encoded));
      });
  op.Body = operationBody::Raw(std::move(body));
  op.Timeout = kDefaultOperationTimeout;
  // op is moved into the handle, so the calls below use handle->op; both attempts thus share one
  // id and one encoded body.
  std::shared_ptr<const OperationHandle> handle =
      newHandle(id, std::string(HandleKindCreation), id, std::move(op));

  // 201 means created; 200 is accepted too, so that a repeat that meets the session already there
  // counts as success.
  static constexpr std::array<int, 2> kAccepted{200, 201};
  auto ignore = [](std::string_view, int) -> Error { return {}; };
  Error err = executeMutation(ctx, conn, kAccepted, ignore, *handle->op);
  // Only an uncertain outcome earns the second attempt; other errors are returned at once. Should
  // the second fail as well, its error replaces the first and the caller gets no id.
  if (err && As<UncertainOutcomeError>(err) != nullptr) {
    // The same PUT names the same session: a second attempt either creates
    // it or finds it created.
    err = executeMutation(ctx, conn, kAccepted, ignore, *handle->op);
  }
  if (err) return err;
  return id;
}

Result<protocol::ACPAttachment> AttachACP(const Context& ctx, Connection* conn,
                                          std::string_view sessionID, std::string_view token,
                                          const std::vector<protocol::ACPMCPServer>& servers,
                                          std::string_view workspace) {
  protocol::ACPAttachRequest request{servers, std::string(workspace)};
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));
  // Run once and marked retryNone: unlike in CreateACPSession, an uncertain outcome goes straight
  // back to the caller, who has to decide whether to attach again.
  operation op = endpointOperation("attach ACP", retryNone, protocol::kAttachACPSession,
                                   [session = std::string(sessionID), token = std::string(token)](
                                       std::string_view base, std::string encoded) {
                                     protocol::AttachACPSessionParams params;
                                     params.VeltraAttachmentToken = token;
                                     return protocol::NewAttachACPSessionRequestWithBody(
                                         base, session, &params, kJSON, std::move(encoded));
                                   });
  op.Body = operationBody::Raw(std::move(body));
  static constexpr std::array<int, 1> kAccepted{200};
  protocol::ACPAttachment out;
  Error err = executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view reply, int) -> Error { return decodeRequired(reply, out); }, op);
  if (err) return err;
  return out;
}

Error RenewACP(const Context& ctx, Connection* conn, std::string_view sessionID,
               std::string_view token) {
  operation op = endpointOperation("renew ACP", retryNone, protocol::kRenewACPSession,
                                   [session = std::string(sessionID), token = std::string(token)](
                                       std::string_view base, std::string encoded) {
                                     protocol::RenewACPSessionParams params;
                                     params.VeltraAttachmentToken = token;
                                     return protocol::NewRenewACPSessionRequestWithBody(
                                         base, session, &params, kJSON, std::move(encoded));
                                   });
  // The request carries no fields but is declared as JSON, and an empty string is not a JSON
  // document, so an empty object is sent.
  op.Body = operationBody::Raw("{}");
  static constexpr std::array<int, 1> kAccepted{204};
  return executeMutation(
      ctx, conn, kAccepted, [](std::string_view, int) -> Error { return {}; }, op);
}

Error ReleaseACP(const Context& ctx, Connection* conn, std::string_view sessionID,
                 std::string_view token) {
  operation op =
      endpointOperation("release ACP", retryNone, protocol::kReleaseACPSession,
                        [session = std::string(sessionID), token = std::string(token)](
                            std::string_view base, std::string) {
                          protocol::ReleaseACPSessionParams params;
                          params.VeltraAttachmentToken = token;
                          return protocol::NewReleaseACPSessionRequest(base, session, &params);
                        });
  static constexpr std::array<int, 1> kAccepted{204};
  // Must succeed first: on failure the function leaves here and the compaction entry stays, so a
  // release that is tried again still has it.
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted, [](std::string_view, int) -> Error { return {}; }, op));
  // The key pairs session with token, so entries kept for other tokens on the same session remain.
  conn->Compactions().Delete({std::string(sessionID), std::string(token)});
  return {};
}

Result<std::shared_ptr<const OperationHandle>> NewACPInput(std::string_view sessionID,
                                                           std::string_view token,
                                                           const std::vector<std::string>& blocks,
                                                           std::string_view keySuffix) {
  VELTRA_ASSIGN_OR_RETURN(std::string fresh, operationID());
  // Without a suffix the fresh id is used whole; with one, its first 14 characters are followed by
  // the suffix, so a suffix of 22 characters gives 36. The suffix is not checked here: its length
  // and content are up to the caller.
  std::string id = keySuffix.empty() ? fresh : fresh.substr(0, 14) + std::string(keySuffix);
  protocol::ACPPromptInputRequest request;
  request.Blocks.reserve(blocks.size());
  // Blocks are expected to be JSON text already and go in raw; encoding them as strings would
  // quote and escape them.
  for (const std::string& b : blocks) request.Blocks.push_back(json::RawValue{b});
  request.Kind = std::string(HandleKindACPPrompt);
  // Encoded once and stored, so the handle holds the same bytes under the same id however often it
  // is submitted.
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));
  operation op =
      endpointOperation("admit ACP input", retryReceipt, protocol::kPutInput,
                        [session = std::string(sessionID), id, token = std::string(token)](
                            std::string_view base, std::string encoded) {
                          protocol::PutInputParams params;
                          params.VeltraAttachmentToken = token;
                          return protocol::NewPutInputRequestWithBody(base, session, id, &params,
                                                                      kJSON, std::move(encoded));
                        });
  op.Body = operationBody::Raw(std::move(body));
  op.Timeout = kDefaultOperationTimeout;
  // newHandle returns a pointer to const; the cast lets the token be added before the handle
  // reaches the caller, who gets it const again.
  auto handle = std::const_pointer_cast<OperationHandle>(
      newHandle(id, std::string(HandleKindACPPrompt), std::string(sessionID), std::move(op)));
  handle->attachmentToken = std::string(token);
  return std::shared_ptr<const OperationHandle>(std::move(handle));
}

Result<protocol::SessionPage> ListACPSessions(const Context& ctx, Connection* conn,
                                              std::optional<std::string> workspace,
                                              std::optional<std::string> next) {
  protocol::ListSessionsParams params;
  params.Acp = true;
  // A call reads one page of up to 50 sessions; going through a longer list takes repeated calls
  // with next set.
  params.Limit = 50;
  params.Workspace = std::move(workspace);
  params.Next = std::move(next);
  // Listing changes nothing, hence retryIdempotent where the writes use retryNone or retryReceipt.
  operation op = endpointOperation("list ACP sessions", retryIdempotent, protocol::kListSessions,
                                   [params](std::string_view base, std::string) {
                                     return protocol::NewListSessionsRequest(base, &params);
                                   });
  protocol::SessionPage page;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&](std::string_view body) -> Error { return decodeRequired(body, page); }, op));
  return page;
}

}  // namespace veltra::daemon
