/*
 * Creates sessions and reads and changes their configuration by building operations for the rpc
 * layer and checking the replies in callbacks. Creation turns a request into a handle and submits
 * it through CreateSessionOperation. A read yields the ETag that later changes present;
 * RenameSession and SetContextWindow build a patch of one member and pass through patchSession
 * into patchSessionWithHeaders. The last functions only inspect strings and records already in
 * memory.
 */
#include "daemon/sessions/session_config.hpp"

#include <array>
#include <utility>

#include "daemon/core/rpc/creation.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/core/settings.hpp"  // ErrObservedETagRequired
#include "daemon/stream/detail/tool_trace.hpp"
#include "protocol/builders.hpp"
#include "protocol/endpoints.hpp"

namespace veltra::daemon {

namespace {

// A merge patch leaves alone what it does not mention and removes what it sets to null, so a patch
// can carry just the member being changed.
constexpr std::string_view kSessionConfigMergePatch = "application/merge-patch+json";

ConfigurationApplication applicationValue(const protocol::ConfigurationApplication& wire) {
  return ConfigurationApplication{wire.DesiredRevision, wire.LoadedRevision, wire.NeedsReload};
}

}  // namespace

// ---- creation -------------------------------------------------------------------------------

Result<Session> CreateSession(const Context& ctx, Connection* conn,
                              const CreateSessionRequest& request) {
  VELTRA_ASSIGN_OR_RETURN(std::shared_ptr<const OperationHandle> handle, NewCreation(request));
  return CreateSessionOperation(ctx, conn, handle);
}

Result<Session> CreateSessionOperation(const Context& ctx, Connection* conn,
                                       const std::shared_ptr<const OperationHandle>& handle) {
  // The null test has to come first because the later ones dereference the handle. A handle made
  // for some other operation, or one without an op, is turned away before submitCreation sees it.
  if (!handle || !handle->IsCreation() || !handle->op) {
    return New("a session creation needs a creation handle");
  }
  return submitCreation(ctx, conn, handle);
}

// ---- reading the configuration --------------------------------------------------------------

Result<SessionConfiguration> GetSessionConfiguration(const Context& ctx, Connection* conn,
                                                     std::string_view sessionID) {
  operation op = endpointOperation(
      "read session configuration", retryIdempotent, protocol::kGetSessionConfiguration,
      [id = std::string(sessionID)](std::string_view base, std::string) {
        return protocol::NewGetSessionConfigurationRequest(base, id);
      });
  SessionConfiguration out;
  // The callback below tests out.ETag, so it relies on this target having been filled from the
  // reply before the body is decoded; out must also outlive the call.
  op.Validator = &out.ETag;
  Error err = executeRead(
      ctx, conn,
      [&](std::string_view body) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, out.Value));
        // Without a validator the reply could not serve a later change, since patchSession refuses
        // an empty ETag, and an ETag from another session would guard the wrong resource.
        if (out.ETag.empty() || out.Value.ID != sessionID) {
          return newResponseFieldError("configuration validator");
        }
        return {};
      },
      op);
  if (err) return err;
  return out;
}

// ---- changes --------------------------------------------------------------------------------

Result<SessionConfiguration> patchSession(const Context& ctx, Connection* conn,
                                          std::string_view sessionID, std::string_view etag,
                                          const protocol::SessionPatch& patch) {
  // patchSessionWithHeaders makes no such test, so whoever calls it directly has to supply the
  // If-Match header.
  if (etag.empty()) return ErrObservedETagRequired();
  const http::Headers headers = {{"If-Match", std::string(etag)},
                                 {"Content-Type", std::string(kSessionConfigMergePatch)}};
  return patchSessionWithHeaders(ctx, conn, sessionID, headers, patch);
}

Result<SessionConfiguration> patchSessionWithHeaders(const Context& ctx, Connection* conn,
                                                     std::string_view sessionID,
                                                     const http::Headers& headers,
                                                     const protocol::SessionPatch& patch) {
  protocol::PatchSessionParams params;
  // These values are copied into the typed parameters for the builder, while the full set still
  // goes to op.Headers, so headers not looked up here are handed on too.
  if (const std::string* v = http::FindHeader(headers, "If-Match")) params.IfMatch = *v;
  if (const std::string* v = http::FindHeader(headers, "Veltra-Attachment-Token")) {
    params.VeltraAttachmentToken = *v;
  }
  const std::string* type = http::FindHeader(headers, "Content-Type");

  operation op = endpointOperation(
      "edit session configuration", retryUpload, protocol::kPatchSession,
      [id = std::string(sessionID), params = std::move(params),
       type = std::string(type ? std::string_view(*type) : kSessionConfigMergePatch)](
          std::string_view base, std::string body) {
        return protocol::NewPatchSessionRequestWithBody(base, id, &params, type, std::move(body));
      });
  op.Body = operationBody::JSON(patch);
  op.Headers = headers;

  SessionConfiguration out;
  static constexpr std::array<int, 1> kAccepted = {200};
  Error err = executeMutation(
      ctx, conn, kAccepted,
      [&](std::string_view body, int) -> Error {
        protocol::SessionConfigurationChange change;
        VELTRA_RETURN_IF_ERROR(decodeRequired(body, change));
        // Checked before anything is moved into out, so a reply about another session never
        // reaches the result.
        if (change.Resource.ETag.empty() || change.Resource.Value.ID != sessionID) {
          return newResponseFieldError("configuration change");
        }
        out.Value = std::move(change.Resource.Value);
        out.ETag = std::move(change.Resource.ETag);
        out.Application = applicationValue(change.Application);
        return {};
      },
      op);
  if (err) return err;
  return out;
}

// The name comes before the ETag here, while SetContextWindow takes the ETag first; both are
// string views, so swapped arguments still compile.
Result<SessionConfiguration> RenameSession(const Context& ctx, Connection* conn,
                                           std::string_view sessionID, std::string_view name,
                                           std::string_view etag) {
  protocol::SessionPatch patch;
  patch.Name = json::SetNullablePatch<std::string>(std::string(name));
  return patchSession(ctx, conn, sessionID, etag, patch);
}

Result<SessionConfiguration> SetContextWindow(const Context& ctx, Connection* conn,
                                              std::string_view sessionID, std::string_view etag,
                                              std::optional<int64_t> tokens) {
  std::string validator(etag);
  if (validator.empty()) {
    // The validator read here guards only against writers that come between this read and the
    // patch, not against changes made since the caller last looked at the session.
    VELTRA_ASSIGN_OR_RETURN(SessionConfiguration current,
                            GetSessionConfiguration(ctx, conn, sessionID));
    validator = std::move(current.ETag);
  }
  protocol::SessionPatch patch;
  // An absent count is still a member of the patch, sent as null; leaving ContextWindow unset
  // would change nothing instead.
  patch.ContextWindow = json::SetNullablePatch<int64_t>(tokens);
  return patchSession(ctx, conn, sessionID, validator, patch);
}

// ---- readings of a session ------------------------------------------------------------------

SplitLocationResult SplitLocation(std::string_view location) {
  if (location.empty()) return {};
  const SplitLocationResult local{"", std::string(location)};
  if (location.front() == '/' || location.front() == '~') return local;
  // In "box:/srv/app" the separator is found at 3, giving the host "box" and, from position 4, the
  // path "/srv/app". "dir/a:/b" stays local because "dir/a" holds a slash, and ":/x" because its
  // host would be empty.
  const size_t p = location.find(":/");
  if (p == std::string_view::npos || p == 0) return local;
  const std::string_view host = location.substr(0, p);
  if (host.find('/') != std::string_view::npos) return local;
  return {std::string(host), std::string(location.substr(p + 1))};
}

bool HasPromptSource(const Session& session, const protocol::PersonaMetadata& persona) {
  if (!session.Prompts) return false;
  for (const protocol::PromptSource& source : session.Prompts->Sources) {
    // Both optionals are tested before they are read. The revisions must be equal, so a source
    // recorded under an earlier revision of the persona does not count.
    if (source.ID && *source.ID == persona.ID && source.Revision &&
        *source.Revision == persona.Revision &&
        source.Workspace.value_or("") == persona.Workspace) {
      return true;
    }
  }
  return false;
}

std::optional<Usage> LastUsage(const Session& session) {
  const protocol::Usage& wire = session.Wire().Usage;
  if (!wire.PromptTokens && !wire.CompletionTokens) return std::nullopt;
  return usageValue(wire);
}

}  // namespace veltra::daemon
