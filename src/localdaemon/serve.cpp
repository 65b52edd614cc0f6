#include "localdaemon/serve.hpp"

#include <cstdlib>

#include "localdaemon/command.hpp"
#include "localdaemon/detail/command.hpp"
#include "platform/sys/process.hpp"

namespace veltra::localdaemon {

namespace {

std::string serveGetenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The path with every symbolic link resolved, or "" when it cannot be.
std::string resolvedOrEmpty(const std::string& path) {
  if (path.empty()) return "";
  auto resolved = sys::ResolvePath(path);
  return resolved.ok() ? *resolved : std::string();
}

}  // namespace

Error ValidateServiceLauncher(const std::string& /*home*/, const std::string& projectRoot,
                              bool /*useServer*/) {
  const std::string daemon = serveGetenvString("VELTRA_DAEMON");
  if (daemon.empty()) {
    return New("daemon services require VELTRA_DAEMON pointing to a packaged exec launcher");
  }
  if (!serveGetenvString("VELTRA_APPIMAGE_DAEMON").empty() ||
      !serveGetenvString("APPIMAGE").empty()) {
    return New("AppImage daemon services are not supported");
  }
  if (!projectRoot.empty()) {
    const std::string resolved = resolvedOrEmpty(daemon);
    if (!resolved.empty() &&
        resolved == resolvedOrEmpty(projectRoot + "/" + std::string(kCheckoutLauncher))) {
      return New("checkout gleam launchers are not supported by daemon services");
    }
  }
  return {};
}

Error Serve(const Context& ctx, const std::string& home, const std::string& projectRoot,
            bool useServer) {
  VELTRA_RETURN_IF_ERROR(ValidateServiceLauncher(home, projectRoot, useServer));
  VELTRA_ASSIGN_OR_RETURN(Command cmd, LocalCommand(ctx, home, projectRoot, useServer, {}));
  // A served daemon is the service's own process: it is neither a standby
  // nor the child of a front-end.
  std::vector<std::string> entries = cmd.Env.Entries();
  std::erase_if(entries, [](const std::string& entry) {
    const std::string_view name = entryName(entry);
    return name == "VELTRA_PARENT_PID" || name.starts_with("VELTRA_STANDBY");
  });
  VELTRA_RETURN_IF_ERROR(ctx.Err());
  sys::PassFileLimit();
  return sys::ExecInPlace(cmd.Path, cmd.Args, sys::Environment(std::move(entries)));
}

}  // namespace veltra::localdaemon
