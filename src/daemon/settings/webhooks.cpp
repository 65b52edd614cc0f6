/*
 * Lists, creates, edits, rotates and deletes webhooks, and reads and sets a session's permission
 * for its agent to manage them. Each call builds an operation, runs it through executeRead or
 * executeMutation and checks the decoded answer before passing it on. Reads are marked
 * retryIdempotent and writes retryNone. The ETag returned by a list, a hook change or a permission
 * call is what the next edit, rotation, deletion or permission change must present, so an answer
 * that lacks it is treated as a failure.
 */
#include "daemon/settings/webhooks.hpp"

#include <array>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/pagination.hpp"
#include "daemon/core/settings.hpp"
#include "platform/json/reader.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

namespace {

constexpr std::string_view kWebhooksJSON = "application/json";
constexpr std::string_view kWebhooksMergePatch = "application/merge-patch+json";
constexpr std::string_view kWebhooksConfigurationView = "configuration";
constexpr int64_t kHookPageSize = 200;

// Accepts 1 to 64 ASCII letters, digits, underscores and hyphens: "build-1" passes, "build 1" and
// "build.1" do not. The explicit ranges do not depend on the locale, and the bytes of a multi-byte
// UTF-8 character fall outside them.
bool validHookName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The success text, with the note of a notification that failed.
std::string noticeMessage(std::string_view saved, std::string_view failedNote,
                          const protocol::Notification& n) {
  // A failed notification only lengthens the text; it is not reported as an error, because the
  // change itself was accepted. With no detail the note ends after its fixed part.
  std::string out(saved);
  if (n.State == "failed") {
    out.append(failedNote);
    out.append(n.Detail.value_or(""));
  }
  return out;
}

// The delivery URL is not taken from the resource, so URL and Address stay unset here.
// ListWebhooks fills them in afterwards, while the result of a change comes without them.
Webhook hookValue(const protocol::HookConfigurationResource& r) {
  Webhook h;
  h.ID = r.Value.ID;
  h.Session = r.Value.SessionID;
  h.Name = r.Value.Name;
  h.Header = r.Value.SignatureHeader;
  h.Prefix = r.Value.SignaturePrefix;
  h.Revision = r.Value.Revision;
  h.ETag = r.ETag;
  h.Enabled = r.Value.Enabled;
  return h;
}

// A hook write (create, edit, rotate) with one accepted status. A creation
// and a rotation must hand back the new secret; an edit must not carry one.
Result<WebhookResult> hookChange(const Context& ctx, Connection* conn, int accepted,
                                 bool expectSecret, const operation& op) {
  const std::array<int, 1> statuses = {accepted};
  WebhookResult out;
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, statuses,
      [&](std::string_view body, int) -> Error {
        protocol::HookChange change;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, change));
        // Both are needed to reach the hook again: the ID names it and the ETag conditions the
        // next write.
        if (change.Resource.ETag.empty() || change.Resource.Value.ID.empty()) {
          return newResponseFieldError("hook resource");
        }
        // The daemon has already accepted the request when these checks run, so an error from here
        // does not mean that the hook is unchanged. A caller should list the hooks again before it
        // repeats a creation or a rotation.
        if (expectSecret && (!change.Secret || change.Secret->empty())) {
          return newResponseFieldError("hook secret");
        }
        // Presence alone is refused here, so even an empty secret fails, whereas the check above
        // counts an empty one as missing.
        if (!expectSecret && change.Secret) return newResponseFieldError("unexpected hook secret");
        out.Hook = hookValue(change.Resource);
        out.Secret = change.Secret.value_or("");
        // A failed notification replaces the full stop: "Saved; notification
        // failed: <detail>".
        out.Message = change.Notification.State == "failed"
                          ? noticeMessage("Saved", "; notification failed: ", change.Notification)
                          : std::string("Saved.");
        return {};
      },
      op));
  return out;
}

}  // namespace

// ---- the list ----------------------------------------------------------------------------------

Result<std::vector<WebhookEntry>> ListWebhooks(const Context& ctx, Connection* conn,
                                               std::string_view sessionID) {
  protocol::ListHooksParams params;
  // With an empty sessionID the filter is left out, and the request is not limited to one session.
  if (!sessionID.empty()) params.SessionID = std::string(sessionID);
  params.Limit = kHookPageSize;
  std::vector<WebhookEntry> out;
  Error err = walkPages<protocol::HookPage>(
      [&](const pageCursor& cursor) -> Result<fetchedPage<protocol::HookPage>> {
        // One params object serves all pages and only its cursor changes. The request builder
        // below captures a copy, so it keeps the cursor of its own page.
        params.Next = cursor;
        operation op = endpointOperation("list webhooks", retryIdempotent, protocol::kListHooks,
                                         [params](std::string_view baseURL, std::string) {
                                           return protocol::NewListHooksRequest(baseURL, &params);
                                         });
        protocol::HookPage page;
        VELTRA_RETURN_IF_ERROR(executeRead(
            ctx, conn,
            [&page](std::string_view body) -> Error {
              // A null or missing list is the hooks' failure, not the page's.
              VELTRA_ASSIGN_OR_RETURN(json::Document doc, json::Parse(body));
              // Looking at the bare document first gives a body that is no object, or that has no
              // items array, its own error before the typed decoding. An empty array passes and
              // adds no entries.
              if (!doc.Root().IsObject()) return newResponseFieldError("object");
              auto items = doc.Root().Find("items");
              if (!items || !items->IsArray()) return newResponseFieldError("hooks");
              VELTRA_RETURN_IF_ERROR(decodeRequired(body, page));
              for (const protocol::Hook& h : page.Items) {
                // Without its ETag a hook could not be edited, rotated or deleted, since those
                // calls refuse an empty one. A single such hook fails the whole list.
                if (h.ConfigurationResource.ETag.empty()) {
                  return newResponseFieldError("hook validator");
                }
              }
              return {};
            },
            op));
        // The cursor is copied first because the braces below are evaluated left to right: page
        // would already be moved from by the time its cursor was read.
        pageCursor next = page.Next;
        return fetchedPage<protocol::HookPage>{std::move(page), std::move(next)};
      },
      [&out](protocol::HookPage& page) -> Error {
        for (const protocol::Hook& h : page.Items) {
          WebhookEntry e;
          if (h.DeferralReason) e.Deferred = h.DeferralReason->Detail;
          e.Hook = hookValue(h.ConfigurationResource);
          // An absent delivery URL becomes an empty string, in URL and Address alike.
          e.Hook.URL = h.DeliveryURL.value_or("");
          e.Hook.Address = e.Hook.URL;
          e.Queued = h.PendingCount;
          out.push_back(std::move(e));
        }
        return {};
      },
      "hook page cursor");
  // Entries collected before a failure are dropped: the caller gets the full list or an error.
  if (err) return err;
  return out;
}

// ---- hooks -------------------------------------------------------------------------------------

Result<WebhookResult> CreateWebhook(const Context& ctx, Connection* conn,
                                    const WebhookCreation& creation) {
  if (creation.SessionID.empty() || !validHookName(creation.Name)) {
    return New("webhook creation requires a session and a valid name");
  }
  protocol::HookCreate body;
  body.Enabled = creation.Enabled;
  body.Name = creation.Name;
  body.Secret = creation.Secret;
  body.SessionID = creation.SessionID;
  body.SignatureHeader = creation.SignatureHeader;
  body.SignaturePrefix = creation.SignaturePrefix;
  // A creation carries no ETag that would stop a repeat, so sending it again could make a second
  // hook.
  operation op = endpointOperation("create webhook", retryNone, protocol::kCreateHook,
                                   [body = std::move(body)](std::string_view baseURL, std::string) {
                                     return protocol::NewCreateHookRequest(baseURL, body);
                                   });
  return hookChange(ctx, conn, 201, /*expectSecret=*/true, op);
}

Result<WebhookResult> EditWebhook(const Context& ctx, Connection* conn, std::string_view hookID,
                                  std::string_view etag, const protocol::HookPatch& patch) {
  // Refused before anything is sent: with no observed version the write could not be conditional
  // and might overwrite someone else's edit.
  if (etag.empty()) return ErrObservedETagRequired();
  // The builder captures copies of the identifier, the ETag and the patch, so it does not depend
  // on how long the caller's views last.
  operation op =
      endpointOperation("edit webhook", retryNone, protocol::kPatchHook,
                        [id = std::string(hookID), tag = std::string(etag), patch](
                            std::string_view baseURL, std::string) {
                          protocol::PatchHookParams params;
                          params.View = std::string(kWebhooksConfigurationView);
                          params.IfMatch = tag;
                          return protocol::NewPatchHookRequestWithApplicationMergePatchPlusJSONBody(
                              baseURL, id, &params, patch);
                        });
  return hookChange(ctx, conn, 200, /*expectSecret=*/false, op);
}

Result<WebhookResult> RotateWebhookSecret(const Context& ctx, Connection* conn,
                                          std::string_view hookID, std::string_view etag,
                                          std::string_view secret) {
  if (etag.empty()) return ErrObservedETagRequired();
  protocol::HookSecretRequest body;
  // An empty secret leaves the field out of the request. Either way the answer must hold the
  // secret, or hookChange reports an error.
  if (!secret.empty()) body.Secret = std::string(secret);
  operation op = endpointOperation("rotate webhook secret", retryNone, protocol::kRotateHookSecret,
                                   [id = std::string(hookID), tag = std::string(etag)](
                                       std::string_view baseURL, std::string payload) {
                                     protocol::RotateHookSecretParams params;
                                     params.IfMatch = tag;
                                     return protocol::NewRotateHookSecretRequestWithBody(
                                         baseURL, id, &params, kWebhooksJSON, std::move(payload));
                                   });
  // Create and edit hand their typed body straight to the request builder; here the body is set on
  // the operation and reaches the builder as payload.
  op.Body = operationBody::JSON(std::move(body));
  return hookChange(ctx, conn, 200, /*expectSecret=*/true, op);
}

Result<WebhookResult> DeleteWebhook(const Context& ctx, Connection* conn, std::string_view hookID,
                                    std::string_view etag) {
  if (etag.empty()) return ErrObservedETagRequired();
  operation op = endpointOperation(
      "delete webhook", retryNone, protocol::kDeleteHook,
      [id = std::string(hookID), tag = std::string(etag)](std::string_view baseURL, std::string) {
        protocol::DeleteHookParams params;
        params.View = std::string(kWebhooksConfigurationView);
        params.IfMatch = tag;
        return protocol::NewDeleteHookRequest(baseURL, id, &params);
      });
  static constexpr std::array<int, 1> kAccepted = {200};
  WebhookResult out;
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view body, int) -> Error {
        protocol::ExtensionDeletion deletion;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, deletion));
        // The confirmed identifier must be the one asked for, since a caller that acts on
        // DeletedID would otherwise drop the wrong hook.
        if (deletion.ID != hookID) return newResponseFieldError("deleted hook");
        out.DeletedID = std::move(deletion.ID);
        out.Message = noticeMessage("Deleted.", " Notification failed: ", deletion.Notification);
        return {};
      },
      op));
  return out;
}

// ---- the agent's permission --------------------------------------------------------------------

Result<WebhookPermission> GetWebhookPermission(const Context& ctx, Connection* conn,
                                               std::string_view sessionID) {
  operation op = endpointOperation(
      "read webhook agent permission", retryIdempotent, protocol::kGetHookPermission,
      [id = std::string(sessionID)](std::string_view baseURL, std::string) {
        return protocol::NewGetHookPermissionRequest(baseURL, id);
      });
  std::string etag;
  op.Validator = &etag;
  WebhookPermission out;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        protocol::HookPermission permission;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, permission));
        // etag is tested inside the decoder, so this relies on executeRead storing it through
        // op.Validator before the body is decoded. A permission without an ETag would be of no use
        // for a change, because SetWebhookPermission refuses an empty one.
        if (permission.SessionID != sessionID || etag.empty()) {
          return newResponseFieldError("webhook permission");
        }
        out = WebhookPermission{std::string(sessionID), etag, permission.AgentManage};
        return {};
      },
      op));
  return out;
}

Result<WebhookResult> SetWebhookPermission(const Context& ctx, Connection* conn,
                                           std::string_view sessionID, std::string_view etag,
                                           bool allowed) {
  if (etag.empty()) return ErrObservedETagRequired();
  protocol::HookPermissionPatch patch;
  // A false is sent as a value and not left out, so the permission can be withdrawn as well as
  // given.
  patch.AgentManage = json::SetPatch(allowed);
  operation op =
      endpointOperation("edit webhook agent permission", retryNone, protocol::kPatchHookPermission,
                        [id = std::string(sessionID), tag = std::string(etag)](
                            std::string_view baseURL, std::string payload) {
                          protocol::PatchHookPermissionParams params;
                          params.IfMatch = tag;
                          return protocol::NewPatchHookPermissionRequestWithBody(
                              baseURL, id, &params, kWebhooksMergePatch, std::move(payload));
                        });
  op.Body = operationBody::JSON(std::move(patch));
  static constexpr std::array<int, 1> kAccepted = {200};
  WebhookResult out;
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view body, int) -> Error {
        protocol::HookPermissionChange change;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, change));
        const protocol::HookPermissionResource& r = change.Resource;
        // The answer must repeat the requested value: asking for false and getting true back is an
        // error even with status 200. The new ETag has to be there too, because it goes out as
        // PermissionETag for the next change.
        if (r.Value.SessionID != sessionID || r.ETag.empty() || r.Value.AgentManage != allowed) {
          return newResponseFieldError("webhook permission acknowledgment");
        }
        out.AgentManagement = r.Value.AgentManage;
        out.PermissionETag = r.ETag;
        out.Message =
            noticeMessage("Saved agent permission.", " Notification failed: ", change.Notification);
        return {};
      },
      op));
  return out;
}

}  // namespace veltra::daemon
