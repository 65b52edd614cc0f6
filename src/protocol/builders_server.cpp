// The request builders of the server, sign-in and accounts, settings and the
// daemon-wide resources.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/builders.hpp"
#include "protocol/detail/builder_support.hpp"

namespace veltra::protocol {

Result<http::Request> NewGetAuthRequest(std::string_view baseURL) {
  return BuildRequest(kGetAuth, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewDeleteAccountRequest(std::string_view baseURL,
                                              std::string_view accountID) {
  const std::string_view path[] = {accountID};
  return BuildRequest(kDeleteAccount, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPatchAccountRequestWithBody(std::string_view baseURL,
                                                     std::string_view accountID,
                                                     std::string_view contentType,
                                                     std::string body) {
  const std::string_view path[] = {accountID};
  return BuildRequest(kPatchAccount, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewPutKeyAccountRequestWithBody(std::string_view baseURL,
                                                      std::string_view accountID,
                                                      std::string_view contentType,
                                                      std::string body) {
  const std::string_view path[] = {accountID};
  return BuildRequest(kPutKeyAccount, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewCancelLoginRequest(std::string_view baseURL, std::string_view loginID) {
  const std::string_view path[] = {loginID};
  return BuildRequest(kCancelLogin, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetLoginRequest(std::string_view baseURL, std::string_view loginID) {
  const std::string_view path[] = {loginID};
  return BuildRequest(kGetLogin, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewAnswerLoginRequestWithBody(std::string_view baseURL,
                                                    std::string_view loginID,
                                                    const AnswerLoginParams* params,
                                                    std::string_view contentType,
                                                    std::string body) {
  const std::string_view path[] = {loginID};
  if (params == nullptr)
    return BuildRequest(kAnswerLogin, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kAnswerLogin, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewCreateLoginRequestWithBody(std::string_view baseURL,
                                                    std::string_view loginID,
                                                    std::string_view contentType,
                                                    std::string body) {
  const std::string_view path[] = {loginID};
  return BuildRequest(kCreateLogin, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewListHostsRequest(std::string_view baseURL, const ListHostsParams* params) {
  if (params == nullptr) return BuildRequest(kListHosts, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Target), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(kListHosts, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewProbeHostRequestWithBody(std::string_view baseURL, std::string_view host,
                                                  std::string_view contentType, std::string body) {
  const std::string_view path[] = {host};
  return BuildRequest(kProbeHost, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewListModelsRequest(std::string_view baseURL,
                                           const ListModelsParams* params) {
  if (params == nullptr) return BuildRequest(kListModels, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->View),
                               detail::paramOf(params->Extension),
                               detail::paramOf(params->Host),
                               detail::paramOf(params->Model),
                               detail::paramOf(params->ProviderProfile),
                               detail::paramOf(params->Session),
                               detail::paramOf(params->Initial),
                               detail::paramOf(params->Provider),
                               detail::paramOf(params->Endpoint),
                               detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(kListModels, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetServerRequest(std::string_view baseURL, const GetServerParams* params) {
  if (params == nullptr) return BuildRequest(kGetServer, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {
      detail::paramOf(params->Include),      detail::paramOf(params->Limit),
      detail::paramOf(params->Next),         detail::paramOf(params->QuotaProvider),
      detail::paramOf(params->QuotaAccount), detail::paramOf(params->QuotaLimit),
      detail::paramOf(params->QuotaSince)};
  return BuildRequest(kGetServer, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewDisablePairingRequest(std::string_view baseURL) {
  return BuildRequest(kDisablePairing, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewConfigurePairingRequestWithBody(std::string_view baseURL,
                                                         const ConfigurePairingParams* params,
                                                         std::string_view contentType,
                                                         std::string body) {
  if (params == nullptr)
    return BuildRequest(kConfigurePairing, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kConfigurePairing, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewListPairedBrowsersRequest(std::string_view baseURL) {
  return BuildRequest(kListPairedBrowsers, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewRevokePairedBrowserRequest(std::string_view baseURL,
                                                    std::string_view signerID) {
  const std::string_view path[] = {signerID};
  return BuildRequest(kRevokePairedBrowser, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewRenamePairedBrowserRequestWithBody(std::string_view baseURL,
                                                            std::string_view signerID,
                                                            std::string_view contentType,
                                                            std::string body) {
  const std::string_view path[] = {signerID};
  return BuildRequest(kRenamePairedBrowser, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewCreatePairingInvitationRequestWithBody(std::string_view baseURL,
                                                                std::string_view contentType,
                                                                std::string body) {
  return BuildRequest(kCreatePairingInvitation, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewShutdownServerRequestWithBody(std::string_view baseURL,
                                                       std::string_view contentType,
                                                       std::string body) {
  return BuildRequest(kShutdownServer, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewGetSettingsRequest(std::string_view baseURL) {
  return BuildRequest(kGetSettings, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewPatchCapabilitySettingsRequestWithBody(
    std::string_view baseURL, const PatchCapabilitySettingsParams* params,
    std::string_view contentType, std::string body) {
  if (params == nullptr)
    return BuildRequest(kPatchCapabilitySettings, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchCapabilitySettings, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewGetDeclaredSettingsRequest(std::string_view baseURL) {
  return BuildRequest(kGetDeclaredSettings, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewPatchDeclaredSettingsRequestWithBody(
    std::string_view baseURL, const PatchDeclaredSettingsParams* params,
    std::string_view contentType, std::string body) {
  if (params == nullptr)
    return BuildRequest(kPatchDeclaredSettings, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchDeclaredSettings, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchExtensionSettingsRequestWithBody(
    std::string_view baseURL, const PatchExtensionSettingsParams* params,
    std::string_view contentType, std::string body) {
  if (params == nullptr)
    return BuildRequest(kPatchExtensionSettings, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchExtensionSettings, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchMCPSettingsRequestWithBody(std::string_view baseURL,
                                                         const PatchMCPSettingsParams* params,
                                                         std::string_view contentType,
                                                         std::string body) {
  if (params == nullptr)
    return BuildRequest(kPatchMCPSettings, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchMCPSettings, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchModelSettingsRequestWithBody(std::string_view baseURL,
                                                           const PatchModelSettingsParams* params,
                                                           std::string_view contentType,
                                                           std::string body) {
  if (params == nullptr)
    return BuildRequest(kPatchModelSettings, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchModelSettings, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchProviderSettingsRequestWithBody(
    std::string_view baseURL, const PatchProviderSettingsParams* params,
    std::string_view contentType, std::string body) {
  if (params == nullptr)
    return BuildRequest(kPatchProviderSettings, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchProviderSettings, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewGetUISettingsRequest(std::string_view baseURL) {
  return BuildRequest(kGetUISettings, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewPatchUISettingsRequestWithBody(std::string_view baseURL,
                                                        const PatchUISettingsParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  if (params == nullptr)
    return BuildRequest(kPatchUISettings, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(kPatchUISettings, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewGetStorageRequest(std::string_view baseURL,
                                           const GetStorageParams* params) {
  if (params == nullptr) return BuildRequest(kGetStorage, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->SessionsNext),
                               detail::paramOf(params->FilesNext), detail::paramOf(params->Limit)};
  return BuildRequest(kGetStorage, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetTransferPreflightRequest(std::string_view baseURL,
                                                     const GetTransferPreflightParams* params) {
  if (params == nullptr)
    return BuildRequest(kGetTransferPreflight, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->SessionID), detail::paramOf(params->Target)};
  return BuildRequest(kGetTransferPreflight, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetTransferRequest(std::string_view baseURL, std::string_view transferID) {
  const std::string_view path[] = {transferID};
  return BuildRequest(kGetTransfer, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewFinishTransferRequest(std::string_view baseURL,
                                               std::string_view transferID) {
  const std::string_view path[] = {transferID};
  return BuildRequest(kFinishTransfer, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetUsageRequest(std::string_view baseURL, const GetUsageParams* params) {
  if (params == nullptr) return BuildRequest(kGetUsage, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Days),
                               detail::paramOf(params->UtcOffsetMinutes),
                               detail::paramOf(params->Provider), detail::paramOf(params->Account)};
  return BuildRequest(kGetUsage, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetWorkspacesRequest(std::string_view baseURL,
                                              const GetWorkspacesParams* params) {
  if (params == nullptr) return BuildRequest(kGetWorkspaces, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Location), detail::paramOf(params->Include),
                               detail::paramOf(params->Worktree), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(kGetWorkspaces, baseURL, {}, values, std::nullopt, {});
}

}  // namespace veltra::protocol
