// veltra proxy: serves the daemon's model providers through the
// OpenAI-compatible endpoint of the proxy server, in this terminal until
// interrupted (--foreground), leaving proxy.json in the home directory while
// it serves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/cmdline/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::app {
class Service;
}

namespace veltra::integrations {

struct ProxyDeps {
  const app::Service* Application = nullptr;
};

// One model provider as the proxy offers it.
struct ProxyProvider {
  std::string Name;
  std::vector<std::string> Models;  // sorted, without duplicates
};

struct PreparedProxy {
  std::shared_ptr<daemon::Connection> Connection;
  bool Enabled = false;                  // the daemon's "proxy" extension is on
  std::vector<ProxyProvider> Providers;  // sorted by name
  std::vector<std::string> Unavailable;  // profiles that could not be listed, sorted
};

// Reaches the daemon, reads whether its proxy extension is on and, when it
// is, lists its models grouped by provider.
Result<PreparedProxy> PrepareProxy(const Context& ctx, const app::Service* application);

std::unique_ptr<cmdline::Command> newProxy(ProxyDeps deps);

}  // namespace veltra::integrations
