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
  const std::string_view path[] = {artifactID};
  return BuildRequest(kGetArtifact, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewListDiscordBotsRequest(std::string_view baseURL) {
  return BuildRequest(kListDiscordBots, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewCreateDiscordBotRequestWithBody(std::string_view baseURL,
                                                         std::string_view contentType,
                                                         std::string body) {
  return BuildRequest(kCreateDiscordBot, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewCreateDiscordBotRequest(std::string_view baseURL,
                                                 const DiscordBotCreate& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewCreateDiscordBotRequestWithBody(baseURL, "application/json", std::move(bytes));
}

Result<http::Request> NewDeleteDiscordBotRequest(std::string_view baseURL, std::string_view botID,
                                                 const DeleteDiscordBotParams* params) {
  const std::string_view path[] = {botID};
  if (params == nullptr)
    return BuildRequest(kDeleteDiscordBot, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kDeleteDiscordBot, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewPatchDiscordBotRequestWithBody(std::string_view baseURL,
                                                        std::string_view botID,
                                                        const PatchDiscordBotParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  const std::string_view path[] = {botID};
  if (params == nullptr)
    return BuildRequest(kPatchDiscordBot, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchDiscordBot, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewPutDiscordChannelRequestWithBody(std::string_view baseURL,
                                                          std::string_view botID,
                                                          std::string_view channelID,
                                                          std::string_view contentType,
                                                          std::string body) {
  const std::string_view path[] = {botID, channelID};
  return BuildRequest(kPutDiscordChannel, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewPutDiscordChannelRequest(std::string_view baseURL, std::string_view botID,
                                                  std::string_view channelID,
                                                  const DiscordChannelSetting& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewPutDiscordChannelRequestWithBody(baseURL, botID, channelID, "application/json",
                                             std::move(bytes));
}

Result<http::Request> NewGetDiscordDMsRequest(std::string_view baseURL, std::string_view botID) {
  const std::string_view path[] = {botID};
  return BuildRequest(kGetDiscordDMs, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewDeleteDiscordDMRequest(std::string_view baseURL, std::string_view botID,
                                                std::string_view userID) {
  const std::string_view path[] = {botID, userID};
  return BuildRequest(kDeleteDiscordDM, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPutDiscordDMRequestWithBody(std::string_view baseURL,
                                                     std::string_view botID,
                                                     std::string_view userID,
                                                     std::string_view contentType,
                                                     std::string body) {
  const std::string_view path[] = {botID, userID};
  return BuildRequest(kPutDiscordDM, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewPutDiscordDMRequest(std::string_view baseURL, std::string_view botID,
                                             std::string_view userID, const DiscordAllow& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewPutDiscordDMRequestWithBody(baseURL, botID, userID, "application/json",
                                        std::move(bytes));
}

Result<http::Request> NewListDiscordGuildsRequest(std::string_view baseURL,
                                                  std::string_view botID) {
  const std::string_view path[] = {botID};
  return BuildRequest(kListDiscordGuilds, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewDeleteDiscordRequestRequest(std::string_view baseURL,
                                                     std::string_view botID,
                                                     std::string_view userID) {
  const std::string_view path[] = {botID, userID};
  return BuildRequest(kDeleteDiscordRequest, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetLinkGroupRequest(std::string_view baseURL,
                                             const GetLinkGroupParams* params) {
  if (params == nullptr) return BuildRequest(kGetLinkGroup, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Workspace), detail::paramOf(params->View),
                               detail::paramOf(params->Limit), detail::paramOf(params->Next)};
  return BuildRequest(kGetLinkGroup, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewMergeLinkGroupsRequestWithBody(std::string_view baseURL,
                                                        const MergeLinkGroupsParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  if (params == nullptr)
    return BuildRequest(kMergeLinkGroups, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->Workspace), detail::paramOf(params->View),
                               detail::paramOf(params->IfMatch)};
  return BuildRequest(kMergeLinkGroups, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewDropQueuedRequestWithBody(std::string_view baseURL,
                                                   std::string_view sessionID,
                                                   std::string_view itemID,
                                                   std::string_view contentType, std::string body) {
  const std::string_view path[] = {sessionID, itemID};
  return BuildRequest(kDropQueued, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewGetPaperclipsRequest(std::string_view baseURL, std::string_view itemID) {
  const std::string_view path[] = {itemID};
  return BuildRequest(kGetPaperclips, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetPhotonStatusRequest(std::string_view baseURL) {
  return BuildRequest(kGetPhotonStatus, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewListSessionQuestionsRequest(std::string_view baseURL,
                                                     std::string_view sessionID,
                                                     const ListSessionQuestionsParams* params) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kListSessionQuestions, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Status)};
  return BuildRequest(kListSessionQuestions, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewAnswerQuestionSetRequestWithBody(std::string_view baseURL,
                                                          std::string_view setID,
                                                          std::string_view contentType,
                                                          std::string body) {
  const std::string_view path[] = {setID};
  return BuildRequest(kAnswerQuestionSet, baseURL, path, {}, contentType, std::move(body));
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
  const std::string_view path[] = {setID};
  return BuildRequest(kDismissQuestionSet, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewDismissQuestionSetRequest(std::string_view baseURL, std::string_view setID,
                                                   const QuestionDismissRequest& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewDismissQuestionSetRequestWithBody(baseURL, setID, "application/json", std::move(bytes));
}

Result<http::Request> NewListHooksRequest(std::string_view baseURL, const ListHooksParams* params) {
  if (params == nullptr) return BuildRequest(kListHooks, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->SessionID), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(kListHooks, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewCreateHookRequestWithBody(std::string_view baseURL,
                                                   std::string_view contentType, std::string body) {
  return BuildRequest(kCreateHook, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewCreateHookRequest(std::string_view baseURL, const HookCreate& body) {
  VELTRA_ASSIGN_OR_RETURN(std::string bytes, json::Encode(body));
  return NewCreateHookRequestWithBody(baseURL, "application/json", std::move(bytes));
}

Result<http::Request> NewDeleteHookRequest(std::string_view baseURL, std::string_view hookID,
                                           const DeleteHookParams* params) {
  const std::string_view path[] = {hookID};
  if (params == nullptr) return BuildRequest(kDeleteHook, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->View), detail::paramOf(params->IfMatch)};
  return BuildRequest(kDeleteHook, baseURL, path, values, std::nullopt, {});
}

Result<http::Request> NewPatchHookRequestWithBody(std::string_view baseURL, std::string_view hookID,
                                                  const PatchHookParams* params,
                                                  std::string_view contentType, std::string body) {
  const std::string_view path[] = {hookID};
  if (params == nullptr)
    return BuildRequest(kPatchHook, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->View), detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchHook, baseURL, path, values, contentType, std::move(body));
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
  const std::string_view path[] = {hookID};
  if (params == nullptr)
    return BuildRequest(kRotateHookSecret, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kRotateHookSecret, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewGetHookPermissionRequest(std::string_view baseURL,
                                                  std::string_view sessionID) {
  const std::string_view path[] = {sessionID};
  return BuildRequest(kGetHookPermission, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPatchHookPermissionRequestWithBody(std::string_view baseURL,
                                                            std::string_view sessionID,
                                                            const PatchHookPermissionParams* params,
                                                            std::string_view contentType,
                                                            std::string body) {
  const std::string_view path[] = {sessionID};
  if (params == nullptr)
    return BuildRequest(kPatchHookPermission, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchHookPermission, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewGetWorkRequest(std::string_view baseURL, std::string_view itemID,
                                        const GetWorkParams* params) {
  const std::string_view path[] = {itemID};
  if (params == nullptr) return BuildRequest(kGetWork, baseURL, path, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Workspace)};
  return BuildRequest(kGetWork, baseURL, path, values, std::nullopt, {});
}

}  // namespace veltra::protocol
