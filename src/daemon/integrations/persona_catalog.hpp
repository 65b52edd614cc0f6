// The persona catalog calls of the command line: export a flattened persona,
// import a persona file by path, archive a persona and re-import the
// conventional persona files. The daemon reads and writes the files itself;
// these calls only send identifiers, scopes and paths.
#pragma once

#include <string>
#include <string_view>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "protocol/records_extension.hpp"

namespace veltra::daemon {

// "export persona": the flattened document and the file name the daemon
// suggests. An empty workspace is the global catalog.
Result<protocol::PersonaExport> ExportPersona(const Context& ctx, Connection* conn,
                                              std::string_view workspace, std::string_view id);

// "import persona": the daemon reads the file at path (absolute). With an
// etag the import replaces the persona of that version; without one it must
// not overwrite (If-None-Match "*"). A reply without an ETag fails with the
// field "persona ETag".
struct PersonaImported {
  std::string ETag;
  protocol::PersonaDefinition Persona;
};
Result<PersonaImported> ImportPersona(const Context& ctx, Connection* conn,
                                      std::string_view workspace, std::string_view path,
                                      std::string_view etag);

// "archive persona" under If-Match etag; an etag that is only white space is
// refused before any request.
Error ArchivePersona(const Context& ctx, Connection* conn, std::string_view workspace,
                     std::string_view id, std::string_view etag);

// "reload persona files" of the scope (200 s).
Result<protocol::PersonaReloadResult> ReloadPersonas(const Context& ctx, Connection* conn,
                                                     std::string_view workspace);

}  // namespace veltra::daemon
