/*
 * Manages browser pairing through the daemon's HTTP endpoints and compares the API digests of
 * client and daemon. The pairing functions describe their request as an operation whose callback
 * builds it from a base URL and a body, then run it with executeRead or executeMutation. Writes
 * name the one status they accept and either decode the reply or ignore it. No state is kept
 * between calls: connection and context come from the caller.
 */
#include "daemon/integrations/pairing.hpp"

#include <array>
#include <utility>

#include "daemon/core/errors.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"
#include "protocol/digest.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/params.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {
namespace {

constexpr std::string_view kPairingJSON = "application/json";
constexpr std::string_view kPairingMergePatch = "application/merge-patch+json";
constexpr std::array<int, 1> kNoContent = {204};

// A write whose reply carries nothing.
Error runEmptyWrite(const Context& ctx, Connection* conn, const operation& op) {
  return executeMutation(
      ctx, conn, kNoContent, [](std::string_view, int) { return Error(); }, op);
}

}  // namespace

Result<protocol::IrohInvitation> InviteBrowser(const Context& ctx, Connection* conn,
                                               std::optional<std::string> name,
                                               std::optional<std::string> webURL) {
  protocol::IrohInviteRequest request;
  request.Name = std::move(name);
  request.WebURL = std::move(webURL);
  // Marked retryNone, unlike the listing below, because repeating an invitation request is not
  // idempotent.
  operation op =
      endpointOperation("invite a browser", retryNone, protocol::kCreatePairingInvitation,
                        [](std::string_view base, std::string body) {
                          return protocol::NewCreatePairingInvitationRequestWithBody(
                              base, kPairingJSON, std::move(body));
                        });
  op.Body = operationBody::JSON(std::move(request));
  // Set only for this operation; the other requests here leave the timeout as endpointOperation
  // gives it.
  op.Timeout = std::chrono::seconds(35);
  protocol::IrohInvitation out;
  static constexpr std::array<int, 1> kCreated = {201};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kCreated, [&out](std::string_view body, int) { return decodeRequired(body, out); },
      op));
  return out;
}

Result<PairedBrowsers> ListPairedBrowsers(const Context& ctx, Connection* conn) {
  operation op =
      endpointOperation("list paired apps", retryIdempotent, protocol::kListPairedBrowsers,
                        [](std::string_view base, std::string) {
                          return protocol::NewListPairedBrowsersRequest(base);
                        });
  PairedBrowsers out;
  // Points into the local result, so out must stay in place until executeRead returns. The body
  // callback fills Browsers in the same object, and the caller gets list and ETag together.
  op.Validator = &out.ETag;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&out](std::string_view body) { return decodeRequired(body, out.Browsers); }, op));
  return out;
}

Error RenameBrowser(const Context& ctx, Connection* conn, std::string_view id,
                    std::string_view name) {
  protocol::IrohRenameRequest request;
  request.Name = std::string(name);
  operation op = endpointOperation("rename a pairing", retryNone, protocol::kRenamePairedBrowser,
                                   [id = std::string(id)](std::string_view base, std::string body) {
                                     return protocol::NewRenamePairedBrowserRequestWithBody(
                                         base, id, kPairingMergePatch, std::move(body));
                                   });
  op.Body = operationBody::JSON(std::move(request));
  return runEmptyWrite(ctx, conn, op);
}

Error RevokeBrowser(const Context& ctx, Connection* conn, std::string_view id) {
  operation op =
      endpointOperation("remove a paired browser", retryNone, protocol::kRevokePairedBrowser,
                        [id = std::string(id)](std::string_view base, std::string) {
                          return protocol::NewRevokePairedBrowserRequest(base, id);
                        });
  return runEmptyWrite(ctx, conn, op);
}

Error DisablePairing(const Context& ctx, Connection* conn) {
  operation op = endpointOperation(
      "disable pairing", retryNone, protocol::kDisablePairing,
      [](std::string_view base, std::string) { return protocol::NewDisablePairingRequest(base); });
  return runEmptyWrite(ctx, conn, op);
}

Result<protocol::IrohAddresses> ConfigurePairing(const Context& ctx, Connection* conn,
                                                 std::string_view etag,
                                                 json::NullablePatchField<std::string> relay,
                                                 json::NullablePatchField<std::string> webURL) {
  // Refuses an ETag that is empty or only whitespace before a request is built. Trimming serves
  // this test alone: the value is sent as it was given.
  if (TrimSpace(etag).empty()) {
    return New("this change requires the resource's observed ETag; refresh it first");
  }
  protocol::IrohAddressPatch patch;
  // Sent as a merge patch, where a null member removes the stored value and a missing one leaves
  // it unchanged. The nullable fields carry that difference, so do not flatten them to plain
  // strings.
  patch.Relay = std::move(relay);
  patch.WebURL = std::move(webURL);
  operation op =
      endpointOperation("change the pairing addresses", retryNone, protocol::kConfigurePairing,
                        [etag = std::string(etag)](std::string_view base, std::string body) {
                          protocol::ConfigurePairingParams params;
                          // If-Match makes the change conditional on the version the caller saw.
                          // Since params is local to the callback, the builder must read it before
                          // returning.
                          params.IfMatch = etag;
                          return protocol::NewConfigurePairingRequestWithBody(
                              base, &params, kPairingMergePatch, std::move(body));
                        });
  op.Body = operationBody::JSON(std::move(patch));
  protocol::IrohAddresses out;
  static constexpr std::array<int, 1> kOK = {200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kOK, [&out](std::string_view body, int) { return decodeRequired(body, out); },
      op));
  return out;
}

Error CheckAPI(const Connection* conn) {
  if (conn == nullptr) return New("daemon connection unavailable");
  const std::string reported = conn->APIDigest();
  const std::string_view client = protocol::APIDigest();
  // An empty digest from the daemon counts as a match, so only two differing digests give an
  // error. With "a1" reported and "b2" in the client, the error carries "a1" first, then "b2".
  if (reported.empty() || reported == client) return Error();
  return MakeError<APIMismatchError>(reported, std::string(client));
}

}  // namespace veltra::daemon
