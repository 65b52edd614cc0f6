/*
 * Builds request paths by appending to one string, from a fixed prefix through escaped identifiers
 * to an optional suffix or query. The shell command paths share one base, and a refused identifier
 * ends the build with its error instead of a partial path.
 */
#include "protocol/paths.hpp"

#include <fmt/format.h>

#include "protocol/builders.hpp"

namespace veltra::protocol {

namespace {

// The slash is written before the identifier is checked, so after an error the string holds a
// partial path and callers must drop it.
Error appendIdentifier(std::string& out, std::string_view name, std::string_view value) {
  out.push_back('/');
  return AppendPathIdentifier(out, name, value);
}

Result<std::string> shellCommandBase(std::string_view sessionID, std::string_view commandID) {
  std::string path = "/sessions";
  VELTRA_RETURN_IF_ERROR(appendIdentifier(path, "session_id", sessionID));
  path += "/shell-commands";
  VELTRA_RETURN_IF_ERROR(appendIdentifier(path, "command_id", commandID));
  return path;
}

}  // namespace

Result<std::string> ShellCommandPath(std::string_view sessionID, std::string_view commandID) {
  return shellCommandBase(sessionID, commandID);
}

Result<std::string> StopShellCommandPath(std::string_view sessionID, std::string_view commandID) {
  VELTRA_ASSIGN_OR_RETURN(std::string path, shellCommandBase(sessionID, commandID));
  path += "/stop";
  return path;
}

Result<std::string> ShellCommandOutputPath(std::string_view sessionID, std::string_view commandID,
                                           int64_t offset, int64_t limit) {
  VELTRA_ASSIGN_OR_RETURN(std::string path, shellCommandBase(sessionID, commandID));
  // Numbers need no escaping: offset 0 and limit 100 append /output?offset=0&limit=100.
  fmt::format_to(std::back_inserter(path), "/output?offset={}&limit={}", offset, limit);
  return path;
}

std::string PersonasPath(std::string_view workspace) {
  std::string path = "/extensions/personas/items?workspace=";
  // The workspace is a query value, not a path segment, so it takes form encoding and no Result.
  AppendFormQueryValue(path, workspace);
  return path;
}

Result<std::string> PersonaPath(std::string_view personaID) {
  std::string path = "/extensions/personas/items";
  VELTRA_RETURN_IF_ERROR(appendIdentifier(path, "persona_id", personaID));
  return path;
}

}  // namespace veltra::protocol
