// How an MCP server change becomes the mcp group's merge-patch.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "daemon/settings/mcp.hpp"
#include "platform/error.hpp"
#include "protocol/patches.hpp"

namespace veltra::daemon {

// The wire form of a secrets change: the token (null when removed), and the
// header and variable maps when given. The clear flags are not written: the
// caller has already turned them into removals. OAuth is never written here.
Result<protocol::MCPSecretsPatch> wire(const MCPSecretsPatch& secrets);

// Each header or variable's "source" and "value" entries (an empty string for
// a missing one).
std::map<std::string, std::optional<protocol::ValueSource>> mcpValueSources(
    const std::map<std::string, std::map<std::string, std::string>>& values);

// The mcp group's patch for change: the server's definition with its secrets,
// or null to delete it.
Result<protocol::MCPSettingsPatch> mcpSettingsPatch(const MCPServerChange& change);

}  // namespace veltra::daemon
