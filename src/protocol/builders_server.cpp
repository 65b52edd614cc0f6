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
  static const Endpoint endpoint = detail::endpointOf("GetAuth");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewDeleteAccountRequest(std::string_view baseURL,
                                              std::string_view accountID) {
  static const Endpoint endpoint = detail::endpointOf("DeleteAccount");
  const std::string_view path[] = {accountID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewPatchAccountRequestWithBody(std::string_view baseURL,
                                                     std::string_view accountID,
                                                     std::string_view contentType,
                                                     std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchAccount");
  const std::string_view path[] = {accountID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewPutKeyAccountRequestWithBody(std::string_view baseURL,
                                                      std::string_view accountID,
                                                      std::string_view contentType,
                                                      std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PutKeyAccount");
  const std::string_view path[] = {accountID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewCancelLoginRequest(std::string_view baseURL, std::string_view loginID) {
  static const Endpoint endpoint = detail::endpointOf("CancelLogin");
  const std::string_view path[] = {loginID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetLoginRequest(std::string_view baseURL, std::string_view loginID) {
  static const Endpoint endpoint = detail::endpointOf("GetLogin");
  const std::string_view path[] = {loginID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewAnswerLoginRequestWithBody(std::string_view baseURL,
                                                    std::string_view loginID,
                                                    const AnswerLoginParams* params,
                                                    std::string_view contentType,
                                                    std::string body) {
  static const Endpoint endpoint = detail::endpointOf("AnswerLogin");
  const std::string_view path[] = {loginID};
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, path, values, contentType, std::move(body));
}

Result<http::Request> NewCreateLoginRequestWithBody(std::string_view baseURL,
                                                    std::string_view loginID,
                                                    std::string_view contentType,
                                                    std::string body) {
  static const Endpoint endpoint = detail::endpointOf("CreateLogin");
  const std::string_view path[] = {loginID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewListHostsRequest(std::string_view baseURL, const ListHostsParams* params) {
  static const Endpoint endpoint = detail::endpointOf("ListHosts");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Target), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewProbeHostRequestWithBody(std::string_view baseURL, std::string_view host,
                                                  std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("ProbeHost");
  const std::string_view path[] = {host};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewListModelsRequest(std::string_view baseURL,
                                           const ListModelsParams* params) {
  static const Endpoint endpoint = detail::endpointOf("ListModels");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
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
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetServerRequest(std::string_view baseURL, const GetServerParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetServer");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {
      detail::paramOf(params->Include),      detail::paramOf(params->Limit),
      detail::paramOf(params->Next),         detail::paramOf(params->QuotaProvider),
      detail::paramOf(params->QuotaAccount), detail::paramOf(params->QuotaLimit),
      detail::paramOf(params->QuotaSince)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewDisablePairingRequest(std::string_view baseURL) {
  static const Endpoint endpoint = detail::endpointOf("DisablePairing");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewConfigurePairingRequestWithBody(std::string_view baseURL,
                                                         const ConfigurePairingParams* params,
                                                         std::string_view contentType,
                                                         std::string body) {
  static const Endpoint endpoint = detail::endpointOf("ConfigurePairing");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewListPairedBrowsersRequest(std::string_view baseURL) {
  static const Endpoint endpoint = detail::endpointOf("ListPairedBrowsers");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewRevokePairedBrowserRequest(std::string_view baseURL,
                                                    std::string_view signerID) {
  static const Endpoint endpoint = detail::endpointOf("RevokePairedBrowser");
  const std::string_view path[] = {signerID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewRenamePairedBrowserRequestWithBody(std::string_view baseURL,
                                                            std::string_view signerID,
                                                            std::string_view contentType,
                                                            std::string body) {
  static const Endpoint endpoint = detail::endpointOf("RenamePairedBrowser");
  const std::string_view path[] = {signerID};
  return BuildRequest(endpoint, baseURL, path, {}, contentType, std::move(body));
}

Result<http::Request> NewCreatePairingInvitationRequestWithBody(std::string_view baseURL,
                                                                std::string_view contentType,
                                                                std::string body) {
  static const Endpoint endpoint = detail::endpointOf("CreatePairingInvitation");
  return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewShutdownServerRequestWithBody(std::string_view baseURL,
                                                       std::string_view contentType,
                                                       std::string body) {
  static const Endpoint endpoint = detail::endpointOf("ShutdownServer");
  return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
}

Result<http::Request> NewGetSettingsRequest(std::string_view baseURL) {
  static const Endpoint endpoint = detail::endpointOf("GetSettings");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewPatchCapabilitySettingsRequestWithBody(
    std::string_view baseURL, const PatchCapabilitySettingsParams* params,
    std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchCapabilitySettings");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewGetDeclaredSettingsRequest(std::string_view baseURL) {
  static const Endpoint endpoint = detail::endpointOf("GetDeclaredSettings");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewPatchDeclaredSettingsRequestWithBody(
    std::string_view baseURL, const PatchDeclaredSettingsParams* params,
    std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchDeclaredSettings");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchExtensionSettingsRequestWithBody(
    std::string_view baseURL, const PatchExtensionSettingsParams* params,
    std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchExtensionSettings");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchMCPSettingsRequestWithBody(std::string_view baseURL,
                                                         const PatchMCPSettingsParams* params,
                                                         std::string_view contentType,
                                                         std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchMCPSettings");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchModelSettingsRequestWithBody(std::string_view baseURL,
                                                           const PatchModelSettingsParams* params,
                                                           std::string_view contentType,
                                                           std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchModelSettings");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewPatchProviderSettingsRequestWithBody(
    std::string_view baseURL, const PatchProviderSettingsParams* params,
    std::string_view contentType, std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchProviderSettings");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewGetUISettingsRequest(std::string_view baseURL) {
  static const Endpoint endpoint = detail::endpointOf("GetUISettings");
  return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
}

Result<http::Request> NewPatchUISettingsRequestWithBody(std::string_view baseURL,
                                                        const PatchUISettingsParams* params,
                                                        std::string_view contentType,
                                                        std::string body) {
  static const Endpoint endpoint = detail::endpointOf("PatchUISettings");
  if (params == nullptr)
    return BuildRequest(endpoint, baseURL, {}, {}, contentType, std::move(body));
  const ParamValue values[] = {detail::paramOf(params->IfMatch)};
  return BuildRequest(endpoint, baseURL, {}, values, contentType, std::move(body));
}

Result<http::Request> NewGetStorageRequest(std::string_view baseURL,
                                           const GetStorageParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetStorage");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->SessionsNext),
                               detail::paramOf(params->FilesNext), detail::paramOf(params->Limit)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetTransferPreflightRequest(std::string_view baseURL,
                                                     const GetTransferPreflightParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetTransferPreflight");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->SessionID), detail::paramOf(params->Target)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetTransferRequest(std::string_view baseURL, std::string_view transferID) {
  static const Endpoint endpoint = detail::endpointOf("GetTransfer");
  const std::string_view path[] = {transferID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewFinishTransferRequest(std::string_view baseURL,
                                               std::string_view transferID) {
  static const Endpoint endpoint = detail::endpointOf("FinishTransfer");
  const std::string_view path[] = {transferID};
  return BuildRequest(endpoint, baseURL, path, {}, std::nullopt, {});
}

Result<http::Request> NewGetUsageRequest(std::string_view baseURL, const GetUsageParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetUsage");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Days),
                               detail::paramOf(params->UtcOffsetMinutes),
                               detail::paramOf(params->Provider), detail::paramOf(params->Account)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

Result<http::Request> NewGetWorkspacesRequest(std::string_view baseURL,
                                              const GetWorkspacesParams* params) {
  static const Endpoint endpoint = detail::endpointOf("GetWorkspaces");
  if (params == nullptr) return BuildRequest(endpoint, baseURL, {}, {}, std::nullopt, {});
  const ParamValue values[] = {detail::paramOf(params->Location), detail::paramOf(params->Include),
                               detail::paramOf(params->Worktree), detail::paramOf(params->Limit),
                               detail::paramOf(params->Next)};
  return BuildRequest(endpoint, baseURL, {}, values, std::nullopt, {});
}

}  // namespace veltra::protocol
