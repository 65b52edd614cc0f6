#include "daemon/integrations/persona_catalog.hpp"

#include <array>
#include <utility>

#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/settings/detail/personas.hpp"
#include "platform/strings.hpp"
#include "protocol/builders.hpp"
#include "protocol/paths.hpp"

namespace veltra::daemon {

Result<protocol::PersonaExport> ExportPersona(const Context& ctx, Connection* conn,
                                              std::string_view workspace, std::string_view id) {
  operation op;
  op.Name = "export persona";
  op.Policy = retryIdempotent;
  op.Method = "GET";
  VELTRA_ASSIGN_OR_RETURN(std::string item, protocol::PersonaPath(id));
  op.Path = item + "/export?workspace=";
  protocol::AppendFormQueryValue(op.Path, workspace);
  protocol::PersonaExport out;
  VELTRA_RETURN_IF_ERROR(executeRead(
      ctx, conn, [&out](std::string_view body) { return decodeRequired(body, out); }, op));
  return out;
}

Result<PersonaImported> ImportPersona(const Context& ctx, Connection* conn,
                                      std::string_view workspace, std::string_view path,
                                      std::string_view etag) {
  protocol::PersonaImport body;
  body.Path = std::string(path);
  body.Workspace = std::string(workspace);
  operation op;
  op.Name = "import persona";
  op.Policy = retryNone;
  op.Method = "POST";
  op.Path = "/extensions/personas/import";
  op.Headers = personaWriteHeaders(etag);
  op.Body = operationBody::JSON(std::move(body));
  PersonaImported out;
  op.Validator = &out.ETag;
  static constexpr std::array<int, 1> kAccepted = {200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&out](std::string_view reply, int) -> Error {
        VELTRA_RETURN_IF_ERROR(decodeRequired(reply, out.Persona));
        if (TrimSpace(out.ETag).empty()) return newResponseFieldError("persona ETag");
        return Error();
      },
      op));
  return out;
}

Error ArchivePersona(const Context& ctx, Connection* conn, std::string_view workspace,
                     std::string_view id, std::string_view etag) {
  if (TrimSpace(etag).empty()) return New("persona ETag is required");
  operation op;
  op.Name = "archive persona";
  op.Policy = retryNone;
  op.Method = "DELETE";
  VELTRA_ASSIGN_OR_RETURN(op.Path, personaItemPath(workspace, id));
  op.Headers = {{"If-Match", std::string(etag)}};
  static constexpr std::array<int, 1> kAccepted = {204};
  return executeMutation(
      ctx, conn, kAccepted, [](std::string_view, int) { return Error(); }, op);
}

Result<protocol::PersonaReloadResult> ReloadPersonas(const Context& ctx, Connection* conn,
                                                     std::string_view workspace) {
  protocol::PersonaReloadRequest body;
  body.Workspace = std::string(workspace);
  operation op;
  op.Name = "reload persona files";
  op.Policy = retryNone;
  op.Method = "POST";
  op.Path = "/extensions/personas/reload";
  op.Body = operationBody::JSON(std::move(body));
  op.Timeout = std::chrono::seconds(200);
  protocol::PersonaReloadResult out;
  static constexpr std::array<int, 1> kAccepted = {200};
  VELTRA_RETURN_IF_ERROR(executeMutation(
      ctx, conn, kAccepted,
      [&out](std::string_view reply, int) { return decodeRequired(reply, out); }, op));
  return out;
}

}  // namespace veltra::daemon
