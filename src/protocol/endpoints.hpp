// The daemon's endpoint table: for every operation its method, path template
// and query and header parameters, in the order in which requests carry them.
// Each endpoint is a constant (kGetSession for the operation GetSession) that
// the request builders are drawn from; callers that have only an operation's
// name look it up here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veltra::protocol {

// Where a parameter travels. The two groups share one list per endpoint, so this field is what
// separates them.
enum class ParamLocation : uint8_t { Query, Header };
// The same three kinds that paramOf gives to a ParamValue, so a params field's C++ type has to
// agree with the type in its row.
enum class ParamType : uint8_t { String, Integer, Boolean };

// One query or header parameter. For a header, Name is its canonical name.
struct EndpointParam {
  // The name stands only here. The builders pass values without names, so the place of an entry in
  // its list is what ties a value to it.
  std::string_view Name;
  ParamLocation In;
  ParamType Type;
  // Only records the rule. The builders in builders_sessions.cpp do not look at it before they
  // pass on an empty value or a null params.
  bool Required;
};

// What an endpoint's body is: none, JSON ("application/json"), a JSON merge
// patch ("application/merge-patch+json"), or raw bytes under the caller's
// MIME type.
enum class BodyKind : uint8_t { None, JSON, MergePatch, Raw };

// Owns nothing: the strings are views and the parameters a span, so a copy is small and points to
// the same text and lists. Whatever an Endpoint is made from must outlive it, which literals and
// the constants below do.
struct Endpoint {
  std::string_view Operation;  // "GetSession"; the builder is NewGetSessionRequest
  std::string_view Method;     // upper case
  std::string_view Path;       // template, always beginning with "/": "/sessions/{session_id}"
  // Query parameters first, then header parameters, each in wire order.
  std::span<const EndpointParam> Params;
  // The default covers an aggregate that stops before this field. The constants below all spell
  // their kind out.
  BodyKind Body = BodyKind::None;

  // Also true for Raw, for which ContentTypeOf returns an empty string. An empty content type
  // therefore does not mean that there is no body.
  bool HasBody() const { return Body != BodyKind::None; }
};

// Every endpoint, grouped by area (daemon-wide, sessions, extensions): the
// constants below, in their order.
std::span<const Endpoint> Endpoints();

// The table's endpoint of an operation, or nullptr.
const Endpoint* FindEndpoint(std::string_view operation);

// The names of the path template's parameters, in path order.
std::vector<std::string_view> PathParameters(const Endpoint& endpoint);

// The content type that the endpoint's body kind names; empty for None and Raw.
std::string_view ContentTypeOf(BodyKind body);

// ---- The endpoints --------------------------------------------------------------

// One constant per endpoint, named after its operation. The table behind
// Endpoints() is made of these and every request builder names its own, so
// that a builder and its endpoint are joined when the program is compiled.

// The parameter lists that the constants' Params point into.
namespace detail {

// One spelling shared by the lists below. In each list that has it, it is a required header, and
// it comes after any query parameters. In HTTP this header makes a request depend on the entity
// tag of the resource's current state.
inline constexpr std::string_view kIfMatch = "If-Match";
// Used by one list only, that of CreateSession.
inline constexpr std::string_view kIfNoneMatch = "If-None-Match";
// Optional in each list that has it, so a request without a token is still complete as far as the
// table goes.
inline constexpr std::string_view kAttachmentToken = "Veltra-Attachment-Token";

// A named array even for one entry, because Endpoint::Params is a span and needs storage that
// outlasts it. Being inline constexpr, the array is one object for the whole program, whichever
// source files include this header.
inline constexpr EndpointParam kAnswerLoginParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
// limit is an Integer but next is a String, so the value for the next page is passed on as text
// and not worked out as a number.
inline constexpr EndpointParam kListHostsParams[] = {
    {"target", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
// Eleven entries, and only limit is not a String. provider_profile is the fifth and provider the
// eighth; since their types agree, only the order in the builder keeps them apart.
inline constexpr EndpointParam kListModelsParams[] = {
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
// quota_limit is a String while limit is an Integer. The names are alike but the types are not, so
// a numeric field for quota_limit would have the wrong kind.
inline constexpr EndpointParam kGetServerParams[] = {
    {"include", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false},
    {"quota_provider", ParamLocation::Query, ParamType::String, false},
    {"quota_account", ParamLocation::Query, ParamType::String, false},
    {"quota_limit", ParamLocation::Query, ParamType::String, false},
    {"quota_since", ParamLocation::Query, ParamType::String, false}};
// The list has the same content as several others, yet each endpoint has its own, so that one of
// them can gain a parameter without changing the rest.
inline constexpr EndpointParam kConfigurePairingParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchCapabilitySettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchDeclaredSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchExtensionSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchMCPSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchModelSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchProviderSettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchUISettingsParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
// Two positions, one for sessions and one for files, share a single limit. There is no plain next
// here, so code that pages through other lists cannot be used unchanged.
inline constexpr EndpointParam kGetStorageParams[] = {
    {"sessions_next", ParamLocation::Query, ParamType::String, false},
    {"files_next", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false}};
// Both entries are required. The session id is a query parameter because the path
// "/transfers/preflight" has no placeholder for it.
inline constexpr EndpointParam kGetTransferPreflightParams[] = {
    {"session_id", ParamLocation::Query, ParamType::String, true},
    {"target", ParamLocation::Query, ParamType::String, true}};
// The offset is a whole number of minutes, so one of five and a half hours is 330 and needs no
// fraction.
inline constexpr EndpointParam kGetUsageParams[] = {
    {"days", ParamLocation::Query, ParamType::Integer, false},
    {"utc_offset_minutes", ParamLocation::Query, ParamType::Integer, false},
    {"provider", ParamLocation::Query, ParamType::String, false},
    {"account", ParamLocation::Query, ParamType::String, false}};
// worktree is a Boolean here, as in kListSessionsParams, but stands third and not ninth. Code
// copied between the two builders has to be put in order again.
inline constexpr EndpointParam kGetWorkspacesParams[] = {
    {"location", ParamLocation::Query, ParamType::String, false},
    {"include", ParamLocation::Query, ParamType::String, false},
    {"worktree", ParamLocation::Query, ParamType::Boolean, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
// The longest list, with 15 entries. Places 6 to 12, archived to empty, are all Boolean, so a new
// flag among them has to go into the same place in NewListSessionsRequest or it shifts its
// neighbours without a change of kind.
inline constexpr EndpointParam kListSessionsParams[] = {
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
// family_revision is a String, so a revision is passed on as text. The header comes third, after
// both query parameters.
inline constexpr EndpointParam kDeleteSessionParams[] = {
    {"scope", ParamLocation::Query, ParamType::String, false},
    {"family_revision", ParamLocation::Query, ParamType::String, false},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kGetSessionParams[] = {
    {"tail", ParamLocation::Query, ParamType::Integer, false}};
// If-None-Match is required where other changes use If-Match. In HTTP a PUT with "If-None-Match:
// *" asks to create something only if nothing is there yet.
inline constexpr EndpointParam kCreateSessionParams[] = {
    {kIfNoneMatch, ParamLocation::Header, ParamType::String, true},
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
// The token is the only parameter, and it is optional. The attach and renew lists below have the
// same content but are separate arrays.
inline constexpr EndpointParam kReleaseACPSessionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
inline constexpr EndpointParam kAttachACPSessionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
inline constexpr EndpointParam kRenewACPSessionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
inline constexpr EndpointParam kGetCatalogParams[] = {
    {"kind", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
// The read takes the token just as kPutCompactionParams does, so the header is not limited to
// requests that change something.
inline constexpr EndpointParam kGetCompactionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
inline constexpr EndpointParam kPutCompactionParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
// The required header comes first. NewPatchSessionRequestWithBody fills its values in this order.
inline constexpr EndpointParam kPatchSessionParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true},
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
// A page is chosen by an Integer and is required, unlike the optional next of the paged lists.
inline constexpr EndpointParam kGetContextSectionParams[] = {
    {"page", ParamLocation::Query, ParamType::Integer, true}};
// after_generation is a String and after_seq an Integer, so the two parts of a position are not
// interchangeable. All three entries are optional.
inline constexpr EndpointParam kWatchSessionParams[] = {
    {"tail", ParamLocation::Query, ParamType::Integer, false},
    {"after_generation", ParamLocation::Query, ParamType::String, false},
    {"after_seq", ParamLocation::Query, ParamType::Integer, false}};
// before and after are Integers while next is a String, so a list position and the value for the
// next page are different things even though both steer what comes back.
inline constexpr EndpointParam kGetHistoryParams[] = {
    {"view", ParamLocation::Query, ParamType::String, false},
    {"before", ParamLocation::Query, ParamType::Integer, false},
    {"after", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false}};
// entries is a single String despite its plural name, so several entries have to be put into one
// value before the builder is called.
inline constexpr EndpointParam kGetHistoryContentBatchParams[] = {
    {"entries", ParamLocation::Query, ParamType::String, true},
    {"next", ParamLocation::Query, ParamType::String, false}};
inline constexpr EndpointParam kPutInputParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
inline constexpr EndpointParam kCancelInputParams[] = {
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
// after, since_ms and limit are three Integers in a row. Only their order separates an entry
// position from a time in milliseconds and from a count.
inline constexpr EndpointParam kGetSessionRequestsParams[] = {
    {"after", ParamLocation::Query, ParamType::Integer, false},
    {"since_ms", ParamLocation::Query, ParamType::Integer, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
// The same two headers as in kPatchSessionParams, in the same order.
inline constexpr EndpointParam kMoveSessionWorkspaceParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true},
    {kAttachmentToken, ParamLocation::Header, ParamType::String, false}};
inline constexpr EndpointParam kDeleteDiscordBotParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchDiscordBotParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
// view is optional here but required in kMergeLinkGroupsParams, although both endpoints use the
// path "/extensions/links/groups".
inline constexpr EndpointParam kGetLinkGroupParams[] = {
    {"workspace", ParamLocation::Query, ParamType::String, true},
    {"view", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
// All three entries are required Strings, two in the query and one in a header, so a call without
// params lacks every one of them.
inline constexpr EndpointParam kMergeLinkGroupsParams[] = {
    {"workspace", ParamLocation::Query, ParamType::String, true},
    {"view", ParamLocation::Query, ParamType::String, true},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kListSessionQuestionsParams[] = {
    {"status", ParamLocation::Query, ParamType::String, false}};
// session_id is an optional query parameter here, while the session endpoints have it in the path.
// Without it the request names no session.
inline constexpr EndpointParam kListHooksParams[] = {
    {"session_id", ParamLocation::Query, ParamType::String, false},
    {"limit", ParamLocation::Query, ParamType::Integer, false},
    {"next", ParamLocation::Query, ParamType::String, false}};
// view is required together with If-Match. kPatchHookParams asks for the same two, while
// kRotateHookSecretParams asks for If-Match alone.
inline constexpr EndpointParam kDeleteHookParams[] = {
    {"view", ParamLocation::Query, ParamType::String, true},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchHookParams[] = {
    {"view", ParamLocation::Query, ParamType::String, true},
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kRotateHookSecretParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
inline constexpr EndpointParam kPatchHookPermissionParams[] = {
    {kIfMatch, ParamLocation::Header, ParamType::String, true}};
// The workspace is required although the path already holds an item id, so the id alone does not
// make a complete request.
inline constexpr EndpointParam kGetWorkParams[] = {
    {"workspace", ParamLocation::Query, ParamType::String, true}};

}  // namespace detail

// The server, sign-in and accounts, settings and daemon-wide resources.
inline constexpr Endpoint kGetAuth{"GetAuth", "GET", "/auth", {}, BodyKind::None};
// The empty braces are an empty span, for an endpoint with neither query nor header parameters.
// The placeholder in the path is not listed in Params; PathParameters reads it from the template.
inline constexpr Endpoint kDeleteAccount{
    "DeleteAccount", "DELETE", "/auth/accounts/{account_id}", {}, BodyKind::None};
// The only PATCH in the table whose body is plain JSON and not a merge patch. The body kind
// therefore cannot be told from the method.
inline constexpr Endpoint kPatchAccount{
    "PatchAccount", "PATCH", "/auth/accounts/{account_id}", {}, BodyKind::JSON};
// Uses "/auth/keys" and not "/auth/accounts", but the placeholder has the same name, account_id.
inline constexpr Endpoint kPutKeyAccount{
    "PutKeyAccount", "PUT", "/auth/keys/{account_id}", {}, BodyKind::JSON};
// Shares its path with GetLogin, AnswerLogin and CreateLogin. The method alone tells the four
// apart, so a lookup by path would not be unique while one by operation is.
inline constexpr Endpoint kCancelLogin{
    "CancelLogin", "DELETE", "/auth/logins/{login_id}", {}, BodyKind::None};
inline constexpr Endpoint kGetLogin{
    "GetLogin", "GET", "/auth/logins/{login_id}", {}, BodyKind::None};
// Of the four login operations this is the only one that needs If-Match, so the caller needs an
// entity tag before it can answer.
inline constexpr Endpoint kAnswerLogin{"AnswerLogin", "PATCH", "/auth/logins/{login_id}",
                                       detail::kAnswerLoginParams, BodyKind::MergePatch};
// A PUT to an id in the path, so the caller chooses login_id. Compare CreatePairingInvitation,
// whose POST names no id.
inline constexpr Endpoint kCreateLogin{
    "CreateLogin", "PUT", "/auth/logins/{login_id}", {}, BodyKind::JSON};
inline constexpr Endpoint kListHosts{"ListHosts", "GET", "/hosts", detail::kListHostsParams,
                                     BodyKind::None};
inline constexpr Endpoint kProbeHost{
    "ProbeHost", "POST", "/hosts/{host}/probe", {}, BodyKind::JSON};
inline constexpr Endpoint kListModels{"ListModels", "GET", "/models", detail::kListModelsParams,
                                      BodyKind::None};
inline constexpr Endpoint kGetServer{"GetServer", "GET", "/server", detail::kGetServerParams,
                                     BodyKind::None};
// Removes the resource that ConfigurePairing changes at the same path. Only the change requires
// If-Match.
inline constexpr Endpoint kDisablePairing{
    "DisablePairing", "DELETE", "/server/iroh", {}, BodyKind::None};
inline constexpr Endpoint kConfigurePairing{"ConfigurePairing", "PATCH", "/server/iroh",
                                            detail::kConfigurePairingParams, BodyKind::MergePatch};
inline constexpr Endpoint kListPairedBrowsers{
    "ListPairedBrowsers", "GET", "/server/iroh/browsers", {}, BodyKind::None};
inline constexpr Endpoint kRevokePairedBrowser{
    "RevokePairedBrowser", "DELETE", "/server/iroh/browsers/{signer_id}", {}, BodyKind::None};
// A merge patch without If-Match, unlike the settings patches below, so having a merge-patch body
// does not imply that header.
inline constexpr Endpoint kRenamePairedBrowser{
    "RenamePairedBrowser", "PATCH", "/server/iroh/browsers/{signer_id}", {}, BodyKind::MergePatch};
inline constexpr Endpoint kCreatePairingInvitation{
    "CreatePairingInvitation", "POST", "/server/iroh/invitations", {}, BodyKind::JSON};
// A POST with a JSON body, so even a shutdown needs a body from its caller.
inline constexpr Endpoint kShutdownServer{
    "ShutdownServer", "POST", "/server/shutdown", {}, BodyKind::JSON};
inline constexpr Endpoint kGetSettings{"GetSettings", "GET", "/settings", {}, BodyKind::None};
// The settings patches below follow one form: PATCH, a merge patch as the body and a required
// If-Match. Each has its own path under "/settings".
inline constexpr Endpoint kPatchCapabilitySettings{
    "PatchCapabilitySettings", "PATCH", "/settings/capabilities",
    detail::kPatchCapabilitySettingsParams, BodyKind::MergePatch};
// The path is "/settings/extension_settings" although the operation speaks of declared settings.
// PatchExtensionSettings belongs to "/settings/extensions", so the two are easy to confuse.
inline constexpr Endpoint kGetDeclaredSettings{
    "GetDeclaredSettings", "GET", "/settings/extension_settings", {}, BodyKind::None};
inline constexpr Endpoint kPatchDeclaredSettings{
    "PatchDeclaredSettings", "PATCH", "/settings/extension_settings",
    detail::kPatchDeclaredSettingsParams, BodyKind::MergePatch};
// Not the counterpart of GetDeclaredSettings in spite of its name: this path is
// "/settings/extensions".
inline constexpr Endpoint kPatchExtensionSettings{
    "PatchExtensionSettings", "PATCH", "/settings/extensions",
    detail::kPatchExtensionSettingsParams, BodyKind::MergePatch};
inline constexpr Endpoint kPatchMCPSettings{"PatchMCPSettings", "PATCH", "/settings/mcp",
                                            detail::kPatchMCPSettingsParams, BodyKind::MergePatch};
inline constexpr Endpoint kPatchModelSettings{"PatchModelSettings", "PATCH", "/settings/models",
                                              detail::kPatchModelSettingsParams,
                                              BodyKind::MergePatch};
inline constexpr Endpoint kPatchProviderSettings{
    "PatchProviderSettings", "PATCH", "/settings/providers", detail::kPatchProviderSettingsParams,
    BodyKind::MergePatch};
// Together with PatchUISettings this forms a pair on one path, as the two declared-settings
// endpoints do.
inline constexpr Endpoint kGetUISettings{
    "GetUISettings", "GET", "/settings/ui", {}, BodyKind::None};
inline constexpr Endpoint kPatchUISettings{"PatchUISettings", "PATCH", "/settings/ui",
                                           detail::kPatchUISettingsParams, BodyKind::MergePatch};
inline constexpr Endpoint kGetStorage{"GetStorage", "GET", "/storage", detail::kGetStorageParams,
                                      BodyKind::None};
// "preflight" stands where GetTransfer has its transfer_id, so the text "preflight" cannot serve
// as a transfer id without giving the same path.
inline constexpr Endpoint kGetTransferPreflight{
    "GetTransferPreflight", "GET", "/transfers/preflight", detail::kGetTransferPreflightParams,
    BodyKind::None};
inline constexpr Endpoint kGetTransfer{
    "GetTransfer", "GET", "/transfers/{transfer_id}", {}, BodyKind::None};
// The only POST in the table without a body. The transfer id in the path says everything.
inline constexpr Endpoint kFinishTransfer{
    "FinishTransfer", "POST", "/transfers/{transfer_id}/finish", {}, BodyKind::None};
inline constexpr Endpoint kGetUsage{"GetUsage", "GET", "/usage", detail::kGetUsageParams,
                                    BodyKind::None};
inline constexpr Endpoint kGetWorkspaces{"GetWorkspaces", "GET", "/workspaces",
                                         detail::kGetWorkspacesParams, BodyKind::None};

// Sessions and their sub-resources.
inline constexpr Endpoint kListSessions{"ListSessions", "GET", "/sessions",
                                        detail::kListSessionsParams, BodyKind::None};
// DELETE, GET and PUT share this path. The PATCH of a session is not among them; PatchSession goes
// to "/configuration".
inline constexpr Endpoint kDeleteSession{"DeleteSession", "DELETE", "/sessions/{session_id}",
                                         detail::kDeleteSessionParams, BodyKind::None};
inline constexpr Endpoint kGetSession{"GetSession", "GET", "/sessions/{session_id}",
                                      detail::kGetSessionParams, BodyKind::None};
// The id in the path comes from the caller, who has to choose one before the session exists.
inline constexpr Endpoint kCreateSession{"CreateSession", "PUT", "/sessions/{session_id}",
                                         detail::kCreateSessionParams, BodyKind::JSON};
// The attachment is one resource per session path: PUT attaches and DELETE releases, with no
// attachment id in the path.
inline constexpr Endpoint kReleaseACPSession{"ReleaseACPSession", "DELETE",
                                             "/sessions/{session_id}/acp-attachment",
                                             detail::kReleaseACPSessionParams, BodyKind::None};
inline constexpr Endpoint kAttachACPSession{"AttachACPSession", "PUT",
                                            "/sessions/{session_id}/acp-attachment",
                                            detail::kAttachACPSessionParams, BodyKind::JSON};
// Renewing has a path of its own below the attachment, so it cannot be mistaken for a second PUT
// of it.
inline constexpr Endpoint kRenewACPSession{"RenewACPSession", "POST",
                                           "/sessions/{session_id}/acp-attachment/renew",
                                           detail::kRenewACPSessionParams, BodyKind::JSON};
inline constexpr Endpoint kGetACPPlan{
    "GetACPPlan", "GET", "/sessions/{session_id}/acp-plan", {}, BodyKind::None};
inline constexpr Endpoint kGetCatalog{"GetCatalog", "GET", "/sessions/{session_id}/catalog",
                                      detail::kGetCatalogParams, BodyKind::None};
inline constexpr Endpoint kGetCompaction{"GetCompaction", "GET",
                                         "/sessions/{session_id}/compactions/{action_id}",
                                         detail::kGetCompactionParams, BodyKind::None};
// PUT with an action_id from the caller. GetCompaction reads the same path, so the id links the
// request and its outcome.
inline constexpr Endpoint kPutCompaction{"PutCompaction", "PUT",
                                         "/sessions/{session_id}/compactions/{action_id}",
                                         detail::kPutCompactionParams, BodyKind::JSON};
inline constexpr Endpoint kGetSessionConfiguration{
    "GetSessionConfiguration", "GET", "/sessions/{session_id}/configuration", {}, BodyKind::None};
// The operation is called PatchSession, but its path is the one of GetSessionConfiguration. The
// merge patch therefore applies to the configuration, not to what GetSession returns.
inline constexpr Endpoint kPatchSession{"PatchSession", "PATCH",
                                        "/sessions/{session_id}/configuration",
                                        detail::kPatchSessionParams, BodyKind::MergePatch};
inline constexpr Endpoint kGetContext{
    "GetContext", "GET", "/sessions/{session_id}/context", {}, BodyKind::None};
// The only template with three placeholders. PathParameters returns session_id, snapshot_id and
// section_id, the order in which the builder's path array has to hold the ids.
inline constexpr Endpoint kGetContextSection{
    "GetContextSection", "GET",
    "/sessions/{session_id}/context/{snapshot_id}/sections/{section_id}",
    detail::kGetContextSectionParams, BodyKind::None};
// "context-window" is a segment of its own beside "context", so it cannot be taken for a snapshot
// id below "/context/".
inline constexpr Endpoint kGetContextWindow{
    "GetContextWindow", "GET", "/sessions/{session_id}/context-window", {}, BodyKind::None};
// The path says "events" where the operation says Watch. In the table it is a plain GET, and
// nothing in the row sets it apart from a read that ends at once.
inline constexpr Endpoint kWatchSession{"WatchSession", "GET", "/sessions/{session_id}/events",
                                        detail::kWatchSessionParams, BodyKind::None};
inline constexpr Endpoint kGetHistory{"GetHistory", "GET", "/sessions/{session_id}/history",
                                      detail::kGetHistoryParams, BodyKind::None};
inline constexpr Endpoint kGetHistoryContentBatch{
    "GetHistoryContentBatch", "GET", "/sessions/{session_id}/history/content",
    detail::kGetHistoryContentBatchParams, BodyKind::None};
// GetInput and PutInput address the input itself. Cancel, edit and hold each add one more segment
// to this path.
inline constexpr Endpoint kGetInput{
    "GetInput", "GET", "/sessions/{session_id}/inputs/{input_id}", {}, BodyKind::None};
inline constexpr Endpoint kPutInput{"PutInput", "PUT", "/sessions/{session_id}/inputs/{input_id}",
                                    detail::kPutInputParams, BodyKind::JSON};
inline constexpr Endpoint kCancelInput{"CancelInput", "POST",
                                       "/sessions/{session_id}/inputs/{input_id}/cancel",
                                       detail::kCancelInputParams, BodyKind::JSON};
inline constexpr Endpoint kEditInput{
    "EditInput", "POST", "/sessions/{session_id}/inputs/{input_id}/edit", {}, BodyKind::JSON};
// Shares "/hold" with HoldInput: POST sets the hold and DELETE releases it. The DELETE removes the
// hold and not the input, whose own path is one segment shorter.
inline constexpr Endpoint kReleaseInput{
    "ReleaseInput", "DELETE", "/sessions/{session_id}/inputs/{input_id}/hold", {}, BodyKind::None};
inline constexpr Endpoint kHoldInput{
    "HoldInput", "POST", "/sessions/{session_id}/inputs/{input_id}/hold", {}, BodyKind::JSON};
inline constexpr Endpoint kInterruptSession{
    "InterruptSession", "POST", "/sessions/{session_id}/interrupt", {}, BodyKind::JSON};
inline constexpr Endpoint kRestartKernel{
    "RestartKernel", "POST", "/sessions/{session_id}/kernel/restart", {}, BodyKind::JSON};
inline constexpr Endpoint kUpgradeKernel{
    "UpgradeKernel", "POST", "/sessions/{session_id}/kernel/upgrade", {}, BodyKind::JSON};
// Only "/move" in the path, with the destination left to the body. MoveSessionWorkspace uses
// "/workspace" and also requires If-Match.
inline constexpr Endpoint kMoveSessionToDaemon{
    "MoveSessionToDaemon", "POST", "/sessions/{session_id}/move", {}, BodyKind::JSON};
inline constexpr Endpoint kReloadSession{
    "ReloadSession", "POST", "/sessions/{session_id}/reload", {}, BodyKind::JSON};
// "Requests" is part of the operation's name, which is why its builder is called
// NewGetSessionRequestsRequest.
inline constexpr Endpoint kGetSessionRequests{"GetSessionRequests", "GET",
                                              "/sessions/{session_id}/requests",
                                              detail::kGetSessionRequestsParams, BodyKind::None};
inline constexpr Endpoint kRewindSession{
    "RewindSession", "POST", "/sessions/{session_id}/rewind", {}, BodyKind::JSON};
inline constexpr Endpoint kPutSideQuestion{"PutSideQuestion",
                                           "PUT",
                                           "/sessions/{session_id}/side-questions/{question_id}",
                                           {},
                                           BodyKind::JSON};
// A POST to "/cancel" below the question's path, the same form as CancelInput but without the
// attachment token.
inline constexpr Endpoint kCancelSideQuestion{
    "CancelSideQuestion",
    "POST",
    "/sessions/{session_id}/side-questions/{question_id}/cancel",
    {},
    BodyKind::JSON};
inline constexpr Endpoint kGetSessionStatus{
    "GetSessionStatus", "GET", "/sessions/{session_id}/status", {}, BodyKind::None};
// The only endpoint with a Raw body. ContentTypeOf has nothing to offer for it, so the caller has
// to name the MIME type.
inline constexpr Endpoint kPutUpload{
    "PutUpload", "PUT", "/sessions/{session_id}/uploads/{upload_id}", {}, BodyKind::Raw};
// A PUT with the visit's id in the path, so repeating the request names the same visit.
inline constexpr Endpoint kRecordVisit{
    "RecordVisit", "PUT", "/sessions/{session_id}/visits/{visit_id}", {}, BodyKind::JSON};
inline constexpr Endpoint kMoveSessionWorkspace{
    "MoveSessionWorkspace", "POST", "/sessions/{session_id}/workspace",
    detail::kMoveSessionWorkspaceParams, BodyKind::JSON};

// Extensions.
inline constexpr Endpoint kGetArtifact{
    "GetArtifact", "GET", "/extensions/artifacts/items/{artifact_id}", {}, BodyKind::None};
inline constexpr Endpoint kListDiscordBots{
    "ListDiscordBots", "GET", "/extensions/discord/bots", {}, BodyKind::None};
inline constexpr Endpoint kCreateDiscordBot{
    "CreateDiscordBot", "POST", "/extensions/discord/bots", {}, BodyKind::JSON};
// Requires If-Match, as PatchDiscordBot on the same path does. CreateDiscordBot posts to the
// collection and needs no such header.
inline constexpr Endpoint kDeleteDiscordBot{"DeleteDiscordBot", "DELETE",
                                            "/extensions/discord/bots/{bot_id}",
                                            detail::kDeleteDiscordBotParams, BodyKind::None};
inline constexpr Endpoint kPatchDiscordBot{"PatchDiscordBot", "PATCH",
                                           "/extensions/discord/bots/{bot_id}",
                                           detail::kPatchDiscordBotParams, BodyKind::MergePatch};
// The bot comes before the channel in the path. Both ids are placeholders, so code that fills the
// template has to keep that order.
inline constexpr Endpoint kPutDiscordChannel{
    "PutDiscordChannel",
    "PUT",
    "/extensions/discord/bots/{bot_id}/channels/{channel_id}",
    {},
    BodyKind::JSON};
inline constexpr Endpoint kGetDiscordDMs{
    "GetDiscordDMs", "GET", "/extensions/discord/bots/{bot_id}/dms", {}, BodyKind::None};
// A direct-message entry is identified by bot and user. PutDiscordDM uses the same pair to write
// it.
inline constexpr Endpoint kDeleteDiscordDM{"DeleteDiscordDM",
                                           "DELETE",
                                           "/extensions/discord/bots/{bot_id}/dms/{user_id}",
                                           {},
                                           BodyKind::None};
inline constexpr Endpoint kPutDiscordDM{
    "PutDiscordDM", "PUT", "/extensions/discord/bots/{bot_id}/dms/{user_id}", {}, BodyKind::JSON};
inline constexpr Endpoint kListDiscordGuilds{
    "ListDiscordGuilds", "GET", "/extensions/discord/bots/{bot_id}/guilds", {}, BodyKind::None};
// The last placeholder is a user_id, so a request is found by the user it belongs to and has no id
// of its own in the path.
inline constexpr Endpoint kDeleteDiscordRequest{
    "DeleteDiscordRequest",
    "DELETE",
    "/extensions/discord/bots/{bot_id}/requests/{user_id}",
    {},
    BodyKind::None};
inline constexpr Endpoint kGetLinkGroup{"GetLinkGroup", "GET", "/extensions/links/groups",
                                        detail::kGetLinkGroupParams, BodyKind::None};
// Posts to the path that GetLinkGroup reads. The groups are picked by the query and the body,
// since the path holds no id.
inline constexpr Endpoint kMergeLinkGroups{"MergeLinkGroups", "POST", "/extensions/links/groups",
                                           detail::kMergeLinkGroupsParams, BodyKind::JSON};
// The only DELETE in the table with a body. Code that assumes a DELETE never has one would drop
// it, so HasBody has to be asked and not the method.
inline constexpr Endpoint kDropQueued{"DropQueued",
                                      "DELETE",
                                      "/extensions/mail/sessions/{session_id}/queue/{item_id}",
                                      {},
                                      BodyKind::JSON};
inline constexpr Endpoint kGetPaperclips{
    "GetPaperclips", "GET", "/extensions/paperclips/items/{item_id}", {}, BodyKind::None};
inline constexpr Endpoint kGetPhotonStatus{
    "GetPhotonStatus", "GET", "/extensions/photon/status", {}, BodyKind::None};
// Lists by session, while the two endpoints below address a question set by set_id alone and carry
// no session id.
inline constexpr Endpoint kListSessionQuestions{
    "ListSessionQuestions", "GET", "/extensions/questions/sessions/{session_id}",
    detail::kListSessionQuestionsParams, BodyKind::None};
inline constexpr Endpoint kAnswerQuestionSet{
    "AnswerQuestionSet", "POST", "/extensions/questions/sets/{set_id}/answer", {}, BodyKind::JSON};
// Dismissing is a POST with a JSON body, like answering, and not a DELETE of the set.
inline constexpr Endpoint kDismissQuestionSet{"DismissQuestionSet",
                                              "POST",
                                              "/extensions/questions/sets/{set_id}/dismiss",
                                              {},
                                              BodyKind::JSON};
inline constexpr Endpoint kListHooks{"ListHooks", "GET", "/extensions/webhooks/hooks",
                                     detail::kListHooksParams, BodyKind::None};
inline constexpr Endpoint kCreateHook{
    "CreateHook", "POST", "/extensions/webhooks/hooks", {}, BodyKind::JSON};
// The view that the row requires goes into the query and the entity tag into a header, so neither
// appears in the path template.
inline constexpr Endpoint kDeleteHook{"DeleteHook", "DELETE",
                                      "/extensions/webhooks/hooks/{hook_id}",
                                      detail::kDeleteHookParams, BodyKind::None};
inline constexpr Endpoint kPatchHook{"PatchHook", "PATCH", "/extensions/webhooks/hooks/{hook_id}",
                                     detail::kPatchHookParams, BodyKind::MergePatch};
// A POST to the hook's "/secret" path with a required If-Match, which keeps the secret apart from
// the fields that PatchHook changes.
inline constexpr Endpoint kRotateHookSecret{"RotateHookSecret", "POST",
                                            "/extensions/webhooks/hooks/{hook_id}/secret",
                                            detail::kRotateHookSecretParams, BodyKind::JSON};
// Permissions are addressed by session_id and not by hook_id, so one path covers a session
// whatever hooks it has.
inline constexpr Endpoint kGetHookPermission{"GetHookPermission",
                                             "GET",
                                             "/extensions/webhooks/permissions/{session_id}",
                                             {},
                                             BodyKind::None};
inline constexpr Endpoint kPatchHookPermission{
    "PatchHookPermission", "PATCH", "/extensions/webhooks/permissions/{session_id}",
    detail::kPatchHookPermissionParams, BodyKind::MergePatch};
// The template has only item_id. The workspace that the request also needs comes from
// kGetWorkParams as a query parameter.
inline constexpr Endpoint kGetWork{"GetWork", "GET", "/extensions/work/items/{item_id}",
                                   detail::kGetWorkParams, BodyKind::None};

}  // namespace veltra::protocol
