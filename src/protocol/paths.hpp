// Paths of the endpoints that client operations reach without a request
// builder: they format method and path themselves and send them through the
// operation pipeline. Each identifier is escaped as one path segment; "." and
// ".." are refused so that an identifier can never name another resource.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::protocol {

// /sessions/{session}/shell-commands/{command} (PUT and GET)
Result<std::string> ShellCommandPath(std::string_view sessionID, std::string_view commandID);
// .../shell-commands/{command}/stop (POST)
Result<std::string> StopShellCommandPath(std::string_view sessionID, std::string_view commandID);
// .../shell-commands/{command}/output?offset=N&limit=N (GET)
Result<std::string> ShellCommandOutputPath(std::string_view sessionID, std::string_view commandID,
                                           int64_t offset, int64_t limit);
// /extensions/personas/items?workspace=... (GET)
std::string PersonasPath(std::string_view workspace);
// /extensions/personas/items/{persona} (GET and PUT)
Result<std::string> PersonaPath(std::string_view personaID);

}  // namespace veltra::protocol
