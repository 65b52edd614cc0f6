// The request builders against the requests they must put on the wire: every
// builder once with every parameter set (and once without its parameter
// record), the JSON forms, the joining of the base URL, the escaping sets and
// the refused dot segments; plus the endpoint table itself and the digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/codec.hpp"
#include "platform/sys/crypto.hpp"
#include "protocol/builders.hpp"
#include "protocol/digest.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/patches.hpp"
#include "protocol/records_actions.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::protocol {
namespace {

constexpr std::string_view kBase = "http://127.0.0.1:4141/";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Copies the header names and values, in the order the request holds them, into plain pairs that
// EXPECT_EQ can compare and print. Because a vector is compared element by element, a test fails
// on a changed order, a repeated header or different letter case in a name, not just on a missing
// value. The strings are copies, so the list does not depend on the request's lifetime.
HeaderList headersOf(const http::Request& r) {
  HeaderList out;
  for (const auto& h : r.headers) out.emplace_back(h.name, h.value);
  return out;
}

// One call of a builder with its arguments fixed, and the request it must give. The views point at
// string literals, which live as long as the program; a row built from temporary strings would
// leave them dangling in the static table. The endpoint pointer ties the row to an operation, so
// the same rows serve both the wire test and the coverage test.
struct BuilderCase {
  std::string_view name;
  const Endpoint* endpoint;  // the constant the builder is drawn from
  // Takes the base as its argument, so one row can run against kBase and again against an empty
  // base. Parameter records are locals of the lambda and are gone when it returns, so whatever the
  // tests read afterwards has to be held by the returned request itself.
  std::function<Result<http::Request>(std::string_view base)> build;
  std::string_view method;
  std::string_view target;  // path and query below the base URL
  // Expected in wire order. In the rows that have both, Content-Type stands first and the header
  // parameters follow in their index order, as in Content-Type, If-Match, Veltra-Attachment-Token
  // for PatchSession.
  HeaderList headers;
  std::string_view body;
};

// Every builder. Path values are "a b", "c/d", "e+f" in path order; a string
// parameter at index i holds "v<i> <name>+"; an integer 10+i, negative at odd
// indices; a boolean true at even indices and false at odd ones.
const std::vector<BuilderCase>& builderCases() {
  // Built on the first call and then shared, so callers may keep references to its rows. The index
  // in a value counts query and header parameters together: DeleteSession has scope at 0,
  // family_revision at 1 and If-Match at 2, hence "v2 If-Match+". Values that differ by position
  // expose two swapped parameters. The space and plus in them show the escaping: the query carries
  // "v0%20target%2B", while a header keeps "v0 If-Match+" untouched. In the path "c/d" becomes
  // "c%2Fd" but "e+f" stays as it is.
  static const std::vector<BuilderCase> cases = {
    {"NewGetAuthRequest", &kGetAuth, [](std::string_view base) { return NewGetAuthRequest(base); }, "GET", "/auth", {}, ""},
    {"NewDeleteAccountRequest", &kDeleteAccount, [](std::string_view base) { return NewDeleteAccountRequest(base, "a b"); }, "DELETE", "/auth/accounts/a%20b", {}, ""},
    {"NewPatchAccountRequestWithBody", &kPatchAccount, [](std::string_view base) { return NewPatchAccountRequestWithBody(base, "a b", "text/x-test; q=1", "body of PatchAccount"); }, "PATCH", "/auth/accounts/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchAccount"},
    {"NewPutKeyAccountRequestWithBody", &kPutKeyAccount, [](std::string_view base) { return NewPutKeyAccountRequestWithBody(base, "a b", "text/x-test; q=1", "body of PutKeyAccount"); }, "PUT", "/auth/keys/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of PutKeyAccount"},
    {"NewCancelLoginRequest", &kCancelLogin, [](std::string_view base) { return NewCancelLoginRequest(base, "a b"); }, "DELETE", "/auth/logins/a%20b", {}, ""},
    {"NewGetLoginRequest", &kGetLogin, [](std::string_view base) { return NewGetLoginRequest(base, "a b"); }, "GET", "/auth/logins/a%20b", {}, ""},
    {"NewAnswerLoginRequestWithBody", &kAnswerLogin, [](std::string_view base) { AnswerLoginParams p; p.IfMatch = "v0 If-Match+"; return NewAnswerLoginRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of AnswerLogin"); }, "PATCH", "/auth/logins/a%20b", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of AnswerLogin"},
    {"NewAnswerLoginRequestWithBody (no record)", &kAnswerLogin, [](std::string_view base) { return NewAnswerLoginRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of AnswerLogin"); }, "PATCH", "/auth/logins/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of AnswerLogin"},
    {"NewCreateLoginRequestWithBody", &kCreateLogin, [](std::string_view base) { return NewCreateLoginRequestWithBody(base, "a b", "text/x-test; q=1", "body of CreateLogin"); }, "PUT", "/auth/logins/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of CreateLogin"},
    {"NewListHostsRequest", &kListHosts, [](std::string_view base) { ListHostsParams p; p.Target = "v0 target+"; p.Limit = -11; p.Next = "v2 next+"; return NewListHostsRequest(base, &p); }, "GET", "/hosts?target=v0%20target%2B&limit=-11&next=v2%20next%2B", {}, ""},
    {"NewListHostsRequest (no record)", &kListHosts, [](std::string_view base) { return NewListHostsRequest(base, nullptr); }, "GET", "/hosts", {}, ""},
    {"NewProbeHostRequestWithBody", &kProbeHost, [](std::string_view base) { return NewProbeHostRequestWithBody(base, "a b", "text/x-test; q=1", "body of ProbeHost"); }, "POST", "/hosts/a%20b/probe", {{"Content-Type", "text/x-test; q=1"}}, "body of ProbeHost"},
    {"NewListModelsRequest", &kListModels, [](std::string_view base) { ListModelsParams p; p.View = "v0 view+"; p.Extension = "v1 extension+"; p.Host = "v2 host+"; p.Model = "v3 model+"; p.ProviderProfile = "v4 provider_profile+"; p.Session = "v5 session+"; p.Initial = "v6 initial+"; p.Provider = "v7 provider+"; p.Endpoint = "v8 endpoint+"; p.Limit = -19; p.Next = "v10 next+"; return NewListModelsRequest(base, &p); }, "GET", "/models?view=v0%20view%2B&extension=v1%20extension%2B&host=v2%20host%2B&model=v3%20model%2B&provider_profile=v4%20provider_profile%2B&session=v5%20session%2B&initial=v6%20initial%2B&provider=v7%20provider%2B&endpoint=v8%20endpoint%2B&limit=-19&next=v10%20next%2B", {}, ""},
    {"NewListModelsRequest (no record)", &kListModels, [](std::string_view base) { return NewListModelsRequest(base, nullptr); }, "GET", "/models", {}, ""},
    {"NewGetServerRequest", &kGetServer, [](std::string_view base) { GetServerParams p; p.Include = "v0 include+"; p.Limit = -11; p.Next = "v2 next+"; p.QuotaProvider = "v3 quota_provider+"; p.QuotaAccount = "v4 quota_account+"; p.QuotaLimit = "v5 quota_limit+"; p.QuotaSince = "v6 quota_since+"; return NewGetServerRequest(base, &p); }, "GET", "/server?include=v0%20include%2B&limit=-11&next=v2%20next%2B&quota_provider=v3%20quota_provider%2B&quota_account=v4%20quota_account%2B&quota_limit=v5%20quota_limit%2B&quota_since=v6%20quota_since%2B", {}, ""},
    {"NewGetServerRequest (no record)", &kGetServer, [](std::string_view base) { return NewGetServerRequest(base, nullptr); }, "GET", "/server", {}, ""},
    {"NewDisablePairingRequest", &kDisablePairing, [](std::string_view base) { return NewDisablePairingRequest(base); }, "DELETE", "/server/iroh", {}, ""},
    {"NewConfigurePairingRequestWithBody", &kConfigurePairing, [](std::string_view base) { ConfigurePairingParams p; p.IfMatch = "v0 If-Match+"; return NewConfigurePairingRequestWithBody(base, &p, "text/x-test; q=1", "body of ConfigurePairing"); }, "PATCH", "/server/iroh", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of ConfigurePairing"},
    {"NewConfigurePairingRequestWithBody (no record)", &kConfigurePairing, [](std::string_view base) { return NewConfigurePairingRequestWithBody(base, nullptr, "text/x-test; q=1", "body of ConfigurePairing"); }, "PATCH", "/server/iroh", {{"Content-Type", "text/x-test; q=1"}}, "body of ConfigurePairing"},
    {"NewListPairedBrowsersRequest", &kListPairedBrowsers, [](std::string_view base) { return NewListPairedBrowsersRequest(base); }, "GET", "/server/iroh/browsers", {}, ""},
    {"NewRevokePairedBrowserRequest", &kRevokePairedBrowser, [](std::string_view base) { return NewRevokePairedBrowserRequest(base, "a b"); }, "DELETE", "/server/iroh/browsers/a%20b", {}, ""},
    {"NewRenamePairedBrowserRequestWithBody", &kRenamePairedBrowser, [](std::string_view base) { return NewRenamePairedBrowserRequestWithBody(base, "a b", "text/x-test; q=1", "body of RenamePairedBrowser"); }, "PATCH", "/server/iroh/browsers/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of RenamePairedBrowser"},
    {"NewCreatePairingInvitationRequestWithBody", &kCreatePairingInvitation, [](std::string_view base) { return NewCreatePairingInvitationRequestWithBody(base, "text/x-test; q=1", "body of CreatePairingInvitation"); }, "POST", "/server/iroh/invitations", {{"Content-Type", "text/x-test; q=1"}}, "body of CreatePairingInvitation"},
    {"NewShutdownServerRequestWithBody", &kShutdownServer, [](std::string_view base) { return NewShutdownServerRequestWithBody(base, "text/x-test; q=1", "body of ShutdownServer"); }, "POST", "/server/shutdown", {{"Content-Type", "text/x-test; q=1"}}, "body of ShutdownServer"},
    {"NewGetSettingsRequest", &kGetSettings, [](std::string_view base) { return NewGetSettingsRequest(base); }, "GET", "/settings", {}, ""},
    {"NewPatchCapabilitySettingsRequestWithBody", &kPatchCapabilitySettings, [](std::string_view base) { PatchCapabilitySettingsParams p; p.IfMatch = "v0 If-Match+"; return NewPatchCapabilitySettingsRequestWithBody(base, &p, "text/x-test; q=1", "body of PatchCapabilitySettings"); }, "PATCH", "/settings/capabilities", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchCapabilitySettings"},
    {"NewPatchCapabilitySettingsRequestWithBody (no record)", &kPatchCapabilitySettings, [](std::string_view base) { return NewPatchCapabilitySettingsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of PatchCapabilitySettings"); }, "PATCH", "/settings/capabilities", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchCapabilitySettings"},
    {"NewGetDeclaredSettingsRequest", &kGetDeclaredSettings, [](std::string_view base) { return NewGetDeclaredSettingsRequest(base); }, "GET", "/settings/extension_settings", {}, ""},
    {"NewPatchDeclaredSettingsRequestWithBody", &kPatchDeclaredSettings, [](std::string_view base) { PatchDeclaredSettingsParams p; p.IfMatch = "v0 If-Match+"; return NewPatchDeclaredSettingsRequestWithBody(base, &p, "text/x-test; q=1", "body of PatchDeclaredSettings"); }, "PATCH", "/settings/extension_settings", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchDeclaredSettings"},
    {"NewPatchDeclaredSettingsRequestWithBody (no record)", &kPatchDeclaredSettings, [](std::string_view base) { return NewPatchDeclaredSettingsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of PatchDeclaredSettings"); }, "PATCH", "/settings/extension_settings", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchDeclaredSettings"},
    {"NewPatchExtensionSettingsRequestWithBody", &kPatchExtensionSettings, [](std::string_view base) { PatchExtensionSettingsParams p; p.IfMatch = "v0 If-Match+"; return NewPatchExtensionSettingsRequestWithBody(base, &p, "text/x-test; q=1", "body of PatchExtensionSettings"); }, "PATCH", "/settings/extensions", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchExtensionSettings"},
    {"NewPatchExtensionSettingsRequestWithBody (no record)", &kPatchExtensionSettings, [](std::string_view base) { return NewPatchExtensionSettingsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of PatchExtensionSettings"); }, "PATCH", "/settings/extensions", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchExtensionSettings"},
    {"NewPatchMCPSettingsRequestWithBody", &kPatchMCPSettings, [](std::string_view base) { PatchMCPSettingsParams p; p.IfMatch = "v0 If-Match+"; return NewPatchMCPSettingsRequestWithBody(base, &p, "text/x-test; q=1", "body of PatchMCPSettings"); }, "PATCH", "/settings/mcp", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchMCPSettings"},
    {"NewPatchMCPSettingsRequestWithBody (no record)", &kPatchMCPSettings, [](std::string_view base) { return NewPatchMCPSettingsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of PatchMCPSettings"); }, "PATCH", "/settings/mcp", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchMCPSettings"},
    {"NewPatchModelSettingsRequestWithBody", &kPatchModelSettings, [](std::string_view base) { PatchModelSettingsParams p; p.IfMatch = "v0 If-Match+"; return NewPatchModelSettingsRequestWithBody(base, &p, "text/x-test; q=1", "body of PatchModelSettings"); }, "PATCH", "/settings/models", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchModelSettings"},
    {"NewPatchModelSettingsRequestWithBody (no record)", &kPatchModelSettings, [](std::string_view base) { return NewPatchModelSettingsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of PatchModelSettings"); }, "PATCH", "/settings/models", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchModelSettings"},
    {"NewPatchProviderSettingsRequestWithBody", &kPatchProviderSettings, [](std::string_view base) { PatchProviderSettingsParams p; p.IfMatch = "v0 If-Match+"; return NewPatchProviderSettingsRequestWithBody(base, &p, "text/x-test; q=1", "body of PatchProviderSettings"); }, "PATCH", "/settings/providers", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchProviderSettings"},
    {"NewPatchProviderSettingsRequestWithBody (no record)", &kPatchProviderSettings, [](std::string_view base) { return NewPatchProviderSettingsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of PatchProviderSettings"); }, "PATCH", "/settings/providers", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchProviderSettings"},
    {"NewGetUISettingsRequest", &kGetUISettings, [](std::string_view base) { return NewGetUISettingsRequest(base); }, "GET", "/settings/ui", {}, ""},
    {"NewPatchUISettingsRequestWithBody", &kPatchUISettings, [](std::string_view base) { PatchUISettingsParams p; p.IfMatch = "v0 If-Match+"; return NewPatchUISettingsRequestWithBody(base, &p, "text/x-test; q=1", "body of PatchUISettings"); }, "PATCH", "/settings/ui", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchUISettings"},
    {"NewPatchUISettingsRequestWithBody (no record)", &kPatchUISettings, [](std::string_view base) { return NewPatchUISettingsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of PatchUISettings"); }, "PATCH", "/settings/ui", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchUISettings"},
    {"NewGetStorageRequest", &kGetStorage, [](std::string_view base) { GetStorageParams p; p.SessionsNext = "v0 sessions_next+"; p.FilesNext = "v1 files_next+"; p.Limit = 12; return NewGetStorageRequest(base, &p); }, "GET", "/storage?sessions_next=v0%20sessions_next%2B&files_next=v1%20files_next%2B&limit=12", {}, ""},
    {"NewGetStorageRequest (no record)", &kGetStorage, [](std::string_view base) { return NewGetStorageRequest(base, nullptr); }, "GET", "/storage", {}, ""},
    {"NewGetTransferPreflightRequest", &kGetTransferPreflight, [](std::string_view base) { GetTransferPreflightParams p; p.SessionID = "v0 session_id+"; p.Target = "v1 target+"; return NewGetTransferPreflightRequest(base, &p); }, "GET", "/transfers/preflight?session_id=v0%20session_id%2B&target=v1%20target%2B", {}, ""},
    {"NewGetTransferPreflightRequest (no record)", &kGetTransferPreflight, [](std::string_view base) { return NewGetTransferPreflightRequest(base, nullptr); }, "GET", "/transfers/preflight", {}, ""},
    {"NewGetTransferRequest", &kGetTransfer, [](std::string_view base) { return NewGetTransferRequest(base, "a b"); }, "GET", "/transfers/a%20b", {}, ""},
    {"NewFinishTransferRequest", &kFinishTransfer, [](std::string_view base) { return NewFinishTransferRequest(base, "a b"); }, "POST", "/transfers/a%20b/finish", {}, ""},
    {"NewGetUsageRequest", &kGetUsage, [](std::string_view base) { GetUsageParams p; p.Days = 10; p.UtcOffsetMinutes = -11; p.Provider = "v2 provider+"; p.Account = "v3 account+"; return NewGetUsageRequest(base, &p); }, "GET", "/usage?days=10&utc_offset_minutes=-11&provider=v2%20provider%2B&account=v3%20account%2B", {}, ""},
    {"NewGetUsageRequest (no record)", &kGetUsage, [](std::string_view base) { return NewGetUsageRequest(base, nullptr); }, "GET", "/usage", {}, ""},
    {"NewGetWorkspacesRequest", &kGetWorkspaces, [](std::string_view base) { GetWorkspacesParams p; p.Location = "v0 location+"; p.Include = "v1 include+"; p.Worktree = true; p.Limit = -13; p.Next = "v4 next+"; return NewGetWorkspacesRequest(base, &p); }, "GET", "/workspaces?location=v0%20location%2B&include=v1%20include%2B&worktree=true&limit=-13&next=v4%20next%2B", {}, ""},
    {"NewGetWorkspacesRequest (no record)", &kGetWorkspaces, [](std::string_view base) { return NewGetWorkspacesRequest(base, nullptr); }, "GET", "/workspaces", {}, ""},
    {"NewListSessionsRequest", &kListSessions, [](std::string_view base) { ListSessionsParams p; p.Scope = "v0 scope+"; p.ParentID = "v1 parent_id+"; p.FamilyID = "v2 family_id+"; p.Workspace = "v3 workspace+"; p.Search = "v4 search+"; p.Archived = false; p.NeedsReload = true; p.Acp = false; p.Worktree = true; p.Pinned = false; p.Children = true; p.Empty = false; p.Sort = "v12 sort+"; p.Limit = -23; p.Next = "v14 next+"; return NewListSessionsRequest(base, &p); }, "GET", "/sessions?scope=v0%20scope%2B&parent_id=v1%20parent_id%2B&family_id=v2%20family_id%2B&workspace=v3%20workspace%2B&search=v4%20search%2B&archived=false&needs_reload=true&acp=false&worktree=true&pinned=false&children=true&empty=false&sort=v12%20sort%2B&limit=-23&next=v14%20next%2B", {}, ""},
    {"NewListSessionsRequest (no record)", &kListSessions, [](std::string_view base) { return NewListSessionsRequest(base, nullptr); }, "GET", "/sessions", {}, ""},
    {"NewDeleteSessionRequest", &kDeleteSession, [](std::string_view base) { DeleteSessionParams p; p.Scope = "v0 scope+"; p.FamilyRevision = "v1 family_revision+"; p.IfMatch = "v2 If-Match+"; return NewDeleteSessionRequest(base, "a b", &p); }, "DELETE", "/sessions/a%20b?scope=v0%20scope%2B&family_revision=v1%20family_revision%2B", {{"If-Match", "v2 If-Match+"}}, ""},
    {"NewDeleteSessionRequest (no record)", &kDeleteSession, [](std::string_view base) { return NewDeleteSessionRequest(base, "a b", nullptr); }, "DELETE", "/sessions/a%20b", {}, ""},
    {"NewGetSessionRequest", &kGetSession, [](std::string_view base) { GetSessionParams p; p.Tail = 10; return NewGetSessionRequest(base, "a b", &p); }, "GET", "/sessions/a%20b?tail=10", {}, ""},
    {"NewGetSessionRequest (no record)", &kGetSession, [](std::string_view base) { return NewGetSessionRequest(base, "a b", nullptr); }, "GET", "/sessions/a%20b", {}, ""},
    {"NewCreateSessionRequestWithBody", &kCreateSession, [](std::string_view base) { CreateSessionParams p; p.IfNoneMatch = "v0 If-None-Match+"; p.VeltraAttachmentToken = "v1 Veltra-Attachment-Token+"; return NewCreateSessionRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of CreateSession"); }, "PUT", "/sessions/a%20b", {{"Content-Type", "text/x-test; q=1"}, {"If-None-Match", "v0 If-None-Match+"}, {"Veltra-Attachment-Token", "v1 Veltra-Attachment-Token+"}}, "body of CreateSession"},
    {"NewCreateSessionRequestWithBody (no record)", &kCreateSession, [](std::string_view base) { return NewCreateSessionRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of CreateSession"); }, "PUT", "/sessions/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of CreateSession"},
    {"NewReleaseACPSessionRequest", &kReleaseACPSession, [](std::string_view base) { ReleaseACPSessionParams p; p.VeltraAttachmentToken = "v0 Veltra-Attachment-Token+"; return NewReleaseACPSessionRequest(base, "a b", &p); }, "DELETE", "/sessions/a%20b/acp-attachment", {{"Veltra-Attachment-Token", "v0 Veltra-Attachment-Token+"}}, ""},
    {"NewReleaseACPSessionRequest (no record)", &kReleaseACPSession, [](std::string_view base) { return NewReleaseACPSessionRequest(base, "a b", nullptr); }, "DELETE", "/sessions/a%20b/acp-attachment", {}, ""},
    {"NewAttachACPSessionRequestWithBody", &kAttachACPSession, [](std::string_view base) { AttachACPSessionParams p; p.VeltraAttachmentToken = "v0 Veltra-Attachment-Token+"; return NewAttachACPSessionRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of AttachACPSession"); }, "PUT", "/sessions/a%20b/acp-attachment", {{"Content-Type", "text/x-test; q=1"}, {"Veltra-Attachment-Token", "v0 Veltra-Attachment-Token+"}}, "body of AttachACPSession"},
    {"NewAttachACPSessionRequestWithBody (no record)", &kAttachACPSession, [](std::string_view base) { return NewAttachACPSessionRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of AttachACPSession"); }, "PUT", "/sessions/a%20b/acp-attachment", {{"Content-Type", "text/x-test; q=1"}}, "body of AttachACPSession"},
    {"NewRenewACPSessionRequestWithBody", &kRenewACPSession, [](std::string_view base) { RenewACPSessionParams p; p.VeltraAttachmentToken = "v0 Veltra-Attachment-Token+"; return NewRenewACPSessionRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of RenewACPSession"); }, "POST", "/sessions/a%20b/acp-attachment/renew", {{"Content-Type", "text/x-test; q=1"}, {"Veltra-Attachment-Token", "v0 Veltra-Attachment-Token+"}}, "body of RenewACPSession"},
    {"NewRenewACPSessionRequestWithBody (no record)", &kRenewACPSession, [](std::string_view base) { return NewRenewACPSessionRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of RenewACPSession"); }, "POST", "/sessions/a%20b/acp-attachment/renew", {{"Content-Type", "text/x-test; q=1"}}, "body of RenewACPSession"},
    {"NewGetACPPlanRequest", &kGetACPPlan, [](std::string_view base) { return NewGetACPPlanRequest(base, "a b"); }, "GET", "/sessions/a%20b/acp-plan", {}, ""},
    {"NewGetCatalogRequest", &kGetCatalog, [](std::string_view base) { GetCatalogParams p; p.Kind = "v0 kind+"; p.Limit = -11; p.Next = "v2 next+"; return NewGetCatalogRequest(base, "a b", &p); }, "GET", "/sessions/a%20b/catalog?kind=v0%20kind%2B&limit=-11&next=v2%20next%2B", {}, ""},
    {"NewGetCatalogRequest (no record)", &kGetCatalog, [](std::string_view base) { return NewGetCatalogRequest(base, "a b", nullptr); }, "GET", "/sessions/a%20b/catalog", {}, ""},
    {"NewGetCompactionRequest", &kGetCompaction, [](std::string_view base) { GetCompactionParams p; p.VeltraAttachmentToken = "v0 Veltra-Attachment-Token+"; return NewGetCompactionRequest(base, "a b", "c/d", &p); }, "GET", "/sessions/a%20b/compactions/c%2Fd", {{"Veltra-Attachment-Token", "v0 Veltra-Attachment-Token+"}}, ""},
    {"NewGetCompactionRequest (no record)", &kGetCompaction, [](std::string_view base) { return NewGetCompactionRequest(base, "a b", "c/d", nullptr); }, "GET", "/sessions/a%20b/compactions/c%2Fd", {}, ""},
    {"NewPutCompactionRequestWithBody", &kPutCompaction, [](std::string_view base) { PutCompactionParams p; p.VeltraAttachmentToken = "v0 Veltra-Attachment-Token+"; return NewPutCompactionRequestWithBody(base, "a b", "c/d", &p, "text/x-test; q=1", "body of PutCompaction"); }, "PUT", "/sessions/a%20b/compactions/c%2Fd", {{"Content-Type", "text/x-test; q=1"}, {"Veltra-Attachment-Token", "v0 Veltra-Attachment-Token+"}}, "body of PutCompaction"},
    {"NewPutCompactionRequestWithBody (no record)", &kPutCompaction, [](std::string_view base) { return NewPutCompactionRequestWithBody(base, "a b", "c/d", nullptr, "text/x-test; q=1", "body of PutCompaction"); }, "PUT", "/sessions/a%20b/compactions/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of PutCompaction"},
    {"NewGetSessionConfigurationRequest", &kGetSessionConfiguration, [](std::string_view base) { return NewGetSessionConfigurationRequest(base, "a b"); }, "GET", "/sessions/a%20b/configuration", {}, ""},
    {"NewPatchSessionRequestWithBody", &kPatchSession, [](std::string_view base) { PatchSessionParams p; p.IfMatch = "v0 If-Match+"; p.VeltraAttachmentToken = "v1 Veltra-Attachment-Token+"; return NewPatchSessionRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of PatchSession"); }, "PATCH", "/sessions/a%20b/configuration", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}, {"Veltra-Attachment-Token", "v1 Veltra-Attachment-Token+"}}, "body of PatchSession"},
    {"NewPatchSessionRequestWithBody (no record)", &kPatchSession, [](std::string_view base) { return NewPatchSessionRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of PatchSession"); }, "PATCH", "/sessions/a%20b/configuration", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchSession"},
    {"NewGetContextRequest", &kGetContext, [](std::string_view base) { return NewGetContextRequest(base, "a b"); }, "GET", "/sessions/a%20b/context", {}, ""},
    {"NewGetContextSectionRequest", &kGetContextSection, [](std::string_view base) { GetContextSectionParams p; p.Page = 10; return NewGetContextSectionRequest(base, "a b", "c/d", "e+f", &p); }, "GET", "/sessions/a%20b/context/c%2Fd/sections/e+f?page=10", {}, ""},
    {"NewGetContextSectionRequest (no record)", &kGetContextSection, [](std::string_view base) { return NewGetContextSectionRequest(base, "a b", "c/d", "e+f", nullptr); }, "GET", "/sessions/a%20b/context/c%2Fd/sections/e+f", {}, ""},
    {"NewGetContextWindowRequest", &kGetContextWindow, [](std::string_view base) { return NewGetContextWindowRequest(base, "a b"); }, "GET", "/sessions/a%20b/context-window", {}, ""},
    {"NewWatchSessionRequest", &kWatchSession, [](std::string_view base) { WatchSessionParams p; p.Tail = 10; p.AfterGeneration = "v1 after_generation+"; p.AfterSeq = 12; return NewWatchSessionRequest(base, "a b", &p); }, "GET", "/sessions/a%20b/events?tail=10&after_generation=v1%20after_generation%2B&after_seq=12", {}, ""},
    {"NewWatchSessionRequest (no record)", &kWatchSession, [](std::string_view base) { return NewWatchSessionRequest(base, "a b", nullptr); }, "GET", "/sessions/a%20b/events", {}, ""},
    {"NewGetHistoryRequest", &kGetHistory, [](std::string_view base) { GetHistoryParams p; p.View = "v0 view+"; p.Before = -11; p.After = 12; p.Next = "v3 next+"; p.Limit = 14; return NewGetHistoryRequest(base, "a b", &p); }, "GET", "/sessions/a%20b/history?view=v0%20view%2B&before=-11&after=12&next=v3%20next%2B&limit=14", {}, ""},
    {"NewGetHistoryRequest (no record)", &kGetHistory, [](std::string_view base) { return NewGetHistoryRequest(base, "a b", nullptr); }, "GET", "/sessions/a%20b/history", {}, ""},
    {"NewGetHistoryContentBatchRequest", &kGetHistoryContentBatch, [](std::string_view base) { GetHistoryContentBatchParams p; p.Entries = "v0 entries+"; p.Next = "v1 next+"; return NewGetHistoryContentBatchRequest(base, "a b", &p); }, "GET", "/sessions/a%20b/history/content?entries=v0%20entries%2B&next=v1%20next%2B", {}, ""},
    {"NewGetHistoryContentBatchRequest (no record)", &kGetHistoryContentBatch, [](std::string_view base) { return NewGetHistoryContentBatchRequest(base, "a b", nullptr); }, "GET", "/sessions/a%20b/history/content", {}, ""},
    {"NewGetInputRequest", &kGetInput, [](std::string_view base) { return NewGetInputRequest(base, "a b", "c/d"); }, "GET", "/sessions/a%20b/inputs/c%2Fd", {}, ""},
    {"NewPutInputRequestWithBody", &kPutInput, [](std::string_view base) { PutInputParams p; p.VeltraAttachmentToken = "v0 Veltra-Attachment-Token+"; return NewPutInputRequestWithBody(base, "a b", "c/d", &p, "text/x-test; q=1", "body of PutInput"); }, "PUT", "/sessions/a%20b/inputs/c%2Fd", {{"Content-Type", "text/x-test; q=1"}, {"Veltra-Attachment-Token", "v0 Veltra-Attachment-Token+"}}, "body of PutInput"},
    {"NewPutInputRequestWithBody (no record)", &kPutInput, [](std::string_view base) { return NewPutInputRequestWithBody(base, "a b", "c/d", nullptr, "text/x-test; q=1", "body of PutInput"); }, "PUT", "/sessions/a%20b/inputs/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of PutInput"},
    {"NewCancelInputRequestWithBody", &kCancelInput, [](std::string_view base) { CancelInputParams p; p.VeltraAttachmentToken = "v0 Veltra-Attachment-Token+"; return NewCancelInputRequestWithBody(base, "a b", "c/d", &p, "text/x-test; q=1", "body of CancelInput"); }, "POST", "/sessions/a%20b/inputs/c%2Fd/cancel", {{"Content-Type", "text/x-test; q=1"}, {"Veltra-Attachment-Token", "v0 Veltra-Attachment-Token+"}}, "body of CancelInput"},
    {"NewCancelInputRequestWithBody (no record)", &kCancelInput, [](std::string_view base) { return NewCancelInputRequestWithBody(base, "a b", "c/d", nullptr, "text/x-test; q=1", "body of CancelInput"); }, "POST", "/sessions/a%20b/inputs/c%2Fd/cancel", {{"Content-Type", "text/x-test; q=1"}}, "body of CancelInput"},
    {"NewEditInputRequestWithBody", &kEditInput, [](std::string_view base) { return NewEditInputRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of EditInput"); }, "POST", "/sessions/a%20b/inputs/c%2Fd/edit", {{"Content-Type", "text/x-test; q=1"}}, "body of EditInput"},
    {"NewReleaseInputRequest", &kReleaseInput, [](std::string_view base) { return NewReleaseInputRequest(base, "a b", "c/d"); }, "DELETE", "/sessions/a%20b/inputs/c%2Fd/hold", {}, ""},
    {"NewHoldInputRequestWithBody", &kHoldInput, [](std::string_view base) { return NewHoldInputRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of HoldInput"); }, "POST", "/sessions/a%20b/inputs/c%2Fd/hold", {{"Content-Type", "text/x-test; q=1"}}, "body of HoldInput"},
    {"NewInterruptSessionRequestWithBody", &kInterruptSession, [](std::string_view base) { return NewInterruptSessionRequestWithBody(base, "a b", "text/x-test; q=1", "body of InterruptSession"); }, "POST", "/sessions/a%20b/interrupt", {{"Content-Type", "text/x-test; q=1"}}, "body of InterruptSession"},
    {"NewRestartKernelRequestWithBody", &kRestartKernel, [](std::string_view base) { return NewRestartKernelRequestWithBody(base, "a b", "text/x-test; q=1", "body of RestartKernel"); }, "POST", "/sessions/a%20b/kernel/restart", {{"Content-Type", "text/x-test; q=1"}}, "body of RestartKernel"},
    {"NewUpgradeKernelRequestWithBody", &kUpgradeKernel, [](std::string_view base) { return NewUpgradeKernelRequestWithBody(base, "a b", "text/x-test; q=1", "body of UpgradeKernel"); }, "POST", "/sessions/a%20b/kernel/upgrade", {{"Content-Type", "text/x-test; q=1"}}, "body of UpgradeKernel"},
    {"NewMoveSessionToDaemonRequestWithBody", &kMoveSessionToDaemon, [](std::string_view base) { return NewMoveSessionToDaemonRequestWithBody(base, "a b", "text/x-test; q=1", "body of MoveSessionToDaemon"); }, "POST", "/sessions/a%20b/move", {{"Content-Type", "text/x-test; q=1"}}, "body of MoveSessionToDaemon"},
    {"NewReloadSessionRequestWithBody", &kReloadSession, [](std::string_view base) { return NewReloadSessionRequestWithBody(base, "a b", "text/x-test; q=1", "body of ReloadSession"); }, "POST", "/sessions/a%20b/reload", {{"Content-Type", "text/x-test; q=1"}}, "body of ReloadSession"},
    {"NewGetSessionRequestsRequest", &kGetSessionRequests, [](std::string_view base) { GetSessionRequestsParams p; p.After = 10; p.SinceMs = -11; p.Limit = 12; p.Next = "v3 next+"; return NewGetSessionRequestsRequest(base, "a b", &p); }, "GET", "/sessions/a%20b/requests?after=10&since_ms=-11&limit=12&next=v3%20next%2B", {}, ""},
    {"NewGetSessionRequestsRequest (no record)", &kGetSessionRequests, [](std::string_view base) { return NewGetSessionRequestsRequest(base, "a b", nullptr); }, "GET", "/sessions/a%20b/requests", {}, ""},
    {"NewRewindSessionRequestWithBody", &kRewindSession, [](std::string_view base) { return NewRewindSessionRequestWithBody(base, "a b", "text/x-test; q=1", "body of RewindSession"); }, "POST", "/sessions/a%20b/rewind", {{"Content-Type", "text/x-test; q=1"}}, "body of RewindSession"},
    {"NewPutSideQuestionRequestWithBody", &kPutSideQuestion, [](std::string_view base) { return NewPutSideQuestionRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of PutSideQuestion"); }, "PUT", "/sessions/a%20b/side-questions/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of PutSideQuestion"},
    {"NewCancelSideQuestionRequestWithBody", &kCancelSideQuestion, [](std::string_view base) { return NewCancelSideQuestionRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of CancelSideQuestion"); }, "POST", "/sessions/a%20b/side-questions/c%2Fd/cancel", {{"Content-Type", "text/x-test; q=1"}}, "body of CancelSideQuestion"},
    {"NewGetSessionStatusRequest", &kGetSessionStatus, [](std::string_view base) { return NewGetSessionStatusRequest(base, "a b"); }, "GET", "/sessions/a%20b/status", {}, ""},
    {"NewPutUploadRequestWithBody", &kPutUpload, [](std::string_view base) { return NewPutUploadRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of PutUpload"); }, "PUT", "/sessions/a%20b/uploads/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of PutUpload"},
    {"NewRecordVisitRequestWithBody", &kRecordVisit, [](std::string_view base) { return NewRecordVisitRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of RecordVisit"); }, "PUT", "/sessions/a%20b/visits/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of RecordVisit"},
    {"NewMoveSessionWorkspaceRequestWithBody", &kMoveSessionWorkspace, [](std::string_view base) { MoveSessionWorkspaceParams p; p.IfMatch = "v0 If-Match+"; p.VeltraAttachmentToken = "v1 Veltra-Attachment-Token+"; return NewMoveSessionWorkspaceRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of MoveSessionWorkspace"); }, "POST", "/sessions/a%20b/workspace", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}, {"Veltra-Attachment-Token", "v1 Veltra-Attachment-Token+"}}, "body of MoveSessionWorkspace"},
    {"NewMoveSessionWorkspaceRequestWithBody (no record)", &kMoveSessionWorkspace, [](std::string_view base) { return NewMoveSessionWorkspaceRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of MoveSessionWorkspace"); }, "POST", "/sessions/a%20b/workspace", {{"Content-Type", "text/x-test; q=1"}}, "body of MoveSessionWorkspace"},
    {"NewGetArtifactRequest", &kGetArtifact, [](std::string_view base) { return NewGetArtifactRequest(base, "a b"); }, "GET", "/extensions/artifacts/items/a%20b", {}, ""},
    {"NewListDiscordBotsRequest", &kListDiscordBots, [](std::string_view base) { return NewListDiscordBotsRequest(base); }, "GET", "/extensions/discord/bots", {}, ""},
    {"NewCreateDiscordBotRequestWithBody", &kCreateDiscordBot, [](std::string_view base) { return NewCreateDiscordBotRequestWithBody(base, "text/x-test; q=1", "body of CreateDiscordBot"); }, "POST", "/extensions/discord/bots", {{"Content-Type", "text/x-test; q=1"}}, "body of CreateDiscordBot"},
    {"NewDeleteDiscordBotRequest", &kDeleteDiscordBot, [](std::string_view base) { DeleteDiscordBotParams p; p.IfMatch = "v0 If-Match+"; return NewDeleteDiscordBotRequest(base, "a b", &p); }, "DELETE", "/extensions/discord/bots/a%20b", {{"If-Match", "v0 If-Match+"}}, ""},
    {"NewDeleteDiscordBotRequest (no record)", &kDeleteDiscordBot, [](std::string_view base) { return NewDeleteDiscordBotRequest(base, "a b", nullptr); }, "DELETE", "/extensions/discord/bots/a%20b", {}, ""},
    {"NewPatchDiscordBotRequestWithBody", &kPatchDiscordBot, [](std::string_view base) { PatchDiscordBotParams p; p.IfMatch = "v0 If-Match+"; return NewPatchDiscordBotRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of PatchDiscordBot"); }, "PATCH", "/extensions/discord/bots/a%20b", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchDiscordBot"},
    {"NewPatchDiscordBotRequestWithBody (no record)", &kPatchDiscordBot, [](std::string_view base) { return NewPatchDiscordBotRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of PatchDiscordBot"); }, "PATCH", "/extensions/discord/bots/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchDiscordBot"},
    {"NewPutDiscordChannelRequestWithBody", &kPutDiscordChannel, [](std::string_view base) { return NewPutDiscordChannelRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of PutDiscordChannel"); }, "PUT", "/extensions/discord/bots/a%20b/channels/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of PutDiscordChannel"},
    {"NewGetDiscordDMsRequest", &kGetDiscordDMs, [](std::string_view base) { return NewGetDiscordDMsRequest(base, "a b"); }, "GET", "/extensions/discord/bots/a%20b/dms", {}, ""},
    {"NewDeleteDiscordDMRequest", &kDeleteDiscordDM, [](std::string_view base) { return NewDeleteDiscordDMRequest(base, "a b", "c/d"); }, "DELETE", "/extensions/discord/bots/a%20b/dms/c%2Fd", {}, ""},
    {"NewPutDiscordDMRequestWithBody", &kPutDiscordDM, [](std::string_view base) { return NewPutDiscordDMRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of PutDiscordDM"); }, "PUT", "/extensions/discord/bots/a%20b/dms/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of PutDiscordDM"},
    {"NewListDiscordGuildsRequest", &kListDiscordGuilds, [](std::string_view base) { return NewListDiscordGuildsRequest(base, "a b"); }, "GET", "/extensions/discord/bots/a%20b/guilds", {}, ""},
    {"NewDeleteDiscordRequestRequest", &kDeleteDiscordRequest, [](std::string_view base) { return NewDeleteDiscordRequestRequest(base, "a b", "c/d"); }, "DELETE", "/extensions/discord/bots/a%20b/requests/c%2Fd", {}, ""},
    {"NewGetLinkGroupRequest", &kGetLinkGroup, [](std::string_view base) { GetLinkGroupParams p; p.Workspace = "v0 workspace+"; p.View = "v1 view+"; p.Limit = 12; p.Next = "v3 next+"; return NewGetLinkGroupRequest(base, &p); }, "GET", "/extensions/links/groups?workspace=v0%20workspace%2B&view=v1%20view%2B&limit=12&next=v3%20next%2B", {}, ""},
    {"NewGetLinkGroupRequest (no record)", &kGetLinkGroup, [](std::string_view base) { return NewGetLinkGroupRequest(base, nullptr); }, "GET", "/extensions/links/groups", {}, ""},
    {"NewMergeLinkGroupsRequestWithBody", &kMergeLinkGroups, [](std::string_view base) { MergeLinkGroupsParams p; p.Workspace = "v0 workspace+"; p.View = "v1 view+"; p.IfMatch = "v2 If-Match+"; return NewMergeLinkGroupsRequestWithBody(base, &p, "text/x-test; q=1", "body of MergeLinkGroups"); }, "POST", "/extensions/links/groups?workspace=v0%20workspace%2B&view=v1%20view%2B", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v2 If-Match+"}}, "body of MergeLinkGroups"},
    {"NewMergeLinkGroupsRequestWithBody (no record)", &kMergeLinkGroups, [](std::string_view base) { return NewMergeLinkGroupsRequestWithBody(base, nullptr, "text/x-test; q=1", "body of MergeLinkGroups"); }, "POST", "/extensions/links/groups", {{"Content-Type", "text/x-test; q=1"}}, "body of MergeLinkGroups"},
    {"NewDropQueuedRequestWithBody", &kDropQueued, [](std::string_view base) { return NewDropQueuedRequestWithBody(base, "a b", "c/d", "text/x-test; q=1", "body of DropQueued"); }, "DELETE", "/extensions/mail/sessions/a%20b/queue/c%2Fd", {{"Content-Type", "text/x-test; q=1"}}, "body of DropQueued"},
    {"NewGetPaperclipsRequest", &kGetPaperclips, [](std::string_view base) { return NewGetPaperclipsRequest(base, "a b"); }, "GET", "/extensions/paperclips/items/a%20b", {}, ""},
    {"NewGetPhotonStatusRequest", &kGetPhotonStatus, [](std::string_view base) { return NewGetPhotonStatusRequest(base); }, "GET", "/extensions/photon/status", {}, ""},
    {"NewListSessionQuestionsRequest", &kListSessionQuestions, [](std::string_view base) { ListSessionQuestionsParams p; p.Status = "v0 status+"; return NewListSessionQuestionsRequest(base, "a b", &p); }, "GET", "/extensions/questions/sessions/a%20b?status=v0%20status%2B", {}, ""},
    {"NewListSessionQuestionsRequest (no record)", &kListSessionQuestions, [](std::string_view base) { return NewListSessionQuestionsRequest(base, "a b", nullptr); }, "GET", "/extensions/questions/sessions/a%20b", {}, ""},
    {"NewAnswerQuestionSetRequestWithBody", &kAnswerQuestionSet, [](std::string_view base) { return NewAnswerQuestionSetRequestWithBody(base, "a b", "text/x-test; q=1", "body of AnswerQuestionSet"); }, "POST", "/extensions/questions/sets/a%20b/answer", {{"Content-Type", "text/x-test; q=1"}}, "body of AnswerQuestionSet"},
    {"NewDismissQuestionSetRequestWithBody", &kDismissQuestionSet, [](std::string_view base) { return NewDismissQuestionSetRequestWithBody(base, "a b", "text/x-test; q=1", "body of DismissQuestionSet"); }, "POST", "/extensions/questions/sets/a%20b/dismiss", {{"Content-Type", "text/x-test; q=1"}}, "body of DismissQuestionSet"},
    {"NewListHooksRequest", &kListHooks, [](std::string_view base) { ListHooksParams p; p.SessionID = "v0 session_id+"; p.Limit = -11; p.Next = "v2 next+"; return NewListHooksRequest(base, &p); }, "GET", "/extensions/webhooks/hooks?session_id=v0%20session_id%2B&limit=-11&next=v2%20next%2B", {}, ""},
    {"NewListHooksRequest (no record)", &kListHooks, [](std::string_view base) { return NewListHooksRequest(base, nullptr); }, "GET", "/extensions/webhooks/hooks", {}, ""},
    {"NewCreateHookRequestWithBody", &kCreateHook, [](std::string_view base) { return NewCreateHookRequestWithBody(base, "text/x-test; q=1", "body of CreateHook"); }, "POST", "/extensions/webhooks/hooks", {{"Content-Type", "text/x-test; q=1"}}, "body of CreateHook"},
    {"NewDeleteHookRequest", &kDeleteHook, [](std::string_view base) { DeleteHookParams p; p.View = "v0 view+"; p.IfMatch = "v1 If-Match+"; return NewDeleteHookRequest(base, "a b", &p); }, "DELETE", "/extensions/webhooks/hooks/a%20b?view=v0%20view%2B", {{"If-Match", "v1 If-Match+"}}, ""},
    {"NewDeleteHookRequest (no record)", &kDeleteHook, [](std::string_view base) { return NewDeleteHookRequest(base, "a b", nullptr); }, "DELETE", "/extensions/webhooks/hooks/a%20b", {}, ""},
    {"NewPatchHookRequestWithBody", &kPatchHook, [](std::string_view base) { PatchHookParams p; p.View = "v0 view+"; p.IfMatch = "v1 If-Match+"; return NewPatchHookRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of PatchHook"); }, "PATCH", "/extensions/webhooks/hooks/a%20b?view=v0%20view%2B", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v1 If-Match+"}}, "body of PatchHook"},
    {"NewPatchHookRequestWithBody (no record)", &kPatchHook, [](std::string_view base) { return NewPatchHookRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of PatchHook"); }, "PATCH", "/extensions/webhooks/hooks/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchHook"},
    {"NewRotateHookSecretRequestWithBody", &kRotateHookSecret, [](std::string_view base) { RotateHookSecretParams p; p.IfMatch = "v0 If-Match+"; return NewRotateHookSecretRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of RotateHookSecret"); }, "POST", "/extensions/webhooks/hooks/a%20b/secret", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of RotateHookSecret"},
    {"NewRotateHookSecretRequestWithBody (no record)", &kRotateHookSecret, [](std::string_view base) { return NewRotateHookSecretRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of RotateHookSecret"); }, "POST", "/extensions/webhooks/hooks/a%20b/secret", {{"Content-Type", "text/x-test; q=1"}}, "body of RotateHookSecret"},
    {"NewGetHookPermissionRequest", &kGetHookPermission, [](std::string_view base) { return NewGetHookPermissionRequest(base, "a b"); }, "GET", "/extensions/webhooks/permissions/a%20b", {}, ""},
    {"NewPatchHookPermissionRequestWithBody", &kPatchHookPermission, [](std::string_view base) { PatchHookPermissionParams p; p.IfMatch = "v0 If-Match+"; return NewPatchHookPermissionRequestWithBody(base, "a b", &p, "text/x-test; q=1", "body of PatchHookPermission"); }, "PATCH", "/extensions/webhooks/permissions/a%20b", {{"Content-Type", "text/x-test; q=1"}, {"If-Match", "v0 If-Match+"}}, "body of PatchHookPermission"},
    {"NewPatchHookPermissionRequestWithBody (no record)", &kPatchHookPermission, [](std::string_view base) { return NewPatchHookPermissionRequestWithBody(base, "a b", nullptr, "text/x-test; q=1", "body of PatchHookPermission"); }, "PATCH", "/extensions/webhooks/permissions/a%20b", {{"Content-Type", "text/x-test; q=1"}}, "body of PatchHookPermission"},
    {"NewGetWorkRequest", &kGetWork, [](std::string_view base) { GetWorkParams p; p.Workspace = "v0 workspace+"; return NewGetWorkRequest(base, "a b", &p); }, "GET", "/extensions/work/items/a%20b?workspace=v0%20workspace%2B", {}, ""},
    {"NewGetWorkRequest (no record)", &kGetWork, [](std::string_view base) { return NewGetWorkRequest(base, "a b", nullptr); }, "GET", "/extensions/work/items/a%20b", {}, ""},
      // The JSON forms encode their record and send it as the endpoint's body.
      {"NewCreateDiscordBotRequest", &kCreateDiscordBot,
       [](std::string_view base) {
         // The expected body is compared as text, not as parsed JSON, so key names, key order and
         // the absence of spaces are part of what this row fixes. OwnerID, for instance, has to
         // come out as "owner_id", between "name" and "session_id".
         DiscordBotCreate b;
         b.Name = "bot";
         b.OwnerID = "o1";
         b.SessionID = "s1";
         b.Token = "t";
         return NewCreateDiscordBotRequest(base, b);
       },
       "POST", "/extensions/discord/bots", {{"Content-Type", "application/json"}},
       R"({"name":"bot","owner_id":"o1","session_id":"s1","token":"t"})"},
      {"NewPutDiscordChannelRequest", &kPutDiscordChannel,
       [](std::string_view base) {
         // Mixes strings with a boolean, which has to appear as a bare true rather than a quoted
         // word. The row also shows that the JSON form escapes its path values the same way as the
         // raw form: "c/d" is sent as "c%2Fd".
         DiscordChannelSetting b;
         b.Delivery = "all";
         b.GuildID = "g";
         b.MentionsOnly = true;
         return NewPutDiscordChannelRequest(base, "a b", "c/d", b);
       },
       "PUT", "/extensions/discord/bots/a%20b/channels/c%2Fd",
       {{"Content-Type", "application/json"}},
       R"({"delivery":"all","guild_id":"g","mentions_only":true})"},
      {"NewPutDiscordDMRequest", &kPutDiscordDM,
       [](std::string_view base) {
         DiscordAllow b;
         b.Name = "Ann <x>";
         return NewPutDiscordDMRequest(base, "a b", "c/d", b);
       },
       "PUT", "/extensions/discord/bots/a%20b/dms/c%2Fd", {{"Content-Type", "application/json"}},
       R"({"name":"Ann \u003cx\u003e"})"},
      {"NewAnswerQuestionSetRequest", &kAnswerQuestionSet,
       [](std::string_view base) {
         QuestionAnswerRequest b;
         // A raw value is put into the output as JSON, not as a string: the five characters ["a"]
         // become an array under "q1", with no added quotes or backslashes. The text therefore has
         // to be valid JSON by itself; JSONFormReturnsTheEncoderError covers the case where it is
         // not.
         b.Answers["q1"] = json::RawValue{R"(["a"])"};
         // An integer field, expected without quotes as "revision":3. It follows "answers" in the
         // expected text, and since the comparison is on bytes that order matters.
         b.Revision = 3;
         return NewAnswerQuestionSetRequest(base, "a b", b);
       },
       "POST", "/extensions/questions/sets/a%20b/answer", {{"Content-Type", "application/json"}},
       R"({"answers":{"q1":["a"]},"revision":3})"},
      {"NewDismissQuestionSetRequest", &kDismissQuestionSet,
       [](std::string_view base) {
         // The smallest of the JSON records here, with a single string field. A change in how the
         // encoder opens, closes or separates an object shows up in this row without other fields
         // in the way.
         QuestionDismissRequest b;
         b.Reason = "later";
         return NewDismissQuestionSetRequest(base, "a b", b);
       },
       "POST", "/extensions/questions/sets/a%20b/dismiss", {{"Content-Type", "application/json"}},
       R"({"reason":"later"})"},
      {"NewCreateHookRequest", &kCreateHook,
       [](std::string_view base) {
         // Two strings are set and the expected body holds exactly those two keys, so a field of
         // this record that is left alone must not turn up in the output as an empty value or a
         // null.
         HookCreate b;
         b.Name = "h";
         b.SessionID = "s";
         return NewCreateHookRequest(base, b);
       },
       "POST", "/extensions/webhooks/hooks", {{"Content-Type", "application/json"}},
       R"({"name":"h","session_id":"s"})"},
      {"NewPatchHookRequestWithApplicationMergePatchPlusJSONBody", &kPatchHook,
       [](std::string_view base) {
         // A patch record has to tell a field that was set from one that was not touched, which is
         // why its fields are wrapped with SetPatch instead of being assigned plain values. The
         // name is assigned first, yet "enabled" comes first in the expected body: the order of
         // assignment has no influence on the output.
         HookPatch b;
         b.Name = json::SetPatch(std::string("n"));
         // Setting false is a change and must be sent as "enabled":false. If the encoder treated
         // false as empty and dropped it, a hook could not be switched off through a patch.
         b.Enabled = json::SetPatch(false);
         PatchHookParams p;
         p.View = "configuration";
         // The inner quotes belong to the value, as HTTP entity tags are written in quotes. The
         // header must carry the four characters "e1" with both quotes, neither stripped nor
         // escaped. In the same record View goes to the query, so this row checks that one record
         // feeds two places.
         p.IfMatch = "\"e1\"";
         // This form picks the content type itself: application/merge-patch+json, the same type
         // that the endpoint table gives for PatchHook in OperationsAreUniqueAndFound. The other
         // JSON rows expect application/json, so a form that used one fixed type for all bodies
         // would fail here.
         return NewPatchHookRequestWithApplicationMergePatchPlusJSONBody(base, "a b", &p, b);
       },
       "PATCH", "/extensions/webhooks/hooks/a%20b?view=configuration",
       {{"Content-Type", "application/merge-patch+json"}, {"If-Match", "\"e1\""}},
       R"({"enabled":false,"name":"n"})"},
      {"NewRewindSessionRequest", &kRewindSession,
       [](std::string_view base) {
         // Only the checkpoint is set, and the body must contain nothing else. The path value
         // still goes through escaping, as in the raw form of the same operation.
         RewindRequest b;
         b.CheckpointID = "c1";
         return NewRewindSessionRequest(base, "a b", b);
       },
       "POST", "/sessions/a%20b/rewind", {{"Content-Type", "application/json"}},
       R"({"checkpoint_id":"c1"})"},
  };
  return cases;
}

// Runs each row twice, first against kBase, where method, URL, headers and body are compared, then
// against an empty base, where just the URL is. Both runs expect the same target text, so joining
// with a base may add to the front of the target but must not alter its path or query.
TEST(Builders, EveryBuilderPutsItsEndpointOnTheWire) {
  for (const BuilderCase& c : builderCases()) {
    // Adds the row's name to the failures reported in this pass of the loop. Without it a message
    // from one of the shared lines below would not say which builder it came from, nor whether it
    // was the variant with no record.
    SCOPED_TRACE(std::string(c.name));
    auto request = c.build(kBase);
    // Must come before the accesses below, which read the value and need a successful result. The
    // message on the right is evaluated only when the assertion fails, so error() is not called on
    // a success. A failure here ends the test, and the remaining rows are not run.
    ASSERT_TRUE(request.ok()) << request.error().Message();
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->url, "http://127.0.0.1:4141" + std::string(c.target));
    // An empty expected list is a real check as well: rows without a body and without header
    // parameters must produce no headers, so a builder that added a default Content-Type would
    // fail.
    EXPECT_EQ(headersOf(*request), c.headers);
    EXPECT_EQ(request->body, c.body);
    // The same builder with an empty base gives the relative target alone.
    auto relative = c.build("");
    ASSERT_TRUE(relative.ok()) << relative.error().Message();
    // The result starts with "/" even though the base is empty. BaseURLJoining checks the same
    // rule for other relative bases.
    EXPECT_EQ(relative->url, c.target);
  }
}

// Compares the rows and the endpoint table in both directions. The first loop shows that a row's
// constant agrees with the table entry found by its operation name, and the second that no table
// entry is left without a row. Adding an endpoint to the table therefore fails this test until
// builderCases() gets a row for it.
TEST(Builders, CasesCoverTheWholeEndpointTable) {
  // Holds views of the operation names owned by the endpoint constants, which outlive this test.
  // The set ignores repeats, which is needed because one operation can have several rows: with a
  // record, without one, and in JSON form.
  std::set<std::string_view> seen;
  for (const BuilderCase& c : builderCases()) {
    SCOPED_TRACE(std::string(c.name));
    // The builder's constant is the table's row of that operation, and the
    // method the case expects on the wire is the one it declares.
    const Endpoint* e = FindEndpoint(c.endpoint->Operation);
    // The checks below read through the pointer, so a name missing from the table has to stop the
    // test here. The streamed operation name tells which constant has no entry.
    ASSERT_NE(e, nullptr) << c.endpoint->Operation;
    // The comparison goes field by field instead of by address, so the constant may be a separate
    // object from the table's entry as long as both describe the same operation.
    EXPECT_EQ(e->Method, c.endpoint->Method);
    EXPECT_EQ(e->Path, c.endpoint->Path);
    // Compares addresses, not contents: the constant and the table entry must refer to one
    // parameter array. Two arrays with equal contents would fail, and with a shared array the two
    // descriptions cannot drift apart.
    EXPECT_EQ(e->Params.data(), c.endpoint->Params.data());
    EXPECT_EQ(e->Body, c.endpoint->Body);
    // Links the written expectation to the table. The wire test compares the request with the
    // row's method, and this line compares the row's method with the declared one, so together
    // they show that the builder sends what the table declares.
    EXPECT_EQ(c.endpoint->Method, c.method);
    seen.insert(c.endpoint->Operation);
  }
  // The reverse direction. It uses EXPECT rather than ASSERT, so one run lists the name of every
  // operation that lacks a row instead of stopping at the first.
  for (const Endpoint& e : Endpoints()) EXPECT_TRUE(seen.count(e.Operation)) << e.Operation;
}

// Checks the rules that the table keeps as a whole, then a few entries and helpers by name.
// Lookups go by operation name, so a name that occurred twice would leave one entry that could not
// be reached that way.
TEST(EndpointTable, OperationsAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const Endpoint& e : Endpoints()) {
    // insert() reports false in its second member when the name is already in the set, so the
    // failure falls on the repeated entry and prints its name.
    EXPECT_TRUE(names.insert(e.Operation).second) << e.Operation;
    // Expects the address of the table's own entry, not a copy with equal fields. This works
    // because the loop takes its variable by reference; with a copy, &e would be the address of a
    // local and the check would fail for each entry.
    EXPECT_EQ(FindEndpoint(e.Operation), &e);
    // Guards the next line: front() on an empty view is undefined behaviour, so an empty path has
    // to end the test before it is read.
    ASSERT_FALSE(e.Path.empty());
    EXPECT_EQ(e.Path.front(), '/') << e.Operation;
    // Query parameters come before header parameters.
    auto firstHeader = std::find_if(e.Params.begin(), e.Params.end(), [](const EndpointParam& p) {
      return p.In == ParamLocation::Header;
    });
    // From the first header parameter to the end, nothing but headers may follow. The order query,
    // query, header passes; query, header, query fails at the last one. When an entry has no
    // header parameter the search returns end(), the range is empty and all_of is true, so such
    // entries pass.
    EXPECT_TRUE(std::all_of(firstHeader, e.Params.end(), [](const EndpointParam& p) {
      return p.In == ParamLocation::Header;
    })) << e.Operation;
  }
  // Fixes the size of the table, so an operation cannot be added or dropped unnoticed. Whoever
  // changes the table has to change this number too. Since the set drops repeats, it counts
  // distinct names.
  EXPECT_EQ(names.size(), 100u);
  // An unknown name is answered with a null pointer, not with an error or a default entry. Callers
  // that are not sure of a name have to test the result, as the coverage test does before it reads
  // the fields.
  EXPECT_EQ(FindEndpoint("GetNothing"), nullptr);
  // The empty name is looked up like other names and finds nothing. This also means that no table
  // entry has been left without an operation name.
  EXPECT_EQ(FindEndpoint(""), nullptr);

  const Endpoint* section = FindEndpoint("GetContextSection");
  ASSERT_NE(section, nullptr);
  // The names are expected in the order in which they stand in the path, which is also the order
  // of the builder's path arguments. For this endpoint "a b", "c/d" and "e+f" in the table of
  // cases go to session_id, snapshot_id and section_id. DotSegmentsAreRefusedAsPathValues relies
  // on the last of these names in its error check.
  EXPECT_EQ(PathParameters(*section),
            (std::vector<std::string_view>{"session_id", "snapshot_id", "section_id"}));
  // The result of FindEndpoint is read without a null test here and below, so these lines depend
  // on the names being in the table. Renaming one of the operations would crash the test rather
  // than give a readable failure.
  EXPECT_EQ(ContentTypeOf(FindEndpoint("PatchHook")->Body), "application/merge-patch+json");
  // DropQueued is sent as a DELETE, yet it declares a JSON body. Whether an operation has a body
  // follows from the table's Body field and not from its method.
  EXPECT_EQ(ContentTypeOf(FindEndpoint("DropQueued")->Body), "application/json");
  // A raw body has no single declared content type, so the caller supplies one.
  // BodiesAndContentTypes does this for the same operation with "image/png".
  EXPECT_EQ(FindEndpoint("PutUpload")->Body, BodyKind::Raw);
  // The opposite case to DropQueued: a POST that has no body. Its request must go out without a
  // Content-Type, which BodiesAndContentTypes checks.
  EXPECT_FALSE(FindEndpoint("FinishTransfer")->HasBody());
}

// Path and query use different sets of unescaped characters, so the same character can have two
// results. "$", "&" and "=" stay as they are in a path value but become %24, %26 and %3D in a
// query value, where "&" and "=" separate the pairs. Mixing up the two sets would change the
// meaning of a request, not just its look.
TEST(Builders, PathAndQueryEscaping) {
  GetSessionParams tail;
  tail.Tail = 5;
  // The slash in the value must become %2F. Left alone it would split the value into two path
  // segments, and the request would address a different resource than session "a b/c".
  auto r = NewGetSessionRequest(kBase, "a b/c", &tail);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions/a%20b%2Fc?tail=5");

  // The path keeps "-._~$&+:=@"; everything else, UTF-8 bytes included, is
  // escaped with upper-case hex.
  r = NewGetSessionRequest(kBase, "-._~$&+:=@;,?%#\xC3\xA9", nullptr);
  ASSERT_TRUE(r.ok());
  // Traced through the tail of the value: ";" gives %3B, "," gives %2C, "?" gives %3F, "%" gives
  // %25 and "#" gives %23, and the two bytes of the accented letter give %C3%A9. Escaping "%"
  // matters because a value that already looks escaped has to arrive as written; escaping "?" and
  // "#" keeps them from starting a query or a fragment.
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions/-._~$&+:=@%3B%2C%3F%25%23%C3%A9");
  // A dot inside a value, or dots beside other text, are ordinary segments.
  r = NewGetSessionRequest(kBase, "...", nullptr);
  ASSERT_TRUE(r.ok());
  // Three dots have no special meaning in a URL path, so the value passes unchanged. Just "." and
  // ".." are refused, as DotSegmentsAreRefusedAsPathValues shows; a check for values made of dots
  // alone would be too strict and fail here.
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions/...");

  // The query keeps only "-._~"; "+" and the space stay distinguishable.
  GetServerParams quota;
  // The plus sign of the zone offset is the reason for this value. Many servers decode a bare "+"
  // in a query as a space, which would damage the time, so it has to travel as %2B. The colons
  // become %3A, while the hyphens of the date stay.
  quota.QuotaSince = "2024-05-01T10:00:00+02:00";
  // Puts the separators of a query into a value. If "&" and "=" were sent bare, the receiver would
  // see further parameters instead of one value; escaped, "a,b c$&=" arrives as a single include.
  quota.Include = "a,b c$&=";
  r = NewGetServerRequest(kBase, &quota);
  ASSERT_TRUE(r.ok());
  // Include was assigned after QuotaSince but comes first in the URL. The fields in between, such
  // as the limit, were not set and leave no trace, not even an empty pair.
  EXPECT_EQ(r->url,
            "http://127.0.0.1:4141/server?include=a%2Cb%20c%24%26%3D"
            "&quota_since=2024-05-01T10%3A00%3A00%2B02%3A00");

  // In a workspace path every slash and space is escaped.
  GetLinkGroupParams links;
  links.Workspace = "/home/me/my project";
  r = NewGetLinkGroupRequest(kBase, &links);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url,
            "http://127.0.0.1:4141/extensions/links/groups?workspace=%2Fhome%2Fme%2Fmy%20project");

  // Entries joined by "," send the comma escaped.
  GetHistoryContentBatchParams batch;
  // The builder does not treat the joined entries as a list. It gets one string and escapes it as
  // one value, so a receiver has to unescape the value before splitting it at the comma.
  batch.Entries = "e1,e2";
  r = NewGetHistoryContentBatchRequest(kBase, "s", &batch);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions/s/history/content?entries=e1%2Ce2");
}

// Two rules meet here: the position of a parameter comes from the endpoint's table and not from
// the order of assignment, and a parameter is sent depending on whether it is present, not on
// whether its value is empty, zero or false.
TEST(Builders, QueryInTableOrderWithPresentValuesOnly) {
  ListSessionsParams p;
  // The fields are filled on purpose in another order than the URL shows them. Limit, Archived,
  // Search go in; search, archived, limit come out.
  p.Limit = 20;
  // An optional boolean has three states. Absent sends nothing, while false is a value and has to
  // be sent as "archived=false"; a builder that tested the boolean's value instead of its presence
  // would lose this filter.
  p.Archived = false;
  p.Search = "x&y";
  auto r = NewListSessionsRequest(kBase, &p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions?search=x%26y&archived=false&limit=20");

  // All optional fields absent: no "?" at all.
  ListSessionsParams none;
  r = NewListSessionsRequest(kBase, &none);
  ASSERT_TRUE(r.ok());
  // An empty record gives the same URL as a null one. The "?" has to be written together with the
  // first value, since a URL with a bare "?" at its end is a different string.
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions");

  GetWorkspacesParams worktree;
  // The other state of an optional boolean. The flag is written with a value, as "worktree=true",
  // and not as a bare name.
  worktree.Worktree = true;
  r = NewGetWorkspacesRequest(kBase, &worktree);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/workspaces?worktree=true");

  ListSessionQuestionsParams noStatus;
  r = NewListSessionQuestionsRequest(kBase, "s", &noStatus);
  ASSERT_TRUE(r.ok());
  // Has the same outcome for an endpoint with a path value: an optional string that was not set is
  // left out entirely, so the URL does not end in "?status=".
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/extensions/questions/sessions/s");

  // Required values are written even when empty or zero; negatives keep "-".
  GetContextSectionParams page;
  r = NewGetContextSectionRequest(kBase, "s", "n", "c", &page);
  ASSERT_TRUE(r.ok());
  // Page was not assigned and is still sent as "page=0". It is a required parameter, so it has no
  // absent state; only passing no record at all leaves it out, as the row
  // "NewGetContextSectionRequest (no record)" shows.
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions/s/context/n/sections/c?page=0");
  GetTransferPreflightParams preflight;
  r = NewGetTransferPreflightRequest(kBase, &preflight);
  ASSERT_TRUE(r.ok());
  // Required strings behave in the same way: both names appear with nothing after the equals sign,
  // and the "&" between them is still written.
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/transfers/preflight?session_id=&target=");
  GetUsageParams usage;
  // The minus sign is among the characters a query keeps, so the number is sent as "-330" and not
  // as "%2D330". The other fields of this record are optional and unset, hence the single pair in
  // the URL.
  usage.UtcOffsetMinutes = -330;
  r = NewGetUsageRequest(kBase, &usage);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/usage?utc_offset_minutes=-330");
}

// Follows header parameters through the same presence rules as the query, with one difference:
// their text is sent as it is, without escaping. The expected lists are complete, so an extra
// header fails these checks just as a missing one does.
TEST(Builders, HeaderParameters) {
  // A missing record means no query and no headers, not even required ones.
  auto r = NewDeleteSessionRequest(kBase, "s", nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions/s");
  // The record as a whole is the switch. With a null pointer not even If-Match is sent, whereas an
  // empty record would send it as an empty header, as the provider settings case below shows for
  // its own If-Match.
  EXPECT_TRUE(r->headers.empty());

  DeleteSessionParams del;
  // The quotes are part of the entity tag and must reach the header unchanged. The URL checked
  // below stays free of a query, because the record's scope and family revision were left absent.
  del.IfMatch = "\"v1\"";
  r = NewDeleteSessionRequest(kBase, "s", &del);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/sessions/s");
  EXPECT_EQ(headersOf(*r), (HeaderList{{"If-Match", "\"v1\""}}));

  // Required and present-but-empty headers are still sent, empty.
  PatchProviderSettingsParams empty;
  r = NewPatchProviderSettingsRequestWithBody(kBase, &empty, "application/merge-patch+json", "{}");
  ASSERT_TRUE(r.ok());
  // If-Match is required in this record, so it appears with an empty value although nobody
  // assigned it. Content-Type stands before it: the builder's own header comes first, then the
  // header parameters.
  EXPECT_EQ(headersOf(*r),
            (HeaderList{{"Content-Type", "application/merge-patch+json"}, {"If-Match", ""}}));
  PutInputParams emptyToken;
  // An optional string that was set to empty counts as present. Compare with noToken below, whose
  // field was not touched: this one sends the header with an empty value, that one sends no
  // header.
  emptyToken.VeltraAttachmentToken = "";
  r = NewPutInputRequestWithBody(kBase, "s", "i", &emptyToken, "application/json", "{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(headersOf(*r),
            (HeaderList{{"Content-Type", "application/json"}, {"Veltra-Attachment-Token", ""}}));

  // An absent optional token sends no header, the same as no record.
  PutInputParams noToken;
  auto a = NewPutInputRequestWithBody(kBase, "s", "i", &noToken, "application/json", "{}");
  auto b = NewPutInputRequestWithBody(kBase, "s", "i", nullptr, "application/json", "{}");
  // Both results are read below, so both have to be successful before the comparison begins.
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(headersOf(*a), (HeaderList{{"Content-Type", "application/json"}}));
  // Two ways of saying "no token", a record with the field unset and no record, must be
  // indistinguishable in headers and URL. The equality holds because this record has no required
  // parameter that would appear in one request and not in the other.
  EXPECT_EQ(headersOf(*a), headersOf(*b));
  EXPECT_EQ(a->url, b->url);

  CreateSessionParams create;
  // In HTTP an If-None-Match of "*" asks that the request be carried out only if the resource does
  // not exist yet, which suits a PUT that creates. The asterisk has to arrive bare, without
  // quotes, since a quoted one would be an ordinary entity tag.
  create.IfNoneMatch = "*";
  r = NewCreateSessionRequestWithBody(kBase, "s", &create, "application/json", "{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(headersOf(*r),
            (HeaderList{{"Content-Type", "application/json"}, {"If-None-Match", "*"}}));

  // Header text is not escaped; query and header share one record.
  DeleteHookParams hook;
  hook.View = "configuration";
  // A weak entity tag with quotes, a slash and a space, characters that the query would turn into
  // %22, %2F and %20. The header has to keep them, because receivers compare the tag as text and
  // do not unescape it.
  hook.IfMatch = "W/\"a b\"";
  r = NewDeleteHookRequest(kBase, "h", &hook);
  ASSERT_TRUE(r.ok());
  // View and IfMatch come from one record but end up in different places, and nothing of the tag
  // may leak into the query.
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/extensions/webhooks/hooks/h?view=configuration");
  EXPECT_EQ(headersOf(*r), (HeaderList{{"If-Match", "W/\"a b\""}}));
}

// Goes through the three possible cases: an operation with no body, a body with a caller's content
// type on a method that seldom has one, and a binary body. In none of them may the builder change
// what it was given.
TEST(Builders, BodiesAndContentTypes) {
  // No body and no Content-Type.
  auto r = NewFinishTransferRequest(kBase, "t");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url, "http://127.0.0.1:4141/transfers/t/finish");
  // Although the method is POST, there is no Content-Type, since the operation declares no body.
  // An empty header list also rules out a Content-Type with an empty value.
  EXPECT_TRUE(r->headers.empty());
  EXPECT_TRUE(r->body.empty());

  // The content type goes out exactly as passed; a DELETE may carry a body.
  r = NewDropQueuedRequestWithBody(kBase, "s", "q", "Application/JSON; charset=utf-8", "{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->method, "DELETE");
  // The odd capitals and the added charset are there to catch normalisation. The table declares
  // "application/json" for this operation, but the raw form must send the caller's text and not
  // replace it with the declared one.
  EXPECT_EQ(headersOf(*r), (HeaderList{{"Content-Type", "Application/JSON; charset=utf-8"}}));
  EXPECT_EQ(r->body, "{}");

  // The length has to be given because the data contains a zero byte. Without it the constructor
  // would stop at that byte and keep eight of the ten bytes, and the test would no longer cover a
  // body with a zero byte inside or the 0xff after it.
  std::string image("\x89PNG\r\n\x1a\n\0\xff", 10);
  r = NewPutUploadRequestWithBody(kBase, "s", "u", "image/png", image);
  ASSERT_TRUE(r.ok());
  // Compares whole strings by length and content, so a builder that passed the body through a
  // null-terminated pointer would be caught by the missing last two bytes.
  EXPECT_EQ(r->body, image);
  EXPECT_EQ(r->Header("Content-Type"), "image/png");
}

// The JSON forms encode their record before there is a request to return, so an encoding error has
// to come back as the builder's own result. A request with an empty or partial body in its place
// would hide the failure from the caller.
TEST(Builders, JSONFormReturnsTheEncoderError) {
  QuestionAnswerRequest bad;
  // A lone opening brace is not a complete JSON value. Since raw values are written into the
  // output as JSON, accepting it would make the whole body invalid, so the encoder has to refuse
  // it.
  bad.Answers["q1"] = json::RawValue{"{"};
  auto r = NewAnswerQuestionSetRequest(kBase, "set", bad);
  ASSERT_FALSE(r.ok());
  // Encodes the same record without the builder to learn the expected message. The test thereby
  // does not depend on the encoder's wording, and it also fails if the builder puts its own text
  // around the error.
  auto direct = json::Encode(bad);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(r.error().Message(), direct.error().Message());
}

// The joining follows the usual rules for resolving a relative reference against a base URL. What
// stands after the base path's last slash is dropped, dot segments are worked out, and the
// endpoint's path is added below the rest. The same builder call runs for each row, so the
// differences in the result come from the base alone.
TEST(Builders, BaseURLJoining) {
  struct Case {
    std::string_view base;
    std::string_view url;
  };
  // Two rows traced: "/api" has its last slash at the start, so "api" is dropped and "/sessions/s"
  // remains; "/a/./b/../c/" loses the single dot, then ".." removes "b", which leaves "/a/c/".
  // Anyone who configures a base with a path prefix has to end it with a slash or the prefix is
  // lost.
  const Case cases[] = {
      {"http://127.0.0.1:4141/", "http://127.0.0.1:4141/sessions/s?tail=1"},
      {"http://127.0.0.1:4141", "http://127.0.0.1:4141/sessions/s?tail=1"},
      {"http://127.0.0.1:4141/api/", "http://127.0.0.1:4141/api/sessions/s?tail=1"},
      // Without a trailing slash the last segment is not a directory.
      {"http://127.0.0.1:4141/api", "http://127.0.0.1:4141/sessions/s?tail=1"},
      {"http://127.0.0.1:4141/a/b/c", "http://127.0.0.1:4141/a/b/sessions/s?tail=1"},
      // The base's query and fragment never reach the request.
      {"http://127.0.0.1:4141/api/?token=x#frag", "http://127.0.0.1:4141/api/sessions/s?tail=1"},
      {"http://127.0.0.1:4141/api/#frag", "http://127.0.0.1:4141/api/sessions/s?tail=1"},
      // Dot segments of the base are resolved; the root is never left.
      {"http://127.0.0.1:4141/a/./b/../c/", "http://127.0.0.1:4141/a/c/sessions/s?tail=1"},
      {"http://127.0.0.1:4141/../../", "http://127.0.0.1:4141/sessions/s?tail=1"},
      {"http://user@[::1]:80/x/", "http://user@[::1]:80/x/sessions/s?tail=1"},
      // Relative bases give relative URLs beginning with "/".
      {"", "/sessions/s?tail=1"},
      {"/api/", "/api/sessions/s?tail=1"},
      {"/api", "/sessions/s?tail=1"},
      {"api/v1/", "/api/v1/sessions/s?tail=1"},
      {"?q=1", "/sessions/s?tail=1"},
  };
  GetSessionParams p;
  // Gives the request a query of its own. In the rows whose base carries "?token=x" or "?q=1" this
  // shows that the base's query is replaced and neither kept nor merged with "tail=1".
  p.Tail = 1;
  for (const Case& c : cases) {
    auto r = NewGetSessionRequest(c.base, "s", &p);
    // Prints the base next to the error, because the rows have no names. The right-hand side is
    // evaluated only on failure, so error() is not called on a successful result.
    ASSERT_TRUE(r.ok()) << c.base << ": " << r.error().Message();
    EXPECT_EQ(r->url, c.url) << c.base;
  }

  // The declared page action of link merging takes method and path from here.
  MergeLinkGroupsParams merge;
  merge.Workspace = "/w";
  merge.View = "configuration";
  merge.IfMatch = "\"e\"";
  // The empty base gives a relative URL, which is what the comparison below needs: it starts
  // directly with the path, and there is no host to cut away.
  auto r = NewMergeLinkGroupsRequestWithBody("", &merge, "application/json", "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->method, "POST");
  // The workspace and the view put a query on this URL, so the text before the first "?" is the
  // path alone. The "?" that find() meets is the real separator, since one inside a value would
  // have been escaped to %3F.
  EXPECT_EQ(r->url.substr(0, r->url.find('?')), "/extensions/links/groups");

  // A base that does not parse fails the builder.
  for (std::string_view bad : {"http://127.0.0.1:4141/a b/", "http://[::1/", "%zz"}) {
    // The three bases fail for different reasons: a bare space in the path, an IPv6 host whose
    // bracket is not closed, and a percent sign that is not followed by two hex digits. The
    // builder takes no further arguments, so the base is the only thing that can cause the error.
    auto failed = NewGetAuthRequest(bad);
    ASSERT_FALSE(failed.ok()) << bad;
    // Checks a fragment of the message, enough to show that parsing the base failed, and leaves
    // the rest of the wording free.
    EXPECT_NE(failed.error().Message().find("parse "), std::string::npos);
  }
}

// A "." or ".." segment is removed when a URL is resolved, so "/sessions/.." would end up at the
// root instead of a session. Escaping is no way out, since "." is an unreserved character and %2E
// is treated as equal to it. The builders therefore return an error for these two values and give
// no request.
TEST(Builders, DotSegmentsAreRefusedAsPathValues) {
  for (std::string_view dots : {".", ".."}) {
    auto r = NewGetSessionRequest(kBase, dots, nullptr);
    ASSERT_FALSE(r.ok()) << dots;
    // The error has to name the parameter, so a caller of a builder with several path values can
    // tell which one was refused. This name comes from the endpoint's path and not from the C++
    // argument.
    EXPECT_NE(r.error().Message().find("session_id"), std::string::npos) << r.error().Message();
    // Every position is checked, and the error names the parameter there.
    r = NewGetContextSectionRequest(kBase, "s", "n", dots, nullptr);
    ASSERT_FALSE(r.ok());
    // The first two values are ordinary and the dots stand in third place. A check that looked at
    // the first value alone would let this through, and one that named the wrong position would
    // report session_id or snapshot_id.
    EXPECT_NE(r.error().Message().find("section_id"), std::string::npos) << r.error().Message();
  }
}

// Calls BuildRequest directly, the way a typed builder cannot: with the wrong number of path
// values, a parameter of the wrong kind, or an endpoint that is not in the table. Such a call has
// to come back as an error result, so a mistake in a builder surfaces as a failed request instead
// of a malformed URL.
TEST(Builders, GenericCoreRefusesMismatchedCalls) {
  const Endpoint& session = *FindEndpoint("GetSession");
  // Despite its name this array has one element, an empty string. Its length therefore agrees with
  // the single path parameter of GetSession, unlike the empty list and the array of two used in
  // the calls around it.
  const std::string_view none[] = {""};
  // No path value is given although the path needs one. The placeholder could not be filled, so a
  // result must not be produced.
  EXPECT_FALSE(BuildRequest(session, kBase, {}, {}, std::nullopt, {}).ok());
  const std::string_view two[] = {"a", "b"};
  // One value too many is refused as well, not silently cut off. The surplus would otherwise hide
  // a caller that has the wrong endpoint or a shifted argument list.
  EXPECT_FALSE(BuildRequest(session, kBase, two, {}, std::nullopt, {}).ok());
  // The only parameter of GetSession is tail, an integer in its record, but this value is tagged
  // as a string. The text "5" would read the same in a URL; what counts is the tag, so the core
  // must not convert between kinds.
  const ParamValue wrongKind[] = {{ParamValue::Kind::String, "5", 0, false}};
  EXPECT_FALSE(BuildRequest(session, kBase, none, wrongKind, std::nullopt, {}).ok());
  // All fields but the operation name keep their defaults, so there is no usable path in it. The
  // name is set so that the test can look for it in the error.
  Endpoint unknown;
  unknown.Operation = "Nope";
  auto r = BuildRequest(unknown, kBase, {}, {}, std::nullopt, {});
  ASSERT_FALSE(r.ok());
  // The name is expected inside quotes, which makes the message point at the operation and keeps
  // an empty name visible too.
  EXPECT_NE(r.error().Message().find("\"Nope\""), std::string::npos);
}

// Returns the bytes of a file for hashing. Binary mode matters: on platforms that translate line
// endings, text mode would change the bytes and with them the hash. If the file cannot be opened,
// the result is an empty string and no error is raised, so the digest comparison is where such a
// problem would show.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Recomputes the digest from the source files and compares it with the one built into the program.
// A mismatch means that the built-in value does not belong to the sources on disk, for example
// after a header was edited without the digest being produced again.
TEST(Digest, IsTheHashOfTheBindingSources) {
  std::string_view digest = APIDigest();
  // A SHA-256 value has 32 bytes, written as two hex digits each. This and the next check run for
  // a pinned digest as well, so a pinned value must have the same form.
  ASSERT_EQ(digest.size(), 64u);
  // Capital letters are refused because digests are compared as text: the same hash in the other
  // case would count as different.
  EXPECT_TRUE(std::all_of(digest.begin(), digest.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // A pinned digest is set from outside and need not match the files on disk, so the comparison
  // below would be meaningless. GTEST_SKIP returns from the test, and the run is reported as
  // skipped and not as passed.
  if (APIDigestPinned()) GTEST_SKIP() << "the build pinned the digest";

  // sha256sum over the sorted headers and the endpoint table, hashed again.
  const std::filesystem::path root =
      std::filesystem::path(VELTRA_PROTOCOL_TESTDATA).parent_path().parent_path().parent_path();
  // Holds paths relative to the root with forward slashes, because these names go into the hashed
  // text. With absolute paths the digest would depend on the directory in which the sources lie.
  std::vector<std::string> files;
  // Looks at this one directory and does not descend into others. The order of the entries is
  // unspecified, which is why the list is sorted before use.
  for (const auto& entry : std::filesystem::directory_iterator(root / "src/protocol")) {
    std::string name = entry.path().filename().string();
    // Takes the headers plus the one source file with the endpoint table. Other .cpp files in the
    // directory are left out, so changing how a builder works keeps the digest, while changing a
    // header or an endpoint alters it.
    if (entry.path().extension() == ".hpp" || name == "endpoints.cpp") {
      files.push_back("src/protocol/" + name);
    }
  }
  // The manifest is hashed as text, so its lines need a fixed order. The comparison of std::string
  // goes by character values and not by locale, which gives the same order on different machines.
  std::sort(files.begin(), files.end());
  // Protects against a list that is nearly empty because the root or the filter is wrong: at least
  // six files are needed. Without it such a mistake would show up just as two unequal hashes, with
  // no hint at the cause.
  ASSERT_GT(files.size(), 5u);
  std::string manifest;
  // Each file adds its hash, two spaces, its name and a newline, the line format that sha256sum
  // prints. Spacing and the final newline are part of the hashed text, so the smallest difference
  // from the format used for the built-in digest changes the result. Including the name means that
  // renaming a file changes the digest too.
  for (const std::string& f : files)
    manifest += sys::Sha256Hex(readFile(root / f)) + "  " + f + "\n";
  EXPECT_EQ(digest, sys::Sha256Hex(manifest));
}

}  // namespace
}  // namespace veltra::protocol
