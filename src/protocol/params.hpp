// Parameter records of the request builders: one per endpoint that takes query
// or header parameters, named after its operation. Fields are the query
// parameters, then the header parameters, each in the order in which the
// request carries them; an optional parameter is written only when present.
// The comment beside a field names the query key or the header it fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltra::protocol {

// NewAnswerLoginRequestWithBody: PATCH /auth/logins/{login_id}
struct AnswerLoginParams {
  std::string IfMatch{};  // header If-Match
};

// NewListHostsRequest: GET /hosts
struct ListHostsParams {
  std::optional<std::string> Target{};  // query target
  std::optional<int64_t> Limit{};       // query limit
  std::optional<std::string> Next{};    // query next
};

// NewListModelsRequest: GET /models
struct ListModelsParams {
  std::optional<std::string> View{};             // query view
  std::optional<std::string> Extension{};        // query extension
  std::optional<std::string> Host{};             // query host
  std::optional<std::string> Model{};            // query model
  std::optional<std::string> ProviderProfile{};  // query provider_profile
  std::optional<std::string> Session{};          // query session
  std::optional<std::string> Initial{};          // query initial
  std::optional<std::string> Provider{};         // query provider
  std::optional<std::string> Endpoint{};         // query endpoint
  std::optional<int64_t> Limit{};                // query limit
  std::optional<std::string> Next{};             // query next
};

// NewGetServerRequest: GET /server
struct GetServerParams {
  std::optional<std::string> Include{};        // query include
  std::optional<int64_t> Limit{};              // query limit
  std::optional<std::string> Next{};           // query next
  std::optional<std::string> QuotaProvider{};  // query quota_provider
  std::optional<std::string> QuotaAccount{};   // query quota_account
  std::optional<std::string> QuotaLimit{};     // query quota_limit
  std::optional<std::string> QuotaSince{};     // query quota_since
};

// NewConfigurePairingRequestWithBody: PATCH /server/iroh
struct ConfigurePairingParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchCapabilitySettingsRequestWithBody: PATCH /settings/capabilities
struct PatchCapabilitySettingsParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchDeclaredSettingsRequestWithBody: PATCH /settings/extension_settings
struct PatchDeclaredSettingsParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchExtensionSettingsRequestWithBody: PATCH /settings/extensions
struct PatchExtensionSettingsParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchMCPSettingsRequestWithBody: PATCH /settings/mcp
struct PatchMCPSettingsParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchModelSettingsRequestWithBody: PATCH /settings/models
struct PatchModelSettingsParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchProviderSettingsRequestWithBody: PATCH /settings/providers
struct PatchProviderSettingsParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchUISettingsRequestWithBody: PATCH /settings/ui
struct PatchUISettingsParams {
  std::string IfMatch{};  // header If-Match
};

// NewGetStorageRequest: GET /storage
struct GetStorageParams {
  std::optional<std::string> SessionsNext{};  // query sessions_next
  std::optional<std::string> FilesNext{};     // query files_next
  std::optional<int64_t> Limit{};             // query limit
};

// NewGetTransferPreflightRequest: GET /transfers/preflight
struct GetTransferPreflightParams {
  std::string SessionID{};  // query session_id
  std::string Target{};     // query target
};

// NewGetUsageRequest: GET /usage
struct GetUsageParams {
  std::optional<int64_t> Days{};              // query days
  std::optional<int64_t> UtcOffsetMinutes{};  // query utc_offset_minutes
  std::optional<std::string> Provider{};      // query provider
  std::optional<std::string> Account{};       // query account
};

// NewGetWorkspacesRequest: GET /workspaces
struct GetWorkspacesParams {
  std::optional<std::string> Location{};  // query location
  std::optional<std::string> Include{};   // query include
  std::optional<bool> Worktree{};         // query worktree
  std::optional<int64_t> Limit{};         // query limit
  std::optional<std::string> Next{};      // query next
};

// NewListSessionsRequest: GET /sessions
struct ListSessionsParams {
  std::optional<std::string> Scope{};      // query scope
  std::optional<std::string> ParentID{};   // query parent_id
  std::optional<std::string> FamilyID{};   // query family_id
  std::optional<std::string> Workspace{};  // query workspace
  std::optional<std::string> Search{};     // query search
  std::optional<bool> Archived{};          // query archived
  std::optional<bool> NeedsReload{};       // query needs_reload
  std::optional<bool> Acp{};               // query acp
  std::optional<bool> Worktree{};          // query worktree
  std::optional<bool> Pinned{};            // query pinned
  std::optional<bool> Children{};          // query children
  std::optional<bool> Empty{};             // query empty
  std::optional<std::string> Sort{};       // query sort
  std::optional<int64_t> Limit{};          // query limit
  std::optional<std::string> Next{};       // query next
};

// NewDeleteSessionRequest: DELETE /sessions/{session_id}
struct DeleteSessionParams {
  std::optional<std::string> Scope{};           // query scope
  std::optional<std::string> FamilyRevision{};  // query family_revision
  std::string IfMatch{};                        // header If-Match
};

// NewGetSessionRequest: GET /sessions/{session_id}
struct GetSessionParams {
  std::optional<int64_t> Tail{};  // query tail
};

// NewCreateSessionRequestWithBody: PUT /sessions/{session_id}
struct CreateSessionParams {
  std::string IfNoneMatch{};                           // header If-None-Match
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewReleaseACPSessionRequest: DELETE /sessions/{session_id}/acp-attachment
struct ReleaseACPSessionParams {
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewAttachACPSessionRequestWithBody: PUT /sessions/{session_id}/acp-attachment
struct AttachACPSessionParams {
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewRenewACPSessionRequestWithBody: POST /sessions/{session_id}/acp-attachment/renew
struct RenewACPSessionParams {
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewGetCatalogRequest: GET /sessions/{session_id}/catalog
struct GetCatalogParams {
  std::optional<std::string> Kind{};  // query kind
  std::optional<int64_t> Limit{};     // query limit
  std::optional<std::string> Next{};  // query next
};

// NewGetCompactionRequest: GET /sessions/{session_id}/compactions/{action_id}
struct GetCompactionParams {
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewPutCompactionRequestWithBody: PUT /sessions/{session_id}/compactions/{action_id}
struct PutCompactionParams {
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewPatchSessionRequestWithBody: PATCH /sessions/{session_id}/configuration
struct PatchSessionParams {
  std::string IfMatch{};                               // header If-Match
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewGetContextSectionRequest: GET
// /sessions/{session_id}/context/{snapshot_id}/sections/{section_id}
struct GetContextSectionParams {
  int64_t Page{};  // query page
};

// NewWatchSessionRequest: GET /sessions/{session_id}/events
struct WatchSessionParams {
  std::optional<int64_t> Tail{};                 // query tail
  std::optional<std::string> AfterGeneration{};  // query after_generation
  std::optional<int64_t> AfterSeq{};             // query after_seq
};

// NewGetHistoryRequest: GET /sessions/{session_id}/history
struct GetHistoryParams {
  std::optional<std::string> View{};  // query view
  std::optional<int64_t> Before{};    // query before
  std::optional<int64_t> After{};     // query after
  std::optional<std::string> Next{};  // query next
  std::optional<int64_t> Limit{};     // query limit
};

// NewGetHistoryContentBatchRequest: GET /sessions/{session_id}/history/content
struct GetHistoryContentBatchParams {
  std::string Entries{};              // query entries
  std::optional<std::string> Next{};  // query next
};

// NewPutInputRequestWithBody: PUT /sessions/{session_id}/inputs/{input_id}
struct PutInputParams {
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewCancelInputRequestWithBody: POST /sessions/{session_id}/inputs/{input_id}/cancel
struct CancelInputParams {
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewGetSessionRequestsRequest: GET /sessions/{session_id}/requests
struct GetSessionRequestsParams {
  std::optional<int64_t> After{};     // query after
  std::optional<int64_t> SinceMs{};   // query since_ms
  std::optional<int64_t> Limit{};     // query limit
  std::optional<std::string> Next{};  // query next
};

// NewMoveSessionWorkspaceRequestWithBody: POST /sessions/{session_id}/workspace
struct MoveSessionWorkspaceParams {
  std::string IfMatch{};                               // header If-Match
  std::optional<std::string> VeltraAttachmentToken{};  // header Veltra-Attachment-Token
};

// NewDeleteDiscordBotRequest: DELETE /extensions/discord/bots/{bot_id}
struct DeleteDiscordBotParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchDiscordBotRequestWithBody: PATCH /extensions/discord/bots/{bot_id}
struct PatchDiscordBotParams {
  std::string IfMatch{};  // header If-Match
};

// NewGetLinkGroupRequest: GET /extensions/links/groups
struct GetLinkGroupParams {
  std::string Workspace{};            // query workspace
  std::optional<std::string> View{};  // query view
  std::optional<int64_t> Limit{};     // query limit
  std::optional<std::string> Next{};  // query next
};

// NewMergeLinkGroupsRequestWithBody: POST /extensions/links/groups
struct MergeLinkGroupsParams {
  std::string Workspace{};  // query workspace
  std::string View{};       // query view
  std::string IfMatch{};    // header If-Match
};

// NewListSessionQuestionsRequest: GET /extensions/questions/sessions/{session_id}
struct ListSessionQuestionsParams {
  std::optional<std::string> Status{};  // query status
};

// NewListHooksRequest: GET /extensions/webhooks/hooks
struct ListHooksParams {
  std::optional<std::string> SessionID{};  // query session_id
  std::optional<int64_t> Limit{};          // query limit
  std::optional<std::string> Next{};       // query next
};

// NewDeleteHookRequest: DELETE /extensions/webhooks/hooks/{hook_id}
struct DeleteHookParams {
  std::string View{};     // query view
  std::string IfMatch{};  // header If-Match
};

// NewPatchHookRequestWithBody: PATCH /extensions/webhooks/hooks/{hook_id}
struct PatchHookParams {
  std::string View{};     // query view
  std::string IfMatch{};  // header If-Match
};

// NewRotateHookSecretRequestWithBody: POST /extensions/webhooks/hooks/{hook_id}/secret
struct RotateHookSecretParams {
  std::string IfMatch{};  // header If-Match
};

// NewPatchHookPermissionRequestWithBody: PATCH /extensions/webhooks/permissions/{session_id}
struct PatchHookPermissionParams {
  std::string IfMatch{};  // header If-Match
};

// NewGetWorkRequest: GET /extensions/work/items/{item_id}
struct GetWorkParams {
  std::string Workspace{};  // query workspace
};

}  // namespace veltra::protocol
