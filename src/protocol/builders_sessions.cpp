// The request builders of sessions and their sub-resources.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/detail/builder_support.hpp"
#include "protocol/records_actions.hpp"

namespace veltra::protocol {

// The pattern of the builders below: the ids go into a path array, the params fields into a values
// array, and BuildRequest gets both with the endpoint's constant. A null params hands over an
// empty values list. This endpoint's path has no placeholders, so its path argument is empty in
// both cases.
Result<http::Request> NewListSessionsRequest(std::string_view baseURL,
                                             const ListSessionsParams* params) {
  // The last two arguments are the content type and the body. kListSessions has BodyKind::None, so
  // the first is nullopt and the second an empty string.
  if (params == nullptr) return BuildRequest(kListSessions, baseURL, {}, {}, std::nullopt, {});
  // paramOf fills in a kind and a value but no name, so this order has to be that of
  // kListSessionsParams. Archived to Empty stand at places 6 to 12, all Boolean in the row, and
  // two of them swapped would still agree in kind. A field that is an empty optional becomes
  // ParamValue{} and keeps its place, so the fields after it do not shift.
  const ParamValue values[] = {
      detail::paramOf(params->Scope),       detail::paramOf(params->ParentID),
      detail::paramOf(params->FamilyID),    detail::paramOf(params->Workspace),
      detail::paramOf(params->Search),      detail::paramOf(params->Archived),
      detail::paramOf(params->NeedsReload), detail::paramOf(params->Acp),
      detail::paramOf(params->Worktree),    detail::paramOf(params->Pinned),
      detail::paramOf(params->Children),    detail::paramOf(params->Empty),
      detail::paramOf(params->Sort),        detail::paramOf(params->Limit),
      detail::paramOf(params->Next)};
  return BuildRequest(kListSessions, baseURL, {}, values, std::nullopt, {});
}

// The endpoint's row marks If-Match as required, so a caller has to pass params to give it. A null
// params supplies no value for it.
Result<http::Request> NewDeleteSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                              const DeleteSessionParams* params) {
  // The array holds views, so the id's characters are not copied here. The array ends with this
  // function, which is long enough for the BuildRequest call but not for anything that keeps a
  // view of it.
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(kDeleteSession, baseURL, path, {}, std::nullopt, {});
  // The row lists two query parameters and then the header. If Scope and FamilyRevision are empty
  // optionals, values is {ParamValue{}, ParamValue{}, IfMatch}, and IfMatch is still at index 2,
  // where the row has its header.
  const ParamValue values[] = {detail::paramOf(params->Scope),
                               detail::paramOf(params->FamilyRevision),
                               detail::paramOf(params->IfMatch)};
  return BuildRequest(kDeleteSession, baseURL, path, values, std::nullopt, {});
}

// Without params no tail is given. With params whose Tail is an empty optional, the one value is
// ParamValue{}, which stands for "not given" in the place of tail.
Result<http::Request> NewGetSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetSessionParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(kGetSession, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Tail)};
  return BuildRequest(kGetSession, baseURL, path, values, std::nullopt, {});
}

// The body arrives already encoded, and nothing here compares contentType with the JSON body kind
// of kCreateSession. Keeping the two in step is up to the caller.
Result<http::Request> NewCreateSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      const CreateSessionParams* params,
                                                      std::string_view contentType,
                                                      std::string body) {
  const std::string_view path[] = {sessionID};
  // The body is moved in both returns, but only one of them runs, so it is never used after the
  // move. The same holds for the other builders that take params and a body.
  if (params == nullptr)
    return BuildRequest(kCreateSession, baseURL, path, {}, contentType, std::move(body));
  // Both values are headers of type String, so the kinds would not show a swap. If-None-Match
  // comes first because kCreateSessionParams lists it first.
  const ParamValue values[] = {detail::paramOf(params->IfNoneMatch),
                               detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kCreateSession, baseURL, path, values, contentType, std::move(body));
}

// Releasing is a DELETE of the attachment that NewAttachACPSessionRequestWithBody puts at the same
// path. It carries no body, so the token header is all that a caller can add.
Result<http::Request> NewReleaseACPSessionRequest(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  const ReleaseACPSessionParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kReleaseACPSession, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kReleaseACPSession, baseURL, path, values, std::nullopt, {});
}

// A PUT to the path that the release builder deletes. Its params hold only the token, which the
// row marks as optional, so a null params leaves out nothing required.
Result<http::Request> NewAttachACPSessionRequestWithBody(std::string_view baseURL,
                                                         std::string_view sessionID,
                                                         const AttachACPSessionParams* params,
                                                         std::string_view contentType,
                                                         std::string body) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kAttachACPSession, baseURL, path, {}, contentType, std::move(body));
  // The array has one element because BuildRequest takes a list of values, and this list must be
  // as long as the row's parameter list.
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kAttachACPSession, baseURL, path, values, contentType, std::move(body));
}

// Takes the same arguments as the attach builder, but kRenewACPSession makes it a POST to the
// "/renew" path below the attachment. The constant in the BuildRequest calls is what tells the two
// requests apart.
Result<http::Request> NewRenewACPSessionRequestWithBody(std::string_view baseURL,
                                                        std::string_view sessionID,
                                                        const RenewACPSessionParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kRenewACPSession, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kRenewACPSession, baseURL, path, values, contentType, std::move(body));
}

// The endpoint has no query or header parameters, so there is no params argument and no null case.
Result<http::Request> NewGetACPPlanRequest(std::string_view baseURL, std::string_view sessionID) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kGetACPPlan, baseURL, path, {}, std::nullopt, {});
}

// Kind, Limit and Next are all optional in the row, so a null params asks for the catalog with no
// filter and no paging values.
Result<http::Request> NewGetCatalogRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetCatalogParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(kGetCatalog, baseURL, path, {}, std::nullopt, {});
  // Limit is the Integer between two Strings, in the order kind, limit, next of kGetCatalogParams.
  const ParamValue values[] = {detail::paramOf(params->Kind), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(kGetCatalog, baseURL, path, values, std::nullopt, {});
}

// Reads the compaction that NewPutCompactionRequestWithBody addresses with the same pair of ids,
// so a caller has to keep the actionID it used there.
Result<http::Request> NewGetCompactionRequest(std::string_view baseURL, std::string_view sessionID,
                                              std::string_view actionID,
                                              const GetCompactionParams* params) {
  // The session comes before the action, as in "/sessions/{session_id}/compactions/{action_id}".
  // Both are string views, so the compiler would accept them in the wrong order.
  const std::string_view path[] = {sessionID, actionID};
  if (params == nullptr) return BuildRequest(kGetCompaction, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kGetCompaction, baseURL, path, values, std::nullopt, {});
}

// The caller supplies actionID as part of the path, and a later NewGetCompactionRequest needs that
// id again.
Result<http::Request> NewPutCompactionRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, std::string_view actionID,
    const PutCompactionParams* params, std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID, actionID};
  if (params == nullptr)
    return BuildRequest(kPutCompaction, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kPutCompaction, baseURL, path, values, contentType, std::move(body));
}

// Reads the resource that NewPatchSessionRequestWithBody changes. The two share the
// "/configuration" path although their names differ.
Result<http::Request> NewGetSessionConfigurationRequest(std::string_view baseURL,
                                                        std::string_view sessionID) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kGetSessionConfiguration, baseURL, path, {}, std::nullopt, {});
}

// The row asks for a JSON merge patch, so contentType should be what ContentTypeOf gives for
// BodyKind::MergePatch, "application/merge-patch+json". It is passed on as given.
Result<http::Request> NewPatchSessionRequestWithBody(std::string_view baseURL,
                                                     std::string_view sessionID,
                                                     const PatchSessionParams* params,
                                                     std::string_view contentType,
                                                     std::string body) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kPatchSession, baseURL, path, {}, contentType, std::move(body));
  // If-Match is required and the token is optional, in that order. With an empty optional as
  // token, values is {IfMatch, ParamValue{}}, still two entries long.
  const ParamValue values[] = {detail::paramOf(params->IfMatch),
                               detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kPatchSession, baseURL, path, values, contentType, std::move(body));
}

// The snapshot and section ids that NewGetContextSectionRequest takes are placeholders below this
// same "/context" path.
Result<http::Request> NewGetContextRequest(std::string_view baseURL, std::string_view sessionID) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kGetContext, baseURL, path, {}, std::nullopt, {});
}

// The request for one section of one snapshot. It is the only builder here with three ids, and all
// three have the same type, so the order of the arguments matters at every call.
Result<http::Request> NewGetContextSectionRequest(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view snapshotID,
                                                  std::string_view sectionID,
                                                  const GetContextSectionParams* params) {
  // The order is that of the template's placeholders. The ids "s1", "n2" and "c3" belong to the
  // path "/sessions/s1/context/n2/sections/c3".
  const std::string_view path[] = {sessionID, snapshotID, sectionID};
  if (params == nullptr)
    return BuildRequest(kGetContextSection, baseURL, path, {}, std::nullopt, {});
  // Page is the only parameter, and the row marks it as required, so the null branch above gives
  // no value for something that the endpoint expects.
  const ParamValue values[] = {detail::paramOf(params->Page)};
  return BuildRequest(kGetContextSection, baseURL, path, values, std::nullopt, {});
}

// Uses "/context-window", a path of its own beside "/context", so it takes no snapshot id.
Result<http::Request> NewGetContextWindowRequest(std::string_view baseURL,
                                                 std::string_view sessionID) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kGetContextWindow, baseURL, path, {}, std::nullopt, {});
}

// Builds an ordinary GET of the session's "/events" path. This function only describes the request
// and does not wait for or read any events.
Result<http::Request> NewWatchSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                             const WatchSessionParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(kWatchSession, baseURL, path, {}, std::nullopt, {});
  // The generation and the sequence number are separate values of different types, String and
  // Integer in the row. Neither is derived from the other here, so a caller who resumes from a
  // position fills in both fields itself.
  const ParamValue values[] = {detail::paramOf(params->Tail),
                               detail::paramOf(params->AfterGeneration),
                               detail::paramOf(params->AfterSeq)};
  return BuildRequest(kWatchSession, baseURL, path, values, std::nullopt, {});
}

// The five fields are passed on independently. Combinations such as Before together with After are
// not checked here.
Result<http::Request> NewGetHistoryRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetHistoryParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(kGetHistory, baseURL, path, {}, std::nullopt, {});
  // Before stands ahead of After, as in kGetHistoryParams. Both are Integers there, so the two in
  // reverse would keep the right kinds but change the range that is asked for.
  const ParamValue values[] = {detail::paramOf(params->View), detail::paramOf(params->Before),
                               detail::paramOf(params->After), detail::paramOf(params->Next),
                               detail::paramOf(params->Limit)};
  return BuildRequest(kGetHistory, baseURL, path, values, std::nullopt, {});
}

// Entries is required by the row, so a useful call passes params. The request is a GET, so the
// entries travel as a query parameter and not in a body.
Result<http::Request> NewGetHistoryContentBatchRequest(std::string_view baseURL,
                                                       std::string_view sessionID,
                                                       const GetHistoryContentBatchParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kGetHistoryContentBatch, baseURL, path, {}, std::nullopt, {});
  // Here Next comes second and last. There is no Limit in this list, unlike in the lists of
  // NewGetHistoryRequest and NewGetCatalogRequest.
  const ParamValue values[] = {detail::paramOf(params->Entries), detail::paramOf(params->Next)};
  return BuildRequest(kGetHistoryContentBatch, baseURL, path, values, std::nullopt, {});
}

// Reads back the input that NewPutInputRequestWithBody addresses with the same two ids.
Result<http::Request> NewGetInputRequest(std::string_view baseURL, std::string_view sessionID,
                                         std::string_view inputID) {
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(kGetInput, baseURL, path, {}, std::nullopt, {});
}

// The caller supplies inputID, and the cancel, edit, hold and release builders below need the same
// id to address this input.
Result<http::Request> NewPutInputRequestWithBody(std::string_view baseURL,
                                                 std::string_view sessionID,
                                                 std::string_view inputID,
                                                 const PutInputParams* params,
                                                 std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID, inputID};
  if (params == nullptr)
    return BuildRequest(kPutInput, baseURL, path, {}, contentType, std::move(body));
  // The one value stands for the optional attachment token. Of the input builders, only this one
  // and the cancel builder take it.
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kPutInput, baseURL, path, values, contentType, std::move(body));
}

// Cancelling is a POST to the input's "/cancel" path with a JSON body, not a DELETE of the input,
// so the caller has to supply a body here.
Result<http::Request> NewCancelInputRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, std::string_view inputID,
    const CancelInputParams* params, std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID, inputID};
  if (params == nullptr)
    return BuildRequest(kCancelInput, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kCancelInput, baseURL, path, values, contentType, std::move(body));
}

// Has no params argument because kEditInput lists no parameters, so unlike the put and cancel
// builders it cannot carry an attachment token.
Result<http::Request> NewEditInputRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view inputID,
                                                  std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(kEditInput, baseURL, path, {}, contentType, std::move(body));
}

// Undoes NewHoldInputRequestWithBody: the same "/hold" path with DELETE in place of POST. The
// DELETE has no body, hence no contentType or body argument here.
Result<http::Request> NewReleaseInputRequest(std::string_view baseURL, std::string_view sessionID,
                                             std::string_view inputID) {
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(kReleaseInput, baseURL, path, {}, std::nullopt, {});
}

// The counterpart of NewReleaseInputRequest. This side has a JSON body, so the two builders do not
// take the same arguments.
Result<http::Request> NewHoldInputRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view inputID,
                                                  std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(kHoldInput, baseURL, path, {}, contentType, std::move(body));
}

// The session id is the only variable part of the path. What to interrupt beyond that can only be
// said in the body.
Result<http::Request> NewInterruptSessionRequestWithBody(std::string_view baseURL,
                                                         std::string_view sessionID,
                                                         std::string_view contentType,
                                                         std::string body) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kInterruptSession, baseURL, path, {}, contentType, std::move(body));
}

// Differs from the upgrade builder below only in its endpoint constant, so a wrong constant would
// still compile and send a valid request for the other operation.
Result<http::Request> NewRestartKernelRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kRestartKernel, baseURL, path, {}, contentType, std::move(body));
}

// The path ends in "/kernel/upgrade" where the restart builder's ends in "/kernel/restart". The
// body goes through unread in both.
Result<http::Request> NewUpgradeKernelRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kUpgradeKernel, baseURL, path, {}, contentType, std::move(body));
}

// Posts to the session's "/move" path. NewMoveSessionWorkspaceRequestWithBody is a different
// operation, with its own path and a required If-Match that this one lacks.
Result<http::Request> NewMoveSessionToDaemonRequestWithBody(std::string_view baseURL,
                                                            std::string_view sessionID,
                                                            std::string_view contentType,
                                                            std::string body) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kMoveSessionToDaemon, baseURL, path, {}, contentType, std::move(body));
}

// An empty body is still passed on together with contentType. It is not turned into a request
// without a body, which would need nullopt as the content type.
Result<http::Request> NewReloadSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kReloadSession, baseURL, path, {}, contentType, std::move(body));
}

// The doubled word in the name comes from the operation GetSessionRequests: the builder's name is
// "New", the operation and then "Request".
Result<http::Request> NewGetSessionRequestsRequest(std::string_view baseURL,
                                                   std::string_view sessionID,
                                                   const GetSessionRequestsParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kGetSessionRequests, baseURL, path, {}, std::nullopt, {});
  // After and SinceMs are both Integers in the row and stand next to each other, so a swap would
  // not show in the kinds. Next is a String and comes last, after Limit.
  const ParamValue values[] = {detail::paramOf(params->After), detail::paramOf(params->SinceMs),
                               detail::paramOf(params->Limit), detail::paramOf(params->Next)};
  return BuildRequest(kGetSessionRequests, baseURL, path, values, std::nullopt, {});
}

// The raw form, for a caller that already has the encoded bytes. NewRewindSessionRequest below
// ends here too, so both forms use one endpoint constant and one path.
Result<http::Request> NewRewindSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kRewindSession, baseURL, path, {}, contentType, std::move(body));
}

// The typed form: encodes the record as JSON and passes the bytes to the raw form above.
Result<http::Request> NewRewindSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                              const RewindRequest& body) {
  // When encoding fails, the macro returns the error from here, and no request is built.
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  // The content type is fixed because the bytes come from json::Encode. It equals what
  // ContentTypeOf gives for the JSON body kind of kRewindSession.
  return NewRewindSessionRequestWithBody(baseURL, sessionID, "application/json", std::move(bytes));
}

// The caller supplies questionID, which NewCancelSideQuestionRequestWithBody needs again to name
// the same question.
Result<http::Request> NewPutSideQuestionRequestWithBody(std::string_view baseURL,
                                                        std::string_view sessionID,
                                                        std::string_view questionID,
                                                        std::string_view contentType,
                                                        std::string body) {
  const std::string_view path[] = {sessionID, questionID};
  return BuildRequest(kPutSideQuestion, baseURL, path, {}, contentType, std::move(body));
}

// Posts to "/cancel" below the question's own path, so both ids must be those that the question
// was put with.
Result<http::Request> NewCancelSideQuestionRequestWithBody(std::string_view baseURL,
                                                           std::string_view sessionID,
                                                           std::string_view questionID,
                                                           std::string_view contentType,
                                                           std::string body) {
  const std::string_view path[] = {sessionID, questionID};
  return BuildRequest(kCancelSideQuestion, baseURL, path, {}, contentType, std::move(body));
}

// Reads the "/status" path with neither parameters nor a body, so the session id is the whole
// input of the request.
Result<http::Request> NewGetSessionStatusRequest(std::string_view baseURL,
                                                 std::string_view sessionID) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kGetSessionStatus, baseURL, path, {}, std::nullopt, {});
}

// The one builder here whose endpoint has a Raw body. The bytes are passed on as they are, and
// contentType has to be their MIME type, since ContentTypeOf gives an empty string for Raw.
Result<http::Request> NewPutUploadRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view uploadID,
                                                  std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID, uploadID};
  return BuildRequest(kPutUpload, baseURL, path, {}, contentType, std::move(body));
}

// A PUT under an id from the caller, so sending it again with the same visitID addresses the same
// visit and not a new one.
Result<http::Request> NewRecordVisitRequestWithBody(std::string_view baseURL,
                                                    std::string_view sessionID,
                                                    std::string_view visitID,
                                                    std::string_view contentType,
                                                    std::string body) {
  const std::string_view path[] = {sessionID, visitID};
  return BuildRequest(kRecordVisit, baseURL, path, {}, contentType, std::move(body));
}

// Takes If-Match like NewPatchSessionRequestWithBody, but its body is plain JSON and not a merge
// patch, so the two need different content types.
Result<http::Request> NewMoveSessionWorkspaceRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, const MoveSessionWorkspaceParams* params,
    std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kMoveSessionWorkspace, baseURL, path, {}, contentType, std::move(body));
  // The same two headers in the same order as in kPatchSessionParams, with the required one first.
  // Both are Strings, so only the order tells them apart.
  const ParamValue values[] = {detail::paramOf(params->IfMatch),
                               detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(kMoveSessionWorkspace, baseURL, path, values, contentType, std::move(body));
}

}  // namespace veltra::protocol
