/*
 * Reads and writes personas and applies them to sessions, new or existing. GetPersona returns a
 * persona with its ETag, which SavePersona needs back to replace that same revision.
 * PersonaPrompts and PersonaDefaultsFor turn a definition into prompts and into model and effort
 * settings. ApplyPersonaDefaults puts those settings into a creation request, while
 * SelectSessionPersona sends prompts, name and, if asked, the settings as one patch to an existing
 * session.
 */
#include "daemon/settings/personas.hpp"

#include <array>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/sessions/session_config.hpp"
#include "daemon/settings/detail/personas.hpp"
#include "platform/quote.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"
#include "protocol/patches.hpp"
#include "protocol/paths.hpp"

namespace veltra::daemon {

// ---- paths and headers -------------------------------------------------------------------------

Result<std::string> personaItemPath(std::string_view workspace, std::string_view personaID) {
  // Reads name the workspace in the query. SavePersona uses the bare path instead, since its body
  // carries the workspace.
  VELTRA_ASSIGN_OR_RETURN(std::string path, protocol::PersonaPath(personaID));
  path += "?workspace=";
  protocol::AppendFormQueryValue(path, workspace);
  return path;
}

// Without an ETag the write may only create: "If-None-Match: *" fails if the persona exists. With
// one it may only replace the revision that the ETag names, so a change made in between is not
// overwritten.
http::Headers personaWriteHeaders(std::string_view etag) {
  if (etag.empty()) return {{"If-None-Match", "*"}};
  return {{"If-Match", std::string(etag)}};
}

// ---- reads and writes --------------------------------------------------------------------------

Result<std::vector<protocol::PersonaMetadata>> ListPersonas(const Context& ctx, Connection* conn,
                                                            std::string_view workspace) {
  operation op;
  op.Name = "list personas";
  op.Policy = retryIdempotent;
  op.Method = "GET";
  op.Path = protocol::PersonasPath(workspace);
  protocol::PersonaPage page;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&page](std::string_view body) { return decodeRequired(body, page); }, op));
  // Items is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(page.Items);
}

Result<PersonaRead> GetPersona(const Context& ctx, Connection* conn, std::string_view workspace,
                               std::string_view personaID) {
  operation op;
  op.Name = "read persona";
  op.Policy = retryIdempotent;
  op.Method = "GET";
  VELTRA_ASSIGN_OR_RETURN(op.Path, personaItemPath(workspace, personaID));
  PersonaRead out;
  op.Validator = &out.ETag;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&out](std::string_view body) { return decodeRequired(body, out.Persona); }, op));
  // An empty ETag must not reach the caller: handed back to SavePersona, it would mean "create"
  // instead of "replace".
  if (out.ETag.empty()) return newResponseFieldError("persona ETag");
  return out;
}

Result<PersonaRead> SavePersona(const Context& ctx, Connection* conn, std::string_view workspace,
                                std::string_view personaID, std::string_view etag,
                                protocol::PersonaWrite write) {
  // An absent include list is sent as an empty one.
  write.Workspace = std::string(workspace);
  operation op;
  op.Name = "save persona";
  // A save is not repeated: if the first attempt took effect but its reply was lost, the persona's
  // ETag has changed and the same precondition would fail.
  op.Policy = retryNone;
  op.Method = "PUT";
  VELTRA_ASSIGN_OR_RETURN(op.Path, protocol::PersonaPath(personaID));
  op.Headers = personaWriteHeaders(etag);
  op.Body = operationBody::JSON(std::move(write));
  PersonaRead out;
  op.Validator = &out.ETag;
  // A create has to answer 200 just as a replace does.
  static constexpr std::array<int, 1> kAccepted = {200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&out](std::string_view body, int) -> Error {
        // The check sits inside the reader because the ETag is only known once a reply has
        // arrived. An ETag of nothing but white space counts as missing.
        if (TrimSpace(out.ETag).empty()) return newResponseFieldError("persona ETag");
        return decodeRequired(body, out.Persona);
      },
      op));
  return out;
}

// ---- prompts and defaults ----------------------------------------------------------------------

protocol::PromptSet PersonaPrompts(const protocol::PersonaDefinition& persona) {
  protocol::PromptSet set;
  // Blank instructions leave System unset instead of sending an empty prompt. Otherwise the text
  // goes out untrimmed, since trimming serves only the test.
  if (!TrimSpace(persona.Instructions).empty()) set.System = persona.Instructions;
  protocol::PromptSource source;
  source.Name = persona.Name;
  source.Path = persona.Source;
  source.Workspace = persona.Workspace;
  // An empty identifier or a revision of 0 is left unset, so the source does not claim a value the
  // persona lacks.
  if (!persona.ID.empty()) source.ID = persona.ID;
  if (persona.Revision > 0) source.Revision = persona.Revision;
  set.Sources.push_back(std::move(source));
  set.Compaction = persona.Compaction;
  return set;
}

Result<PersonaDefaults> PersonaDefaultsFor(const protocol::PersonaDefinition& persona) {
  PersonaDefaults out;
  if (persona.Model) {
    const std::string& model = *persona.Model;
    if (model.empty()) return New("persona model must not be empty");
    // The cut is at the first slash: "a/b/c" gives provider "a" and model "b/c". "b" alone names a
    // model and leaves Provider empty, which callers take as "keep the current one". "/b" and "a/"
    // are refused.
    const size_t slash = model.find('/');
    if (slash == std::string::npos) {
      out.Model = model;
    } else {
      out.Provider = model.substr(0, slash);
      out.Model = model.substr(slash + 1);
      if (out.Provider.empty() || out.Model.empty()) {
        return Errorf("persona model {} must be provider/model", Quote(model));
      }
    }
  }
  out.Effort = persona.Effort.value_or("");
  return out;
}

Error ApplyPersonaDefaults(CreateSessionRequest* request, bool keepModel,
                           const protocol::PersonaDefinition& persona) {
  // Settings are worked out before the request is touched, so a bad persona model leaves it
  // unchanged. With keepModel that model can't cause a failure, yet the persona's effort still
  // replaces the request's.
  if (!request) return New("persona defaults require a creation request");
  PersonaDefaults defaults;
  if (keepModel) {
    // The user's model stands; the persona's is not even looked at.
    defaults.Effort = persona.Effort.value_or("");
  } else {
    VELTRA_ASSIGN_OR_RETURN(defaults, PersonaDefaultsFor(persona));
  }
  if (!keepModel && !defaults.Model.empty()) {
    request->Model = defaults.Model;
    if (!defaults.Provider.empty()) request->Provider = defaults.Provider;
  }
  if (!defaults.Effort.empty()) request->Effort = defaults.Effort;
  return {};
}

// ---- switching a session's persona -------------------------------------------------------------

Result<Session> SelectSessionPersona(const Context& ctx, Connection* conn,
                                     std::string_view personaID, bool applyDefaults,
                                     const Session& session) {
  // Clearing both is what removes a persona; a new one sets them again.
  protocol::SessionPatch patch;
  // An empty optional here sends an explicit null, which differs from leaving the member out of
  // the patch. With no persona chosen these two nulls are the whole patch, so model and effort
  // stay as they are.
  patch.Prompts = json::SetNullablePatch(std::optional<protocol::PromptSet>());
  patch.AssistantName = json::SetNullablePatch(std::optional<std::string>());
  if (!personaID.empty()) {
    // The persona is looked up in the session's own workspace. If the read or the defaults below
    // fail, the function returns before anything is sent.
    VELTRA_ASSIGN_OR_RETURN(PersonaRead read, GetPersona(ctx, conn, session.Workspace, personaID));
    patch.Prompts = json::SetNullablePatch(std::optional(PersonaPrompts(read.Persona)));
    patch.AssistantName = json::SetNullablePatch(std::optional(read.Persona.Name));
    if (applyDefaults) {
      VELTRA_ASSIGN_OR_RETURN(PersonaDefaults defaults, PersonaDefaultsFor(read.Persona));
      // Settings the persona does not name are left out of the patch, so the session keeps its
      // own. A model without a provider likewise keeps the session's provider profile.
      if (!defaults.Model.empty()) {
        patch.Model = json::SetPatch(defaults.Model);
        if (!defaults.Provider.empty()) patch.ProviderProfile = json::SetPatch(defaults.Provider);
      }
      if (!defaults.Effort.empty()) {
        patch.Effort = json::SetNullablePatch(std::optional(defaults.Effort));
      }
    }
  }
  VELTRA_ASSIGN_OR_RETURN(SessionConfiguration changed,
                          patchSession(ctx, conn, session.ID, session.ETag, patch));

  // The result starts from the caller's record and takes its configuration from the reply, not
  // from the patch, so it shows what the daemon stored. Members outside the configuration are as
  // old as the session passed in.
  protocol::Session wire = session.Wire();
  wire.ConfigurationResource.Value = changed.Value;
  // The new ETag has to replace the old one, or the next change made from this session would name
  // an outdated configuration.
  wire.ConfigurationResource.ETag = changed.ETag;
  const protocol::SessionConfiguration& v = changed.Value;
  // The session record holds these settings a second time beside the configuration resource. Both
  // must agree, so a setting added to one has to be copied here too.
  wire.AssistantName = v.AssistantName;
  wire.Prompts = v.Prompts;
  wire.ProviderProfile = v.ProviderProfile;
  wire.Model = v.Model;
  wire.Effort = v.Effort;
  wire.Fast = v.Fast;
  wire.CyberAccess = v.CyberAccess;
  return sessionValue(std::move(wire));
}

}  // namespace veltra::daemon
