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

Result<http::Request> NewListSessionsRequest(std::string_view baseURL,
                                             const ListSessionsParams* params) {
  static const Endpoint endpoint = detail::endpointOf("ListSessions");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {
      detail::paramOf(params->Scope),       detail::paramOf(params->ParentID),
      detail::paramOf(params->FamilyID),    detail::paramOf(params->Workspace),
      detail::paramOf(params->Search),      detail::paramOf(params->Archived),
      detail::paramOf(params->NeedsReload), detail::paramOf(params->Acp),
      detail::paramOf(params->Worktree),    detail::paramOf(params->Pinned),
      detail::paramOf(params->Children),    detail::paramOf(params->Empty),
      detail::paramOf(params->Sort),        detail::paramOf(params->Limit),
      detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewDeleteSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                              const DeleteSessionParams* params) {
  static const Endpoint endpoint = detail::endpointOf("DeleteSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Scope),
                               detail::paramOf(params->FamilyRevision),
                               detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewGetSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetSessionParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Tail)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewCreateSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      const CreateSessionParams* params,
                                                      std::string_view contentType,
                                                      std::string body) {
  static const Endpoint endpoint = detail::endpointOf("CreateSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfNoneMatch),
                               detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewReleaseACPSessionRequest(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  const ReleaseACPSessionParams* params) {
  static const Endpoint endpoint = detail::endpointOf("ReleaseACPSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewAttachACPSessionRequestWithBody(std::string_view baseURL,
                                                         std::string_view sessionID,
                                                         const AttachACPSessionParams* params,
                                                         std::string_view contentType,
                                                         std::string body) {
  static const Endpoint endpoint = detail::endpointOf("AttachACPSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewRenewACPSessionRequestWithBody(std::string_view baseURL,
                                                        std::string_view sessionID,
                                                        const RenewACPSessionParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  static const Endpoint endpoint = detail::endpointOf("RenewACPSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewGetACPPlanRequest(std::string_view baseURL, std::string_view sessionID) {
  static const Endpoint endpoint = detail::endpointOf("GetACPPlan");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetCatalogRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetCatalogParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetCatalog");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Kind), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewGetCompactionRequest(std::string_view baseURL, std::string_view sessionID,
                                              std::string_view actionID,
                                              const GetCompactionParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetCompaction");
  const std::string_view path[] = {sessionID, actionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewPutCompactionRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, std::string_view actionID,
    const PutCompactionParams* params, std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PutCompaction");
  const std::string_view path[] = {sessionID, actionID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewGetSessionConfigurationRequest(std::string_view baseURL,
                                                        std::string_view sessionID) {
  static const Endpoint endpoint = detail::endpointOf("GetSessionConfiguration");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPatchSessionRequestWithBody(std::string_view baseURL,
                                                     std::string_view sessionID,
                                                     const PatchSessionParams* params,
                                                     std::string_view contentType,
                                                     std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch),
                               detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewGetContextRequest(std::string_view baseURL, std::string_view sessionID) {
  static const Endpoint endpoint = detail::endpointOf("GetContext");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetContextSectionRequest(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view snapshotID,
                                                  std::string_view sectionID,
                                                  const GetContextSectionParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetContextSection");
  const std::string_view path[] = {sessionID, snapshotID, sectionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Page)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewGetContextWindowRequest(std::string_view baseURL,
                                                 std::string_view sessionID) {
  static const Endpoint endpoint = detail::endpointOf("GetContextWindow");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewWatchSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                             const WatchSessionParams* params) {
  static const Endpoint endpoint = detail::endpointOf("WatchSession");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Tail),
                               detail::paramOf(params->AfterGeneration),
                               detail::paramOf(params->AfterSeq)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewGetHistoryRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetHistoryParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetHistory");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->View), detail::paramOf(params->Before),
                               detail::paramOf(params->After), detail::paramOf(params->Next),
                               detail::paramOf(params->Limit)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewGetHistoryContentBatchRequest(std::string_view baseURL,
                                                       std::string_view sessionID,
                                                       const GetHistoryContentBatchParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetHistoryContentBatch");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Entries), detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewGetInputRequest(std::string_view baseURL, std::string_view sessionID,
                                         std::string_view inputID) {
  static const Endpoint endpoint = detail::endpointOf("GetInput");
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPutInputRequestWithBody(std::string_view baseURL,
                                                 std::string_view sessionID,
                                                 std::string_view inputID,
                                                 const PutInputParams* params,
                                                 std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PutInput");
  const std::string_view path[] = {sessionID, inputID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewCancelInputRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, std::string_view inputID,
    const CancelInputParams* params, std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("CancelInput");
  const std::string_view path[] = {sessionID, inputID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewEditInputRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view inputID,
                                                  std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("EditInput");
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewReleaseInputRequest(std::string_view baseURL, std::string_view sessionID,
                                             std::string_view inputID) {
  static const Endpoint endpoint = detail::endpointOf("ReleaseInput");
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewHoldInputRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view inputID,
                                                  std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("HoldInput");
  const std::string_view path[] = {sessionID, inputID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewInterruptSessionRequestWithBody(std::string_view baseURL,
                                                         std::string_view sessionID,
                                                         std::string_view contentType,
                                                         std::string body) {
  static const Endpoint endpoint = detail::endpointOf("InterruptSession");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewRestartKernelRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  static const Endpoint endpoint = detail::endpointOf("RestartKernel");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewUpgradeKernelRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  static const Endpoint endpoint = detail::endpointOf("UpgradeKernel");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewMoveSessionToDaemonRequestWithBody(std::string_view baseURL,
                                                            std::string_view sessionID,
                                                            std::string_view contentType,
                                                            std::string body) {
  static const Endpoint endpoint = detail::endpointOf("MoveSessionToDaemon");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewReloadSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  static const Endpoint endpoint = detail::endpointOf("ReloadSession");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewGetSessionRequestsRequest(std::string_view baseURL,
                                                   std::string_view sessionID,
                                                   const GetSessionRequestsParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetSessionRequests");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->After), detail::paramOf(params->SinceMs),
                               detail::paramOf(params->Limit), detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewRewindSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body) {
  static const Endpoint endpoint = detail::endpointOf("RewindSession");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewRewindSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                              const RewindRequest& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewRewindSessionRequestWithBody(baseURL, sessionID, "application/json", std::move(bytes));
}

Result<http::Request> NewPutSideQuestionRequestWithBody(std::string_view baseURL,
                                                        std::string_view sessionID,
                                                        std::string_view questionID,
                                                        std::string_view contentType,
                                                        std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PutSideQuestion");
  const std::string_view path[] = {sessionID, questionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewCancelSideQuestionRequestWithBody(std::string_view baseURL,
                                                           std::string_view sessionID,
                                                           std::string_view questionID,
                                                           std::string_view contentType,
                                                           std::string body) {
  static const Endpoint endpoint = detail::endpointOf("CancelSideQuestion");
  const std::string_view path[] = {sessionID, questionID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewGetSessionStatusRequest(std::string_view baseURL,
                                                 std::string_view sessionID) {
  static const Endpoint endpoint = detail::endpointOf("GetSessionStatus");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPutUploadRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view uploadID,
                                                  std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PutUpload");
  const std::string_view path[] = {sessionID, uploadID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewRecordVisitRequestWithBody(std::string_view baseURL,
                                                    std::string_view sessionID,
                                                    std::string_view visitID,
                                                    std::string_view contentType,
                                                    std::string body) {
  static const Endpoint endpoint = detail::endpointOf("RecordVisit");
  const std::string_view path[] = {sessionID, visitID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewMoveSessionWorkspaceRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, const MoveSessionWorkspaceParams* params,
    std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("MoveSessionWorkspace");
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch),
                               detail::paramOf(params->VeltraAttachmentToken)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

}  // namespace veltra::protocol
