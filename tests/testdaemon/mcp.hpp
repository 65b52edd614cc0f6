// The test daemon's MCP servers: the definitions live in the mcp settings
// group, their secrets here. A patch of the group hands each definition's
// "secrets" member to this store, never into the group, so that the group
// (and every reply showing it) carries only which secrets exist
// ("secret_presence") and the OAuth state ("auth"), as the daemon does.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::testdaemon {

class MCPServers {
 public:
  // One server's secret values.
  struct Secrets {
    std::optional<std::string> bearer_token{};
    std::map<std::string, std::string> headers{};
    std::map<std::string, std::string> environment{};
    bool oauth = false;  // signed in through OAuth
  };

  // The mcp group's value after patch: a null definition removes the server
  // and its secrets; an object one is merged into the server's definition (a
  // complete default one for a new server) without its "secrets", which
  // change the store. Every written definition then shows the store's secret
  // names and an "auth" whose state is "signed_out" after {"oauth": null}.
  // "validate_connection" is accepted and not kept.
  Result<std::string> Apply(std::string_view value, std::string_view patch);

  // A server's secrets as the last patch left them.
  std::optional<Secrets> Find(std::string_view name) const;
  // Secrets as if an earlier client had stored them.
  void Seed(std::string name, Secrets secrets);
  // The "validate_connection" of the last patch; absent when it had none.
  std::optional<bool> LastValidateConnection() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Secrets, std::less<>> secrets_;
  std::optional<bool> validate_connection_;
};

}  // namespace veltra::testdaemon
