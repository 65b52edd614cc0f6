// MCP server definitions and their secrets, kept in the "mcp" settings group:
// saving or deleting a definition with a change of its secrets, and signing
// out of a server's OAuth. Secrets only travel towards the daemon, in request
// bodies; the daemon answers with their names (MCPSecretNames, settings.hpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/core/settings.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::daemon {

// A change of one server's secrets. A value sets a header or variable, a name
// without one removes it; the clear flags remove every name known to the
// client. Giving a value and clearing the same field is refused.
struct MCPSecretsPatch {
  std::optional<std::string> BearerToken{};  // the new token
  bool RemoveBearerToken = false;
  std::optional<std::map<std::string, std::optional<std::string>>> Headers{};
  bool ClearHeaders = false;
  std::optional<std::map<std::string, std::optional<std::string>>> Env{};
  bool ClearEnv = false;
};

// The argument of SaveMCP.
struct MCPServerChange {
  std::string Name{};  // the server's key in the mcp group
  std::string ETag{};  // the mcp group's
  // The definition to save; absent deletes the server (Secrets and Current
  // are then unused).
  std::optional<config::MCPServer> Server{};
  MCPSecretsPatch Secrets{};
  MCPSecretNames Current{};  // the server's secrets as last read
};

// Saves or deletes one server definition with its secrets. The notice says
// whether open sessions need a reload; the warnings are the daemon's.
SettingsNotice SaveMCP(const Context& ctx, Connection* conn, const MCPServerChange& change);

// Forgets the server's OAuth sign-in, without validating the connection.
Error SignOutMCP(const Context& ctx, Connection* conn, std::string_view name,
                 std::string_view etag);

// "secret patch cannot replace and clear the same field".
const Error& ErrSecretReplaceAndClear();

}  // namespace veltra::daemon
