// Request builders of the daemon API: one pure function per endpoint that turns
// the daemon's base URL, the path parameters, the parameter record and, where
// the endpoint has one, a content type and a body into one unsent request.
//
// Names and arguments: New<Operation>Request(baseURL, path parameters in path
// order[, params]) for an endpoint without a body; New<Operation>RequestWithBody
// (baseURL, path parameters[, params], contentType, body) for one with a body;
// and for eight endpoints a JSON form that takes the body record and encodes
// it itself. A null params pointer means no record: the request then carries
// no query and no header parameters at all.
//
// The URL is the endpoint's path resolved against the base URL like the
// relative reference "." + path: scheme, authority and the base path up to its
// last "/" are kept, the base's query and fragment are not; an empty base URL
// gives a relative URL beginning with "/". A path value is escaped as exactly
// one segment; "." and ".." are refused, because the daemon or a proxy could
// resolve them into another resource. Builders keep no state; any thread may
// call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http/client.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/params.hpp"

namespace veltra::protocol {

// Body records of the JSON forms.
struct DiscordBotCreate;
struct DiscordChannelSetting;
struct DiscordAllow;
struct QuestionAnswerRequest;
struct QuestionDismissRequest;
struct HookCreate;
struct RewindRequest;
struct HookPatch;

// One query or header parameter's value as the generic builder takes it. The
// text is borrowed.
struct ParamValue {
  enum class Kind : uint8_t { Absent, String, Integer, Boolean };
  Kind kind = Kind::Absent;
  std::string_view text{};
  int64_t integer = 0;
  bool boolean = false;
};

// The generic builder behind every named one. pathValues fill the template's
// parameters in order; params is empty when there is no parameter record, and
// otherwise holds one value per entry of endpoint.Params. contentType is set
// for endpoints with a body (and then becomes Content-Type exactly as given).
Result<http::Request> BuildRequest(const Endpoint& endpoint, std::string_view baseURL,
                                   std::span<const std::string_view> pathValues,
                                   std::span<const ParamValue> params,
                                   std::optional<std::string_view> contentType, std::string body);

// Appends s escaped as one path segment: ASCII letters, digits and
// "-._~$&+:=@" stay, every other byte becomes %XX (upper-case hex).
void AppendPathSegment(std::string& out, std::string_view s);
// Appends an identifier as one path segment; "." and ".." are refused with
// "path parameter <name> cannot be ..." since they would name another resource.
Error AppendPathIdentifier(std::string& out, std::string_view name, std::string_view value);
// Appends s escaped for a query component: ASCII letters, digits and "-._~"
// stay, every other byte (the space included) becomes %XX.
void AppendQueryComponent(std::string& out, std::string_view s);
// The same in form style, for the paths that callers format themselves: the
// space becomes "+" instead of "%20".
void AppendFormQueryValue(std::string& out, std::string_view s);

// ---- The server, sign-in and accounts, settings and daemon-wide resources.

// GET /auth
Result<http::Request> NewGetAuthRequest(std::string_view baseURL);
// DELETE /auth/accounts/{account_id}
Result<http::Request> NewDeleteAccountRequest(std::string_view baseURL, std::string_view accountID);
// PATCH /auth/accounts/{account_id}
Result<http::Request> NewPatchAccountRequestWithBody(std::string_view baseURL,
                                                     std::string_view accountID,
                                                     std::string_view contentType,
                                                     std::string body);
// PUT /auth/keys/{account_id}
Result<http::Request> NewPutKeyAccountRequestWithBody(std::string_view baseURL,
                                                      std::string_view accountID,
                                                      std::string_view contentType,
                                                      std::string body);
// DELETE /auth/logins/{login_id}
Result<http::Request> NewCancelLoginRequest(std::string_view baseURL, std::string_view loginID);
// GET /auth/logins/{login_id}
Result<http::Request> NewGetLoginRequest(std::string_view baseURL, std::string_view loginID);
// PATCH /auth/logins/{login_id}
Result<http::Request> NewAnswerLoginRequestWithBody(std::string_view baseURL,
                                                    std::string_view loginID,
                                                    const AnswerLoginParams* params,
                                                    std::string_view contentType, std::string body);
// PUT /auth/logins/{login_id}
Result<http::Request> NewCreateLoginRequestWithBody(std::string_view baseURL,
                                                    std::string_view loginID,
                                                    std::string_view contentType, std::string body);
// GET /hosts
Result<http::Request> NewListHostsRequest(std::string_view baseURL, const ListHostsParams* params);
// POST /hosts/{host}/probe
Result<http::Request> NewProbeHostRequestWithBody(std::string_view baseURL, std::string_view host,
                                                  std::string_view contentType, std::string body);
// GET /models
Result<http::Request> NewListModelsRequest(std::string_view baseURL,
                                           const ListModelsParams* params);
// GET /server
Result<http::Request> NewGetServerRequest(std::string_view baseURL, const GetServerParams* params);
// DELETE /server/iroh
Result<http::Request> NewDisablePairingRequest(std::string_view baseURL);
// PATCH /server/iroh
Result<http::Request> NewConfigurePairingRequestWithBody(std::string_view baseURL,
                                                         const ConfigurePairingParams* params,
                                                         std::string_view contentType,
                                                         std::string body);
// GET /server/iroh/browsers
Result<http::Request> NewListPairedBrowsersRequest(std::string_view baseURL);
// DELETE /server/iroh/browsers/{signer_id}
Result<http::Request> NewRevokePairedBrowserRequest(std::string_view baseURL,
                                                    std::string_view signerID);
// PATCH /server/iroh/browsers/{signer_id}
Result<http::Request> NewRenamePairedBrowserRequestWithBody(std::string_view baseURL,
                                                            std::string_view signerID,
                                                            std::string_view contentType,
                                                            std::string body);
// POST /server/iroh/invitations
Result<http::Request> NewCreatePairingInvitationRequestWithBody(std::string_view baseURL,
                                                                std::string_view contentType,
                                                                std::string body);
// POST /server/shutdown
Result<http::Request> NewShutdownServerRequestWithBody(std::string_view baseURL,
                                                       std::string_view contentType,
                                                       std::string body);
// GET /settings
Result<http::Request> NewGetSettingsRequest(std::string_view baseURL);
// PATCH /settings/capabilities
Result<http::Request> NewPatchCapabilitySettingsRequestWithBody(
    std::string_view baseURL, const PatchCapabilitySettingsParams* params,
    std::string_view contentType, std::string body);
// GET /settings/extension_settings
Result<http::Request> NewGetDeclaredSettingsRequest(std::string_view baseURL);
// PATCH /settings/extension_settings
Result<http::Request> NewPatchDeclaredSettingsRequestWithBody(
    std::string_view baseURL, const PatchDeclaredSettingsParams* params,
    std::string_view contentType, std::string body);
// PATCH /settings/extensions
Result<http::Request> NewPatchExtensionSettingsRequestWithBody(
    std::string_view baseURL, const PatchExtensionSettingsParams* params,
    std::string_view contentType, std::string body);
// PATCH /settings/mcp
Result<http::Request> NewPatchMCPSettingsRequestWithBody(std::string_view baseURL,
                                                         const PatchMCPSettingsParams* params,
                                                         std::string_view contentType,
                                                         std::string body);
// PATCH /settings/models
Result<http::Request> NewPatchModelSettingsRequestWithBody(std::string_view baseURL,
                                                           const PatchModelSettingsParams* params,
                                                           std::string_view contentType,
                                                           std::string body);
// PATCH /settings/providers
Result<http::Request> NewPatchProviderSettingsRequestWithBody(
    std::string_view baseURL, const PatchProviderSettingsParams* params,
    std::string_view contentType, std::string body);
// GET /settings/ui
Result<http::Request> NewGetUISettingsRequest(std::string_view baseURL);
// PATCH /settings/ui
Result<http::Request> NewPatchUISettingsRequestWithBody(std::string_view baseURL,
                                                        const PatchUISettingsParams* params,
                                                        std::string_view contentType,
                                                        std::string body);
// GET /storage
Result<http::Request> NewGetStorageRequest(std::string_view baseURL,
                                           const GetStorageParams* params);
// GET /transfers/preflight
Result<http::Request> NewGetTransferPreflightRequest(std::string_view baseURL,
                                                     const GetTransferPreflightParams* params);
// GET /transfers/{transfer_id}
Result<http::Request> NewGetTransferRequest(std::string_view baseURL, std::string_view transferID);
// POST /transfers/{transfer_id}/finish
Result<http::Request> NewFinishTransferRequest(std::string_view baseURL,
                                               std::string_view transferID);
// GET /usage
Result<http::Request> NewGetUsageRequest(std::string_view baseURL, const GetUsageParams* params);
// GET /workspaces
Result<http::Request> NewGetWorkspacesRequest(std::string_view baseURL,
                                              const GetWorkspacesParams* params);

// ---- Sessions and their sub-resources.

// GET /sessions
Result<http::Request> NewListSessionsRequest(std::string_view baseURL,
                                             const ListSessionsParams* params);
// DELETE /sessions/{session_id}
Result<http::Request> NewDeleteSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                              const DeleteSessionParams* params);
// GET /sessions/{session_id}
Result<http::Request> NewGetSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetSessionParams* params);
// PUT /sessions/{session_id}
Result<http::Request> NewCreateSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      const CreateSessionParams* params,
                                                      std::string_view contentType,
                                                      std::string body);
// DELETE /sessions/{session_id}/acp-attachment
Result<http::Request> NewReleaseACPSessionRequest(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  const ReleaseACPSessionParams* params);
// PUT /sessions/{session_id}/acp-attachment
Result<http::Request> NewAttachACPSessionRequestWithBody(std::string_view baseURL,
                                                         std::string_view sessionID,
                                                         const AttachACPSessionParams* params,
                                                         std::string_view contentType,
                                                         std::string body);
// POST /sessions/{session_id}/acp-attachment/renew
Result<http::Request> NewRenewACPSessionRequestWithBody(std::string_view baseURL,
                                                        std::string_view sessionID,
                                                        const RenewACPSessionParams* params,
                                                        std::string_view contentType,
                                                        std::string body);
// GET /sessions/{session_id}/acp-plan
Result<http::Request> NewGetACPPlanRequest(std::string_view baseURL, std::string_view sessionID);
// GET /sessions/{session_id}/catalog
Result<http::Request> NewGetCatalogRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetCatalogParams* params);
// GET /sessions/{session_id}/compactions/{action_id}
Result<http::Request> NewGetCompactionRequest(std::string_view baseURL, std::string_view sessionID,
                                              std::string_view actionID,
                                              const GetCompactionParams* params);
// PUT /sessions/{session_id}/compactions/{action_id}
Result<http::Request> NewPutCompactionRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, std::string_view actionID,
    const PutCompactionParams* params, std::string_view contentType, std::string body);
// GET /sessions/{session_id}/configuration
Result<http::Request> NewGetSessionConfigurationRequest(std::string_view baseURL,
                                                        std::string_view sessionID);
// PATCH /sessions/{session_id}/configuration
Result<http::Request> NewPatchSessionRequestWithBody(std::string_view baseURL,
                                                     std::string_view sessionID,
                                                     const PatchSessionParams* params,
                                                     std::string_view contentType,
                                                     std::string body);
// GET /sessions/{session_id}/context
Result<http::Request> NewGetContextRequest(std::string_view baseURL, std::string_view sessionID);
// GET /sessions/{session_id}/context/{snapshot_id}/sections/{section_id}
Result<http::Request> NewGetContextSectionRequest(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view snapshotID,
                                                  std::string_view sectionID,
                                                  const GetContextSectionParams* params);
// GET /sessions/{session_id}/context-window
Result<http::Request> NewGetContextWindowRequest(std::string_view baseURL,
                                                 std::string_view sessionID);
// GET /sessions/{session_id}/events
Result<http::Request> NewWatchSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                             const WatchSessionParams* params);
// GET /sessions/{session_id}/history
Result<http::Request> NewGetHistoryRequest(std::string_view baseURL, std::string_view sessionID,
                                           const GetHistoryParams* params);
// GET /sessions/{session_id}/history/content
Result<http::Request> NewGetHistoryContentBatchRequest(std::string_view baseURL,
                                                       std::string_view sessionID,
                                                       const GetHistoryContentBatchParams* params);
// GET /sessions/{session_id}/inputs/{input_id}
Result<http::Request> NewGetInputRequest(std::string_view baseURL, std::string_view sessionID,
                                         std::string_view inputID);
// PUT /sessions/{session_id}/inputs/{input_id}
Result<http::Request> NewPutInputRequestWithBody(std::string_view baseURL,
                                                 std::string_view sessionID,
                                                 std::string_view inputID,
                                                 const PutInputParams* params,
                                                 std::string_view contentType, std::string body);
// POST /sessions/{session_id}/inputs/{input_id}/cancel
Result<http::Request> NewCancelInputRequestWithBody(std::string_view baseURL,
                                                    std::string_view sessionID,
                                                    std::string_view inputID,
                                                    const CancelInputParams* params,
                                                    std::string_view contentType, std::string body);
// POST /sessions/{session_id}/inputs/{input_id}/edit
Result<http::Request> NewEditInputRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view inputID,
                                                  std::string_view contentType, std::string body);
// DELETE /sessions/{session_id}/inputs/{input_id}/hold
Result<http::Request> NewReleaseInputRequest(std::string_view baseURL, std::string_view sessionID,
                                             std::string_view inputID);
// POST /sessions/{session_id}/inputs/{input_id}/hold
Result<http::Request> NewHoldInputRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view inputID,
                                                  std::string_view contentType, std::string body);
// POST /sessions/{session_id}/interrupt
Result<http::Request> NewInterruptSessionRequestWithBody(std::string_view baseURL,
                                                         std::string_view sessionID,
                                                         std::string_view contentType,
                                                         std::string body);
// POST /sessions/{session_id}/kernel/restart
Result<http::Request> NewRestartKernelRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body);
// POST /sessions/{session_id}/kernel/upgrade
Result<http::Request> NewUpgradeKernelRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body);
// POST /sessions/{session_id}/move
Result<http::Request> NewMoveSessionToDaemonRequestWithBody(std::string_view baseURL,
                                                            std::string_view sessionID,
                                                            std::string_view contentType,
                                                            std::string body);
// POST /sessions/{session_id}/reload
Result<http::Request> NewReloadSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body);
// GET /sessions/{session_id}/requests
Result<http::Request> NewGetSessionRequestsRequest(std::string_view baseURL,
                                                   std::string_view sessionID,
                                                   const GetSessionRequestsParams* params);
// POST /sessions/{session_id}/rewind
Result<http::Request> NewRewindSessionRequestWithBody(std::string_view baseURL,
                                                      std::string_view sessionID,
                                                      std::string_view contentType,
                                                      std::string body);
// The same, with the body record encoded as application/json.
Result<http::Request> NewRewindSessionRequest(std::string_view baseURL, std::string_view sessionID,
                                              const RewindRequest& body);
// PUT /sessions/{session_id}/side-questions/{question_id}
Result<http::Request> NewPutSideQuestionRequestWithBody(std::string_view baseURL,
                                                        std::string_view sessionID,
                                                        std::string_view questionID,
                                                        std::string_view contentType,
                                                        std::string body);
// POST /sessions/{session_id}/side-questions/{question_id}/cancel
Result<http::Request> NewCancelSideQuestionRequestWithBody(std::string_view baseURL,
                                                           std::string_view sessionID,
                                                           std::string_view questionID,
                                                           std::string_view contentType,
                                                           std::string body);
// GET /sessions/{session_id}/status
Result<http::Request> NewGetSessionStatusRequest(std::string_view baseURL,
                                                 std::string_view sessionID);
// PUT /sessions/{session_id}/uploads/{upload_id}
Result<http::Request> NewPutUploadRequestWithBody(std::string_view baseURL,
                                                  std::string_view sessionID,
                                                  std::string_view uploadID,
                                                  std::string_view contentType, std::string body);
// PUT /sessions/{session_id}/visits/{visit_id}
Result<http::Request> NewRecordVisitRequestWithBody(std::string_view baseURL,
                                                    std::string_view sessionID,
                                                    std::string_view visitID,
                                                    std::string_view contentType, std::string body);
// POST /sessions/{session_id}/workspace
Result<http::Request> NewMoveSessionWorkspaceRequestWithBody(
    std::string_view baseURL, std::string_view sessionID, const MoveSessionWorkspaceParams* params,
    std::string_view contentType, std::string body);

// ---- Extensions.

// GET /extensions/artifacts/items/{artifact_id}
Result<http::Request> NewGetArtifactRequest(std::string_view baseURL, std::string_view artifactID);
// GET /extensions/discord/bots
Result<http::Request> NewListDiscordBotsRequest(std::string_view baseURL);
// POST /extensions/discord/bots
Result<http::Request> NewCreateDiscordBotRequestWithBody(std::string_view baseURL,
                                                         std::string_view contentType,
                                                         std::string body);
// The same, with the body record encoded as application/json.
Result<http::Request> NewCreateDiscordBotRequest(std::string_view baseURL,
                                                 const DiscordBotCreate& body);
// DELETE /extensions/discord/bots/{bot_id}
Result<http::Request> NewDeleteDiscordBotRequest(std::string_view baseURL, std::string_view botID,
                                                 const DeleteDiscordBotParams* params);
// PATCH /extensions/discord/bots/{bot_id}
Result<http::Request> NewPatchDiscordBotRequestWithBody(std::string_view baseURL,
                                                        std::string_view botID,
                                                        const PatchDiscordBotParams* params,
                                                        std::string_view contentType,
                                                        std::string body);
// PUT /extensions/discord/bots/{bot_id}/channels/{channel_id}
Result<http::Request> NewPutDiscordChannelRequestWithBody(std::string_view baseURL,
                                                          std::string_view botID,
                                                          std::string_view channelID,
                                                          std::string_view contentType,
                                                          std::string body);
// The same, with the body record encoded as application/json.
Result<http::Request> NewPutDiscordChannelRequest(std::string_view baseURL, std::string_view botID,
                                                  std::string_view channelID,
                                                  const DiscordChannelSetting& body);
// GET /extensions/discord/bots/{bot_id}/dms
Result<http::Request> NewGetDiscordDMsRequest(std::string_view baseURL, std::string_view botID);
// DELETE /extensions/discord/bots/{bot_id}/dms/{user_id}
Result<http::Request> NewDeleteDiscordDMRequest(std::string_view baseURL, std::string_view botID,
                                                std::string_view userID);
// PUT /extensions/discord/bots/{bot_id}/dms/{user_id}
Result<http::Request> NewPutDiscordDMRequestWithBody(std::string_view baseURL,
                                                     std::string_view botID,
                                                     std::string_view userID,
                                                     std::string_view contentType,
                                                     std::string body);
// The same, with the body record encoded as application/json.
Result<http::Request> NewPutDiscordDMRequest(std::string_view baseURL, std::string_view botID,
                                             std::string_view userID, const DiscordAllow& body);
// GET /extensions/discord/bots/{bot_id}/guilds
Result<http::Request> NewListDiscordGuildsRequest(std::string_view baseURL, std::string_view botID);
// DELETE /extensions/discord/bots/{bot_id}/requests/{user_id}
Result<http::Request> NewDeleteDiscordRequestRequest(std::string_view baseURL,
                                                     std::string_view botID,
                                                     std::string_view userID);
// GET /extensions/links/groups
Result<http::Request> NewGetLinkGroupRequest(std::string_view baseURL,
                                             const GetLinkGroupParams* params);
// POST /extensions/links/groups
Result<http::Request> NewMergeLinkGroupsRequestWithBody(std::string_view baseURL,
                                                        const MergeLinkGroupsParams* params,
                                                        std::string_view contentType,
                                                        std::string body);
// DELETE /extensions/mail/sessions/{session_id}/queue/{item_id}
Result<http::Request> NewDropQueuedRequestWithBody(std::string_view baseURL,
                                                   std::string_view sessionID,
                                                   std::string_view itemID,
                                                   std::string_view contentType, std::string body);
// GET /extensions/paperclips/items/{item_id}
Result<http::Request> NewGetPaperclipsRequest(std::string_view baseURL, std::string_view itemID);
// GET /extensions/photon/status
Result<http::Request> NewGetPhotonStatusRequest(std::string_view baseURL);
// GET /extensions/questions/sessions/{session_id}
Result<http::Request> NewListSessionQuestionsRequest(std::string_view baseURL,
                                                     std::string_view sessionID,
                                                     const ListSessionQuestionsParams* params);
// POST /extensions/questions/sets/{set_id}/answer
Result<http::Request> NewAnswerQuestionSetRequestWithBody(std::string_view baseURL,
                                                          std::string_view setID,
                                                          std::string_view contentType,
                                                          std::string body);
// The same, with the body record encoded as application/json.
Result<http::Request> NewAnswerQuestionSetRequest(std::string_view baseURL, std::string_view setID,
                                                  const QuestionAnswerRequest& body);
// POST /extensions/questions/sets/{set_id}/dismiss
Result<http::Request> NewDismissQuestionSetRequestWithBody(std::string_view baseURL,
                                                           std::string_view setID,
                                                           std::string_view contentType,
                                                           std::string body);
// The same, with the body record encoded as application/json.
Result<http::Request> NewDismissQuestionSetRequest(std::string_view baseURL, std::string_view setID,
                                                   const QuestionDismissRequest& body);
// GET /extensions/webhooks/hooks
Result<http::Request> NewListHooksRequest(std::string_view baseURL, const ListHooksParams* params);
// POST /extensions/webhooks/hooks
Result<http::Request> NewCreateHookRequestWithBody(std::string_view baseURL,
                                                   std::string_view contentType, std::string body);
// The same, with the body record encoded as application/json.
Result<http::Request> NewCreateHookRequest(std::string_view baseURL, const HookCreate& body);
// DELETE /extensions/webhooks/hooks/{hook_id}
Result<http::Request> NewDeleteHookRequest(std::string_view baseURL, std::string_view hookID,
                                           const DeleteHookParams* params);
// PATCH /extensions/webhooks/hooks/{hook_id}
Result<http::Request> NewPatchHookRequestWithBody(std::string_view baseURL, std::string_view hookID,
                                                  const PatchHookParams* params,
                                                  std::string_view contentType, std::string body);
// The same, with the body record encoded as application/merge-patch+json.
Result<http::Request> NewPatchHookRequestWithApplicationMergePatchPlusJSONBody(
    std::string_view baseURL, std::string_view hookID, const PatchHookParams* params,
    const HookPatch& body);
// POST /extensions/webhooks/hooks/{hook_id}/secret
Result<http::Request> NewRotateHookSecretRequestWithBody(std::string_view baseURL,
                                                         std::string_view hookID,
                                                         const RotateHookSecretParams* params,
                                                         std::string_view contentType,
                                                         std::string body);
// GET /extensions/webhooks/permissions/{session_id}
Result<http::Request> NewGetHookPermissionRequest(std::string_view baseURL,
                                                  std::string_view sessionID);
// PATCH /extensions/webhooks/permissions/{session_id}
Result<http::Request> NewPatchHookPermissionRequestWithBody(std::string_view baseURL,
                                                            std::string_view sessionID,
                                                            const PatchHookPermissionParams* params,
                                                            std::string_view contentType,
                                                            std::string body);
// GET /extensions/work/items/{item_id}
Result<http::Request> NewGetWorkRequest(std::string_view baseURL, std::string_view itemID,
                                        const GetWorkParams* params);

}  // namespace veltra::protocol
