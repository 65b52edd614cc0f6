// The endpoint table. Everything a request carries is drawn from these rows:
// the method, the path template, and the query and header parameters in the
// order in which they are written.
#include "protocol/endpoints.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace veltra::protocol {

namespace {

constexpr std::string_view kIfMatch = "If-Match";
constexpr std::string_view kIfNoneMatch = "If-None-Match";
constexpr std::string_view kAttachmentToken = "Veltra-Attachment-Token";

constexpr EndpointParam kAnswerLoginParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kListHostsParams[] = {
    {"target", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kListModelsParams[] = {
    {"view", ParamLocation::Query, ParamType::String, false},
    {"extension", ParamLocation::Query, ParamType::String, false},
    {"host", ParamLocation::Query, ParamType::String, false},
    {"model", ParamLocation::Query, ParamType::String, false},
    {"provider_profile", ParamLocation::Query, ParamType::String, false},
    {"session", ParamLocation::Query, ParamType::String, false},
    {"initial", ParamLocation::Query, ParamType::String, false},
    {"provider", ParamLocation::Query, ParamType::String, false},
    {"endpoint", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kGetServerParams[] = {
    {"include", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false},
    {"quota_provider", ParamLocation::Query, ParamType::String, false},
    {"quota_account", ParamLocation::Query, ParamType::String, false},
    {"quota_limit", ParamLocation::Query, ParamType::String, false},
    {"quota_since", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kConfigurePairingParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchCapabilitySettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchDeclaredSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchExtensionSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchMCPSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchModelSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchProviderSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchUISettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kGetStorageParams[] = {
    {"sessions_next", ParamLocation::Query, ParamType::String, false},
    {"files_next", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false}};
constexpr EndpointParam kGetTransferPreflightParams[] = {
    {"session_id", ParamLocation::Query, ParamType::String, true},
    {"target", ParamLocation::Query, ParamType::String, true}};
constexpr EndpointParam kGetUsageParams[] = {
    {"days", ParamLocation::Query, ParamType::Integer, false},
    {"utc_offset_minutes", ParamLocation::Query, ParamType::Integer, false},
    {"provider", ParamLocation::Query, ParamType::String, false},
    {"account", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kGetWorkspacesParams[] = {
    {"location", ParamLocation::Query, ParamType::String, false},
    {"include", ParamLocation::Query, ParamType::String, false},
    {"worktree", ParamLocation::Query, ParamType::Boolean, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kListSessionsParams[] = {
    {"scope", ParamLocation::Query, ParamType::String, false},
    {"parent_id", ParamLocation::Query, ParamType::String, false},
    {"family_id", ParamLocation::Query, ParamType::String, false},
    {"workspace", ParamLocation::Query, ParamType::String, false},
    {"search", ParamLocation::Query, ParamType::String, false},
    {"archived", ParamLocation::Query, ParamType::Boolean, false},
    {"needs_reload", ParamLocation::Query, ParamType::Boolean, false},
    {"acp", ParamLocation::Query, ParamType::Boolean, false},
    {"worktree", ParamLocation::Query, ParamType::Boolean, false},
    {"pinned", ParamLocation::Query, ParamType::Boolean, false},
    {"children", ParamLocation::Query, ParamType::Boolean, false},
    {"empty", ParamLocation::Query, ParamType::Boolean, false},
    {"sort", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kDeleteSessionParams[] = {
    {"scope", ParamLocation::Query, ParamType::String, false},
    {"family_revision", ParamLocation::Query, ParamType::String, false},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kGetSessionParams[] = {
    {"tail", ParamLocation::Query, ParamType::Integer, false}};
constexpr EndpointParam kCreateSessionParams[] = {
    {kIfNoneMatch, ParamLocation::Header, ParamType::String, true},
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kReleaseACPSessionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kAttachACPSessionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kRenewACPSessionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kGetCatalogParams[] = {
    {"kind", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kGetCompactionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kPutCompactionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kPatchSessionParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true},
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kGetContextSectionParams[] = {
    {"page", ParamLocation::Query, ParamType::Integer, true}};
constexpr EndpointParam kWatchSessionParams[] = {
    {"tail", ParamLocation::Query, ParamType::Integer, false},
    {"after_generation", ParamLocation::Query, ParamType::String, false},
    {"after_seq", ParamLocation::Query, ParamType::Integer, false}};
constexpr EndpointParam kGetHistoryParams[] = {
    {"view", ParamLocation::Query, ParamType::String, false},
    {"before", ParamLocation::Query, ParamType::Integer, false},
    {"after", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false}};
constexpr EndpointParam kGetHistoryContentBatchParams[] = {
    {"entries", ParamLocation::Query, ParamType::String, true},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kPutInputParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kCancelInputParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kGetSessionRequestsParams[] = {
    {"after", ParamLocation::Query, ParamType::Integer, false},
    {"since_ms", ParamLocation::Query, ParamType::Integer, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kMoveSessionWorkspaceParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true},
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
constexpr EndpointParam kDeleteDiscordBotParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchDiscordBotParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kGetLinkGroupParams[] = {
    {"workspace", ParamLocation::Query, ParamType::String, true},
    {"view", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kMergeLinkGroupsParams[] = {
    {"workspace", ParamLocation::Query, ParamType::String, true},
    {"view", ParamLocation::Query, ParamType::String, true},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kListSessionQuestionsParams[] = {
    {"status", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kListHooksParams[] = {
    {"session_id", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
constexpr EndpointParam kDeleteHookParams[] = {
    {"view", ParamLocation::Query, ParamType::String, true},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchHookParams[] = {
    {"view", ParamLocation::Query, ParamType::String, true},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kRotateHookSecretParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kPatchHookPermissionParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
constexpr EndpointParam kGetWorkParams[] = {
    {"workspace", ParamLocation::Query, ParamType::String, true}};

constexpr Endpoint kEndpoints[] = {
    // The server, sign-in and accounts, settings and daemon-wide resources.
    {"GetAuth", "GET", "/auth", {}, BodyKind::None},
    {"DeleteAccount", "DELETE", "/auth/accounts/{account_id}", {}, BodyKind::None},
    {"PatchAccount", "PATCH", "/auth/accounts/{account_id}", {}, BodyKind::JSON},
    {"PutKeyAccount", "PUT", "/auth/keys/{account_id}", {}, BodyKind::JSON},
    {"CancelLogin", "DELETE", "/auth/logins/{login_id}", {}, BodyKind::None},
    {"GetLogin", "GET", "/auth/logins/{login_id}", {}, BodyKind::None},
    {"AnswerLogin", "PATCH", "/auth/logins/{login_id}", kAnswerLoginParams, BodyKind::MergePatch},
    {"CreateLogin", "PUT", "/auth/logins/{login_id}", {}, BodyKind::JSON},
    {"ListHosts", "GET", "/hosts", kListHostsParams, BodyKind::None},
    {"ProbeHost", "POST", "/hosts/{host}/probe", {}, BodyKind::JSON},
    {"ListModels", "GET", "/models", kListModelsParams, BodyKind::None},
    {"GetServer", "GET", "/server", kGetServerParams, BodyKind::None},
    {"DisablePairing", "DELETE", "/server/iroh", {}, BodyKind::None},
    {"ConfigurePairing", "PATCH", "/server/iroh", kConfigurePairingParams, BodyKind::MergePatch},
    {"ListPairedBrowsers", "GET", "/server/iroh/browsers", {}, BodyKind::None},
    {"RevokePairedBrowser", "DELETE", "/server/iroh/browsers/{signer_id}", {}, BodyKind::None},
    {"RenamePairedBrowser", "PATCH", "/server/iroh/browsers/{signer_id}", {}, BodyKind::MergePatch},
    {"CreatePairingInvitation", "POST", "/server/iroh/invitations", {}, BodyKind::JSON},
    {"ShutdownServer", "POST", "/server/shutdown", {}, BodyKind::JSON},
    {"GetSettings", "GET", "/settings", {}, BodyKind::None},
    {"PatchCapabilitySettings", "PATCH", "/settings/capabilities", kPatchCapabilitySettingsParams,
     BodyKind::MergePatch},
    {"GetDeclaredSettings", "GET", "/settings/extension_settings", {}, BodyKind::None},
    {"PatchDeclaredSettings", "PATCH", "/settings/extension_settings", kPatchDeclaredSettingsParams,
     BodyKind::MergePatch},
    {"PatchExtensionSettings", "PATCH", "/settings/extensions", kPatchExtensionSettingsParams,
     BodyKind::MergePatch},
    {"PatchMCPSettings", "PATCH", "/settings/mcp", kPatchMCPSettingsParams, BodyKind::MergePatch},
    {"PatchModelSettings", "PATCH", "/settings/models", kPatchModelSettingsParams,
     BodyKind::MergePatch},
    {"PatchProviderSettings", "PATCH", "/settings/providers", kPatchProviderSettingsParams,
     BodyKind::MergePatch},
    {"GetUISettings", "GET", "/settings/ui", {}, BodyKind::None},
    {"PatchUISettings", "PATCH", "/settings/ui", kPatchUISettingsParams, BodyKind::MergePatch},
    {"GetStorage", "GET", "/storage", kGetStorageParams, BodyKind::None},
    {"GetTransferPreflight", "GET", "/transfers/preflight", kGetTransferPreflightParams,
     BodyKind::None},
    {"GetTransfer", "GET", "/transfers/{transfer_id}", {}, BodyKind::None},
    {"FinishTransfer", "POST", "/transfers/{transfer_id}/finish", {}, BodyKind::None},
    {"GetUsage", "GET", "/usage", kGetUsageParams, BodyKind::None},
    {"GetWorkspaces", "GET", "/workspaces", kGetWorkspacesParams, BodyKind::None},
    // Sessions and their sub-resources.
    {"ListSessions", "GET", "/sessions", kListSessionsParams, BodyKind::None},
    {"DeleteSession", "DELETE", "/sessions/{session_id}", kDeleteSessionParams, BodyKind::None},
    {"GetSession", "GET", "/sessions/{session_id}", kGetSessionParams, BodyKind::None},
    {"CreateSession", "PUT", "/sessions/{session_id}", kCreateSessionParams, BodyKind::JSON},
    {"ReleaseACPSession", "DELETE", "/sessions/{session_id}/acp-attachment",
     kReleaseACPSessionParams, BodyKind::None},
    {"AttachACPSession", "PUT", "/sessions/{session_id}/acp-attachment", kAttachACPSessionParams,
     BodyKind::JSON},
    {"RenewACPSession", "POST", "/sessions/{session_id}/acp-attachment/renew",
     kRenewACPSessionParams, BodyKind::JSON},
    {"GetACPPlan", "GET", "/sessions/{session_id}/acp-plan", {}, BodyKind::None},
    {"GetCatalog", "GET", "/sessions/{session_id}/catalog", kGetCatalogParams, BodyKind::None},
    {"GetCompaction", "GET", "/sessions/{session_id}/compactions/{action_id}", kGetCompactionParams,
     BodyKind::None},
    {"PutCompaction", "PUT", "/sessions/{session_id}/compactions/{action_id}", kPutCompactionParams,
     BodyKind::JSON},
    {"GetSessionConfiguration", "GET", "/sessions/{session_id}/configuration", {}, BodyKind::None},
    {"PatchSession", "PATCH", "/sessions/{session_id}/configuration", kPatchSessionParams,
     BodyKind::MergePatch},
    {"GetContext", "GET", "/sessions/{session_id}/context", {}, BodyKind::None},
    {"GetContextSection", "GET",
     "/sessions/{session_id}/context/{snapshot_id}/sections/{section_id}", kGetContextSectionParams,
     BodyKind::None},
    {"GetContextWindow", "GET", "/sessions/{session_id}/context-window", {}, BodyKind::None},
    {"WatchSession", "GET", "/sessions/{session_id}/events", kWatchSessionParams, BodyKind::None},
    {"GetHistory", "GET", "/sessions/{session_id}/history", kGetHistoryParams, BodyKind::None},
    {"GetHistoryContentBatch", "GET", "/sessions/{session_id}/history/content",
     kGetHistoryContentBatchParams, BodyKind::None},
    {"GetInput", "GET", "/sessions/{session_id}/inputs/{input_id}", {}, BodyKind::None},
    {"PutInput", "PUT", "/sessions/{session_id}/inputs/{input_id}", kPutInputParams,
     BodyKind::JSON},
    {"CancelInput", "POST", "/sessions/{session_id}/inputs/{input_id}/cancel", kCancelInputParams,
     BodyKind::JSON},
    {"EditInput", "POST", "/sessions/{session_id}/inputs/{input_id}/edit", {}, BodyKind::JSON},
    {"ReleaseInput", "DELETE", "/sessions/{session_id}/inputs/{input_id}/hold", {}, BodyKind::None},
    {"HoldInput", "POST", "/sessions/{session_id}/inputs/{input_id}/hold", {}, BodyKind::JSON},
    {"InterruptSession", "POST", "/sessions/{session_id}/interrupt", {}, BodyKind::JSON},
    {"RestartKernel", "POST", "/sessions/{session_id}/kernel/restart", {}, BodyKind::JSON},
    {"UpgradeKernel", "POST", "/sessions/{session_id}/kernel/upgrade", {}, BodyKind::JSON},
    {"MoveSessionToDaemon", "POST", "/sessions/{session_id}/move", {}, BodyKind::JSON},
    {"ReloadSession", "POST", "/sessions/{session_id}/reload", {}, BodyKind::JSON},
    {"GetSessionRequests", "GET", "/sessions/{session_id}/requests", kGetSessionRequestsParams,
     BodyKind::None},
    {"RewindSession", "POST", "/sessions/{session_id}/rewind", {}, BodyKind::JSON},
    {"PutSideQuestion",
     "PUT",
     "/sessions/{session_id}/side-questions/{question_id}",
     {},
     BodyKind::JSON},
    {"CancelSideQuestion",
     "POST",
     "/sessions/{session_id}/side-questions/{question_id}/cancel",
     {},
     BodyKind::JSON},
    {"GetSessionStatus", "GET", "/sessions/{session_id}/status", {}, BodyKind::None},
    {"PutUpload", "PUT", "/sessions/{session_id}/uploads/{upload_id}", {}, BodyKind::Raw},
    {"RecordVisit", "PUT", "/sessions/{session_id}/visits/{visit_id}", {}, BodyKind::JSON},
    {"MoveSessionWorkspace", "POST", "/sessions/{session_id}/workspace",
     kMoveSessionWorkspaceParams, BodyKind::JSON},
    // Extensions.
    {"GetArtifact", "GET", "/extensions/artifacts/items/{artifact_id}", {}, BodyKind::None},
    {"ListDiscordBots", "GET", "/extensions/discord/bots", {}, BodyKind::None},
    {"CreateDiscordBot", "POST", "/extensions/discord/bots", {}, BodyKind::JSON},
    {"DeleteDiscordBot", "DELETE", "/extensions/discord/bots/{bot_id}", kDeleteDiscordBotParams,
     BodyKind::None},
    {"PatchDiscordBot", "PATCH", "/extensions/discord/bots/{bot_id}", kPatchDiscordBotParams,
     BodyKind::MergePatch},
    {"PutDiscordChannel",
     "PUT",
     "/extensions/discord/bots/{bot_id}/channels/{channel_id}",
     {},
     BodyKind::JSON},
    {"GetDiscordDMs", "GET", "/extensions/discord/bots/{bot_id}/dms", {}, BodyKind::None},
    {"DeleteDiscordDM",
     "DELETE",
     "/extensions/discord/bots/{bot_id}/dms/{user_id}",
     {},
     BodyKind::None},
    {"PutDiscordDM", "PUT", "/extensions/discord/bots/{bot_id}/dms/{user_id}", {}, BodyKind::JSON},
    {"ListDiscordGuilds", "GET", "/extensions/discord/bots/{bot_id}/guilds", {}, BodyKind::None},
    {"DeleteDiscordRequest",
     "DELETE",
     "/extensions/discord/bots/{bot_id}/requests/{user_id}",
     {},
     BodyKind::None},
    {"GetLinkGroup", "GET", "/extensions/links/groups", kGetLinkGroupParams, BodyKind::None},
    {"MergeLinkGroups", "POST", "/extensions/links/groups", kMergeLinkGroupsParams, BodyKind::JSON},
    {"DropQueued",
     "DELETE",
     "/extensions/mail/sessions/{session_id}/queue/{item_id}",
     {},
     BodyKind::JSON},
    {"GetPaperclips", "GET", "/extensions/paperclips/items/{item_id}", {}, BodyKind::None},
    {"GetPhotonStatus", "GET", "/extensions/photon/status", {}, BodyKind::None},
    {"ListSessionQuestions", "GET", "/extensions/questions/sessions/{session_id}",
     kListSessionQuestionsParams, BodyKind::None},
    {"AnswerQuestionSet", "POST", "/extensions/questions/sets/{set_id}/answer", {}, BodyKind::JSON},
    {"DismissQuestionSet",
     "POST",
     "/extensions/questions/sets/{set_id}/dismiss",
     {},
     BodyKind::JSON},
    {"ListHooks", "GET", "/extensions/webhooks/hooks", kListHooksParams, BodyKind::None},
    {"CreateHook", "POST", "/extensions/webhooks/hooks", {}, BodyKind::JSON},
    {"DeleteHook", "DELETE", "/extensions/webhooks/hooks/{hook_id}", kDeleteHookParams,
     BodyKind::None},
    {"PatchHook", "PATCH", "/extensions/webhooks/hooks/{hook_id}", kPatchHookParams,
     BodyKind::MergePatch},
    {"RotateHookSecret", "POST", "/extensions/webhooks/hooks/{hook_id}/secret",
     kRotateHookSecretParams, BodyKind::JSON},
    {"GetHookPermission",
     "GET",
     "/extensions/webhooks/permissions/{session_id}",
     {},
     BodyKind::None},
    {"PatchHookPermission", "PATCH", "/extensions/webhooks/permissions/{session_id}",
     kPatchHookPermissionParams, BodyKind::MergePatch},
    {"GetWork", "GET", "/extensions/work/items/{item_id}", kGetWorkParams, BodyKind::None},
};

constexpr size_t kEndpointCount = std::size(kEndpoints);

// Indices of kEndpoints sorted by operation, for the lookup.
const std::array<uint16_t, kEndpointCount>& byOperation() {
  static const std::array<uint16_t, kEndpointCount> order = [] {
    std::array<uint16_t, kEndpointCount> o{};
    for (size_t i = 0; i < kEndpointCount; ++i) o[i] = static_cast<uint16_t>(i);
    std::sort(o.begin(), o.end(), [](uint16_t a, uint16_t b) {
      return kEndpoints[a].Operation < kEndpoints[b].Operation;
    });
    return o;
  }();
  return order;
}

}  // namespace

std::span<const Endpoint> Endpoints() { return kEndpoints; }

const Endpoint* FindEndpoint(std::string_view operation) {
  const auto& order = byOperation();
  auto it = std::lower_bound(
      order.begin(), order.end(), operation,
      [](uint16_t i, std::string_view op) { return kEndpoints[i].Operation < op; });
  if (it == order.end() || kEndpoints[*it].Operation != operation) return nullptr;
  return &kEndpoints[*it];
}

std::vector<std::string_view> PathParameters(const Endpoint& endpoint) {
  std::vector<std::string_view> names;
  std::string_view path = endpoint.Path;
  for (size_t open = path.find('{'); open != std::string_view::npos; open = path.find('{', open)) {
    size_t close = path.find('}', open);
    if (close == std::string_view::npos) break;
    names.push_back(path.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

std::string_view ContentTypeOf(BodyKind body) {
  switch (body) {
    case BodyKind::JSON:
      return "application/json";
    case BodyKind::MergePatch:
      return "application/merge-patch+json";
    case BodyKind::None:
    case BodyKind::Raw:
      break;
  }
  return {};
}

}  // namespace veltra::protocol
