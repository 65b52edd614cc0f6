// The web gateway's login-service unit as found on disk and as the service
// manager has loaded it: this system's own registration (read back only when
// it is byte for byte what this system renders), or the fixed unit that
// another tool declares.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loginservice/login_service.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"

namespace veltra::background {

inline constexpr std::string_view kDeclaredWebUnit = "veltra-web.service";

struct WebUnit {
  loginservice::Service Service;
  // The registered options after "web --foreground --service" (beginning
  // "--no-open --port <port>"); absent without a registration.
  std::optional<std::vector<std::string>> Args;
  std::map<std::string, std::string> Env;
  std::string Program;    // the registered program's absolute path
  bool Declared = false;  // the fixed unit another tool declares

  // Whether the loaded unit is this registration for this home.
  Error loadedForHome(const Context& ctx) const;
  // Whether the registered program is this installation's main program.
  bool StartsThisInstallation() const;
};

Result<WebUnit> FindWeb(const std::string& home);
// FindWeb, and for this system's registration the check that the service
// manager loaded it for this home.
Result<WebUnit> FindWebForControl(const Context& ctx, const std::string& home);

// "name=value" lines of a "systemctl show"; a later name wins.
std::map<std::string, std::string> showProperties(std::string_view output);
// Whether the loaded unit is the file at service.Path with VELTRA_HOME set to
// service.Home.
Result<bool> systemdLoadsThis(const loginservice::Service& service,
                              const std::map<std::string, std::string>& properties);
// The process id of a declared gateway (0 when it runs none).
Result<pid_t> DeclaredPID(const Context& ctx, const loginservice::Service& service);
// The unit's active state, trimmed, and the manager's failure.
std::pair<std::string, Error> State(const Context& ctx, const loginservice::Service& service);

// The command words and environment of a registration of this system, or
// nothing when content is not one.
struct webRegistration {
  std::vector<std::string> Words;
  std::map<std::string, std::string> Env;
};
std::optional<webRegistration> parseWebRegistration(const loginservice::Service& service,
                                                    std::string_view content);

bool sameProgram(const std::string& a, const std::string& b);

}  // namespace veltra::background
