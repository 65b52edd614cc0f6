// The parameters that session/new, session/load and session/resume share:
// the working directory, the session id, and the editor's MCP servers as
// the daemon takes them. Checked before anything reaches the daemon.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/reader.hpp"
#include "platform/sys/stream.hpp"
#include "protocol/records_creation.hpp"

namespace veltra::acp::detail {

struct setupParams {
  std::string cwd;
  std::string sessionID;   // empty for session/new
  std::string mcpServers;  // the raw list; empty for none
};

// Reads and checks the setup parameters of method (params: the raw object,
// empty when absent). Errors are rpcErrors.
Result<setupParams> parseSetup(std::string_view method, std::string_view params);

// Whether id has the daemon's form: 36 characters, "-" at 8, 13, 18 and 23,
// lower-case hexadecimal digits elsewhere.
bool isSessionID(std::string_view id);

// The editor's MCP servers as the daemon takes them, in order. v2 selects
// protocol version 2's rules; a skipped server is noted on diagnostics
// (which may be null). Errors are rpcErrors.
Result<std::vector<protocol::ACPMCPServer>> decodeMCPServers(std::string_view raw, bool v2,
                                                             sys::Writer* diagnostics);

}  // namespace veltra::acp::detail
