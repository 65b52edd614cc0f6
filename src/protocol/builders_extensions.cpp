// The request builders of the extensions.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/detail/builder_support.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::protocol {

Result<http::Request> NewGetArtifactRequest(std::string_view baseURL, std::string_view artifactID) {
  static const Endpoint endpoint = detail::endpointOf("GetArtifact");
  const std::string_view path[] = {artifactID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewListDiscordBotsRequest(std::string_view baseURL) {
  static const Endpoint endpoint = detail::endpointOf("ListDiscordBots");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewCreateDiscordBotRequestWithBody(std::string_view baseURL,
                                                         std::string_view contentType,
                                                         std::string body) {
  static const Endpoint endpoint = detail::endpointOf("CreateDiscordBot");
  return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewCreateDiscordBotRequest(std::string_view baseURL,
                                                 const DiscordBotCreate& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewCreateDiscordBotRequestWithBody(baseURL, "application/json", std::move(bytes));
}

Result<http::Request> NewDeleteDiscordBotRequest(std::string_view baseURL, std::string_view botID,
                                                 const DeleteDiscordBotParams* params) {
  static const Endpoint endpoint = detail::endpointOf("DeleteDiscordBot");
  const std::string_view path[] = {botID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewPatchDiscordBotRequestWithBody(std::string_view baseURL,
                                                        std::string_view botID,
                                                        const PatchDiscordBotParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchDiscordBot");
  const std::string_view path[] = {botID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewPutDiscordChannelRequestWithBody(std::string_view baseURL,
                                                          std::string_view botID,
                                                          std::string_view channelID,
                                                          std::string_view contentType,
                                                          std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PutDiscordChannel");
  const std::string_view path[] = {botID, channelID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewPutDiscordChannelRequest(std::string_view baseURL, std::string_view botID,
                                                  std::string_view channelID,
                                                  const DiscordChannelSetting& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewPutDiscordChannelRequestWithBody(baseURL, botID, channelID, "application/json",
                                             std::move(bytes));
}

Result<http::Request> NewGetDiscordDMsRequest(std::string_view baseURL, std::string_view botID) {
  static const Endpoint endpoint = detail::endpointOf("GetDiscordDMs");
  const std::string_view path[] = {botID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewDeleteDiscordDMRequest(std::string_view baseURL, std::string_view botID,
                                                std::string_view userID) {
  static const Endpoint endpoint = detail::endpointOf("DeleteDiscordDM");
  const std::string_view path[] = {botID, userID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPutDiscordDMRequestWithBody(std::string_view baseURL,
                                                     std::string_view botID,
                                                     std::string_view userID,
                                                     std::string_view contentType,
                                                     std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PutDiscordDM");
  const std::string_view path[] = {botID, userID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewPutDiscordDMRequest(std::string_view baseURL, std::string_view botID,
                                             std::string_view userID, const DiscordAllow& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewPutDiscordDMRequestWithBody(baseURL, botID, userID, "application/json",
                                        std::move(bytes));
}

Result<http::Request> NewListDiscordGuildsRequest(std::string_view baseURL,
                                                  std::string_view botID) {
  static const Endpoint endpoint = detail::endpointOf("ListDiscordGuilds");
  const std::string_view path[] = {botID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewDeleteDiscordRequestRequest(std::string_view baseURL,
                                                     std::string_view botID,
                                                     std::string_view userID) {
  static const Endpoint endpoint = detail::endpointOf("DeleteDiscordRequest");
  const std::string_view path[] = {botID, userID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetLinkGroupRequest(std::string_view baseURL,
                                             const GetLinkGroupParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetLinkGroup");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Workspace), detail::paramOf(params->View),
                               detail::paramOf(params->Limit), detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewMergeLinkGroupsRequestWithBody(std::string_view baseURL,
                                                        const MergeLinkGroupsParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  static const Endpoint endpoint = detail::endpointOf("MergeLinkGroups");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->Workspace), detail::paramOf(params->View),
                               detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewDropQueuedRequestWithBody(std::string_view baseURL,
                                                   std::string_view sessionID,
                                                   std::string_view itemID,
                                                   std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("DropQueued");
  const std::string_view path[] = {sessionID, itemID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewGetPaperclipsRequest(std::string_view baseURL, std::string_view itemID) {
  static const Endpoint endpoint = detail::endpointOf("GetPaperclips");
  const std::string_view path[] = {itemID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetPhotonStatusRequest(std::string_view baseURL) {
  static const Endpoint endpoint = detail::endpointOf("GetPhotonStatus");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewListSessionQuestionsRequest(std::string_view baseURL,
                                                     std::string_view sessionID,
                                                     const ListSessionQuestionsParams* params) {
  static const Endpoint endpoint = detail::endpointOf("ListSessionQuestions");
  const std::string_view path[] = {sessionID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Status)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewAnswerQuestionSetRequestWithBody(std::string_view baseURL,
                                                          std::string_view setID,
                                                          std::string_view contentType,
                                                          std::string body) {
  static const Endpoint endpoint = detail::endpointOf("AnswerQuestionSet");
  const std::string_view path[] = {setID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewAnswerQuestionSetRequest(std::string_view baseURL, std::string_view setID,
                                                  const QuestionAnswerRequest& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewAnswerQuestionSetRequestWithBody(baseURL, setID, "application/json", std::move(bytes));
}

Result<http::Request> NewDismissQuestionSetRequestWithBody(std::string_view baseURL,
                                                           std::string_view setID,
                                                           std::string_view contentType,
                                                           std::string body) {
  static const Endpoint endpoint = detail::endpointOf("DismissQuestionSet");
  const std::string_view path[] = {setID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewDismissQuestionSetRequest(std::string_view baseURL, std::string_view setID,
                                                   const QuestionDismissRequest& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewDismissQuestionSetRequestWithBody(baseURL, setID, "application/json", std::move(bytes));
}

Result<http::Request> NewListHooksRequest(std::string_view baseURL, const ListHooksParams* params) {
  static const Endpoint endpoint = detail::endpointOf("ListHooks");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->SessionID), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewCreateHookRequestWithBody(std::string_view baseURL,
                                                   std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("CreateHook");
  return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewCreateHookRequest(std::string_view baseURL, const HookCreate& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewCreateHookRequestWithBody(baseURL, "application/json", std::move(bytes));
}

Result<http::Request> NewDeleteHookRequest(std::string_view baseURL, std::string_view hookID,
                                           const DeleteHookParams* params) {
  static const Endpoint endpoint = detail::endpointOf("DeleteHook");
  const std::string_view path[] = {hookID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->View), detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewPatchHookRequestWithBody(std::string_view baseURL, std::string_view hookID,
                                                  const PatchHookParams* params,
                                                  std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchHook");
  const std::string_view path[] = {hookID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->View), detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewPatchHookRequestWithApplicationMergePatchPlusJSONBody(
    std::string_view baseURL, std::string_view hookID, const PatchHookParams* params,
    const HookPatch& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, EncodePatch(body));
  return NewPatchHookRequestWithBody(baseURL, hookID, params, "application/merge-patch+json",
                                     std::move(bytes));
}

Result<http::Request> NewRotateHookSecretRequestWithBody(std::string_view baseURL,
                                                         std::string_view hookID,
                                                         const RotateHookSecretParams* params,
                                                         std::string_view contentType,
                                                         std::string body) {
  static const Endpoint endpoint = detail::endpointOf("RotateHookSecret");
  const std::string_view path[] = {hookID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewGetHookPermissionRequest(std::string_view baseURL,
                                                  std::string_view sessionID) {
  static const Endpoint endpoint = detail::endpointOf("GetHookPermission");
  const std::string_view path[] = {sessionID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPatchHookPermissionRequestWithBody(std::string_view baseURL,
                                                            std::string_view sessionID,
                                                            const PatchHookPermissionParams* params,
                                                            std::string_view contentType,
                                                            std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchHookPermission");
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewGetWorkRequest(std::string_view baseURL, std::string_view itemID,
                                        const GetWorkParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetWork");
  const std::string_view path[] = {itemID};
  if (params == nullptr) return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Workspace)};
  return BuildRequest(endpoint, baseURL, path, values, std::nullopt, {});
}

}  // namespace veltra::protocol
