/*
 * Turns the editor adapter's calls into operations and runs them over the connection. Each write
 * encodes its body first, then wraps a request builder that owns copies of the session id and
 * token, and hands both to executeMutation with the statuses it accepts; NewACPInput stops short
 * of sending and returns the handle. The session patches first read the configuration for its
 * ETag, so that they apply to the state they observed. The reads for listing, history and
 * compaction strategies carry no attachment token.
 */
#include "daemon/adapter/acp_sessions.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/connection.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/submissions.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/settings/extensions.hpp"
#include "daemon/stream/detail/acp.hpp"
#include "daemon/stream/detail/history.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

namespace {

// For the plain JSON bodies; the session patches name the merge-patch media type instead.
constexpr std::string_view kAcpSessionsJSON = "application/json";

}  // namespace

Result<std::string> CreateACPSession(const Context& ctx, Connection* conn, std::string_view token,
                                     std::string_view kind,
                                     const std::vector<protocol::ACPMCPServer>& servers,
                                     std::string_view workspace) {
  // The id is chosen here, before anything is sent. It names the session in the path, serves as
  // both operation id and session id of the handle, and is what the caller gets back, so a second
  // attempt cannot create a second session.
  VELTRA_ASSIGN_OR_RETURN(std::string id, operationID());
  protocol::ACPSessionRequest request{std::string(kind), servers, std::string(workspace)};
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));

  operation op = endpointOperation(
      "create ACP session", retryReceipt, protocol::kCreateSession,
      [id, token = std::string(token)](std::string_view base, std::string encoded) {
        protocol::CreateSessionParams params;
        // With "*" the PUT is conditional on no session existing under this id, so it cannot
        // replace one.
        params.IfNoneMatch = "*";
        params.VeltraAttachmentToken = token;
        return protocol::NewCreateSessionRequestWithBody(base, id, &params, kAcpSessionsJSON,
                                                         std::move(encoded));
      });
  op.Body = operationBody::Raw(std::move(body));
  op.Timeout = kDefaultOperationTimeout;
  std::shared_ptr<const OperationHandle> handle =
      newHandle(id, std::string(HandleKindCreation), id, std::move(op));

  static constexpr std::array<int, 2> kAccepted{200, 201};
  // The reply body has nothing the caller needs, because the id is already known.
  auto ignore = [](std::string_view, int) -> Error { return {}; };
  Error err = executeMutation(ctx, conn, kAccepted, ignore, *handle->op);
  // Only an uncertain outcome earns the second attempt. A definite refusal is returned at once,
  // and whatever the second attempt reports is final, even if it is uncertain again.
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
  // With retryNone and no second call here, an uncertain outcome goes back to the caller, who has
  // to decide whether to attach again.
  operation op =
      endpointOperation("attach ACP", retryNone, protocol::kAttachACPSession,
                        [session = std::string(sessionID), token = std::string(token)](
                            std::string_view base, std::string encoded) {
                          protocol::AttachACPSessionParams params;
                          params.VeltraAttachmentToken = token;
                          return protocol::NewAttachACPSessionRequestWithBody(
                              base, session, &params, kAcpSessionsJSON, std::move(encoded));
                        });
  op.Body = operationBody::Raw(std::move(body));
  static constexpr std::array<int, 1> kAccepted{200};
  // The reply handler writes into out, so out is meaningful only once err is known to be empty.
  protocol::ACPAttachment out;
  Error err = executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view reply, int) -> Error { return decodeRequired(reply, out); }, op);
  if (err) return err;
  return out;
}

Error RenewACP(const Context& ctx, Connection* conn, std::string_view sessionID,
               std::string_view token) {
  operation op =
      endpointOperation("renew ACP", retryNone, protocol::kRenewACPSession,
                        [session = std::string(sessionID), token = std::string(token)](
                            std::string_view base, std::string encoded) {
                          protocol::RenewACPSessionParams params;
                          params.VeltraAttachmentToken = token;
                          return protocol::NewRenewACPSessionRequestWithBody(
                              base, session, &params, kAcpSessionsJSON, std::move(encoded));
                        });
  // The request takes a JSON body but has nothing to say in it, so an empty object is sent; the
  // token alone identifies the attachment being renewed.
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
  // A failed release returns here and leaves the pending compaction in place, so it is forgotten
  // only after the daemon has answered 204.
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted, [](std::string_view, int) -> Error { return {}; }, op));
  // The key is the pair of session and token; an entry for the same session under another token
  // stays.
  conn->Compactions().Delete({std::string(sessionID), std::string(token)});
  return {};
}

Result<std::shared_ptr<const OperationHandle>> NewACPInput(std::string_view sessionID,
                                                           std::string_view token,
                                                           const std::vector<std::string>& blocks,
                                                           std::string_view keySuffix) {
  VELTRA_ASSIGN_OR_RETURN(std::string fresh, operationID());
  // With the suffix "-2" and a fresh id of 14 characters or more, the result has 16 characters.
  // Uniqueness then rests on those 14 characters together with the suffix. The same id goes into
  // the request path and the handle, so it must be settled before either is built.
  std::string id = keySuffix.empty() ? fresh : fresh.substr(0, 14) + std::string(keySuffix);
  protocol::ACPPromptInputRequest request;
  request.Blocks.reserve(blocks.size());
  // Blocks are placed in the request as raw JSON, not quoted as strings, so each element must
  // already be one encoded JSON value.
  for (const std::string& b : blocks) request.Blocks.push_back(json::RawValue{b});
  request.Kind = std::string(HandleKindACPPrompt);
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(request));
  operation op =
      endpointOperation("admit ACP input", retryReceipt, protocol::kPutInput,
                        [session = std::string(sessionID), id, token = std::string(token)](
                            std::string_view base, std::string encoded) {
                          protocol::PutInputParams params;
                          params.VeltraAttachmentToken = token;
                          return protocol::NewPutInputRequestWithBody(
                              base, session, id, &params, kAcpSessionsJSON, std::move(encoded));
                        });
  op.Body = operationBody::Raw(std::move(body));
  op.Timeout = kDefaultOperationTimeout;
  // Holders of the handle see it as const. The cast opens it just long enough to record the token,
  // before any other owner can have it; the return restores the const view.
  auto handle = std::const_pointer_cast<OperationHandle>(
      newHandle(id, std::string(HandleKindACPPrompt), std::string(sessionID), std::move(op)));
  handle->attachmentToken = std::string(token);
  return std::shared_ptr<const OperationHandle>(std::move(handle));
}

Result<protocol::SessionPage> ListACPSessions(const Context& ctx, Connection* conn,
                                              std::optional<std::string> workspace,
                                              std::optional<std::string> next) {
  protocol::ListSessionsParams params;
  // Acp and Limit are fixed for each page; a caller walks the list by passing the token of the
  // previous page as next and keeping workspace the same.
  params.Acp = true;
  params.Limit = 50;
  params.Workspace = std::move(workspace);
  params.Next = std::move(next);
  // A read changes nothing, so it is marked as idempotent, unlike the writes above.
  operation op = endpointOperation("list ACP sessions", retryIdempotent, protocol::kListSessions,
                                   [params](std::string_view base, std::string) {
                                     return protocol::NewListSessionsRequest(base, &params);
                                   });
  protocol::SessionPage page;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&](std::string_view body) -> Error { return decodeRequired(body, page); }, op));
  return page;
}

Result<ACPHistoryPage> ACPHistory(const Context& ctx, Connection* conn, std::string_view sessionID,
                                  const ACPHistoryCursor& cursor, int64_t cutoff) {
  // Four steps, each ending the call on its own error: read the rows, decode them, fetch the
  // content they refer to, and turn the entries into events. No partial page is returned, and the
  // caller's cursor is const, so the same page can be asked for again after a failure.
  VELTRA_ASSIGN_OR_RETURN(acpHistoryStep step,
                          acpHistoryRows(ctx, conn, sessionID, cursor, cutoff));
  // Only the rows are moved out of step; its cursor is still needed for the result below.
  VELTRA_ASSIGN_OR_RETURN(std::vector<historyEntry> entries,
                          decodeHistoryEntries(std::move(step.rows)));
  // The hydrated entries replace the decoded ones, so historyEvents sees content instead of
  // references.
  VELTRA_ASSIGN_OR_RETURN(entries, hydrateHistory(ctx, conn, sessionID, entries));
  VELTRA_ASSIGN_OR_RETURN(std::vector<StreamEvent> events, historyEvents(entries));
  return ACPHistoryPage{std::move(events), step.cursor};
}

Result<CompactionStrategyList> CompactionStrategies(const Context& ctx, Connection* conn,
                                                    std::string_view sessionID) {
  VELTRA_ASSIGN_OR_RETURN(std::vector<ExtensionSummary> extensions,
                          ListExtensions(ctx, conn, sessionID));
  CompactionStrategyList out;
  for (const ExtensionSummary& e : extensions) {
    // A quarantined extension is neither listed nor reported as current, even if it is enabled and
    // overridden.
    if (!e.Quarantined.empty()) continue;
    if (std::find(e.Plugins.begin(), e.Plugins.end(), "compaction") == e.Plugins.end()) continue;
    out.Names.push_back(e.Name);
    // Current is picked before the names are sorted, so the daemon's order decides. If "b" and
    // then "a" arrive, both enabled and overridden, Names becomes a, b while Current stays "b". An
    // extension that is enabled without an override is listed but does not become Current.
    if (out.Current.empty() && e.Enabled && e.Overridden) out.Current = e.Name;
  }
  std::sort(out.Names.begin(), out.Names.end());
  return out;
}

namespace {

http::Headers patchHeaders(std::string_view etag, std::string_view token) {
  // If-Match lets the daemon refuse the patch when the session has changed since the ETag was
  // read.
  http::Headers headers{{"If-Match", std::string(etag)},
                        {"Content-Type", "application/merge-patch+json"}};
  // An empty token means that no attachment is involved, so the header is left out instead of
  // being sent empty.
  if (!token.empty()) headers.push_back({"Veltra-Attachment-Token", std::string(token)});
  return headers;
}

Result<SessionConfiguration> patchWithToken(const Context& ctx, Connection* conn,
                                            std::string_view sessionID,
                                            const protocol::SessionPatch& patch,
                                            std::string_view token) {
  // The configuration is read anew for each patch, so the caller needs no ETag of its own; a
  // change made between this read and the patch shows up as a failed precondition.
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration current,
                          GetSessionConfiguration(ctx, conn, sessionID));
  // Without an ETag the patch would have no precondition to carry, so the call ends before sending
  // it.
  if (current.ETag.empty()) {
    return New("this change requires the resource's observed ETag; refresh it first");
  }
  return patchSessionWithHeaders(ctx, conn, sessionID, patchHeaders(current.ETag, token), patch);
}

}  // namespace

Result<CompactionStrategyList> PatchSessionCompactionStrategy(const Context& ctx, Connection* conn,
                                                              std::string_view sessionID,
                                                              std::optional<std::string> strategy,
                                                              std::string_view token) {
  VELTRA_ASSIGN_OR_RETURN(CompactionStrategyList list, CompactionStrategies(ctx, conn, sessionID));
  // The name is checked against the list just read, so quarantined strategies and extensions
  // without the plug-in are refused too. No strategy at all skips the check.
  if (strategy && std::find(list.Names.begin(), list.Names.end(), *strategy) == list.Names.end()) {
    return newResponseFieldError("compaction strategy");
  }
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration current,
                          GetSessionConfiguration(ctx, conn, sessionID));
  std::map<std::string, std::optional<bool>> choices;
  for (const std::string& name : list.Names) {
    // Choosing "b" from a and b gives a false and b true, so an earlier choice is switched off in
    // the same patch. With no strategy both are null, which in a merge patch removes the session's
    // own entries.
    choices[name] = strategy ? std::optional<bool>(name == *strategy) : std::nullopt;
  }
  protocol::SelectionPatch selection;
  selection.Extensions = json::SetNullablePatch(std::optional(std::move(choices)));
  protocol::SessionPatch patch;
  patch.Selection = json::SetPatch(std::move(selection));
  VELTRA_ASSIGN_OR_RETURN(std::string body, json::Encode(patch));
  operation op = endpointOperation(
      "set session compaction strategy", retryNone, protocol::kPatchSession,
      [session = std::string(sessionID), etag = current.ETag, token = std::string(token)](
          std::string_view base, std::string encoded) {
        protocol::PatchSessionParams params;
        params.IfMatch = etag;
        // The parameter stays unset for an empty token, as in patchHeaders.
        if (!token.empty()) params.VeltraAttachmentToken = token;
        return protocol::NewPatchSessionRequestWithBody(
            base, session, &params, "application/merge-patch+json", std::move(encoded));
      });
  op.Body = operationBody::Raw(std::move(body));
  static constexpr std::array<int, 1> kAccepted{200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted, [](std::string_view, int) -> Error { return {}; }, op));
  // The list is read again because the reply to the patch is ignored. An error from this read
  // comes after the daemon has accepted the change, so it does not mean that the strategy is
  // unchanged.
  return CompactionStrategies(ctx, conn, sessionID);
}

Result<SessionConfiguration> PatchSessionEffort(const Context& ctx, Connection* conn,
                                                std::string_view sessionID, std::string_view effort,
                                                std::string_view token) {
  protocol::SessionPatch patch;
  // The value is set even when effort is empty: an empty string is sent, not null.
  patch.Effort = json::SetNullablePatch(std::optional<std::string>(std::string(effort)));
  return patchWithToken(ctx, conn, sessionID, patch, token);
}

Result<SessionConfiguration> PatchSessionContextWindow(const Context& ctx, Connection* conn,
                                                       std::string_view sessionID,
                                                       std::optional<int64_t> tokens,
                                                       std::string_view token) {
  protocol::SessionPatch patch;
  // No value is sent as an explicit null, which clears the setting, instead of leaving the member
  // out, which would change nothing.
  patch.ContextWindow = json::SetNullablePatch(tokens);
  return patchWithToken(ctx, conn, sessionID, patch, token);
}

}  // namespace veltra::daemon
