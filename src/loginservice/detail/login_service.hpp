// The pieces behind For and Executable, apart so that tests give them the
// inputs a real run takes from the process (argument zero, the platform's
// executable path).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::loginservice {

// "<labelPrefix>.<name>-<first 8 bytes of SHA-256(home), lower-case hex>".
std::string serviceLabel(std::string_view name, std::string_view home);

// The user's systemd unit directory: $XDG_CONFIG_HOME/systemd/user when that
// is an absolute path, else <userHome>/.config/systemd/user.
std::string systemdUnitDir(const std::string& userHome);

// The user's home directory from HOME: "$HOME is not defined" when unset or
// empty.
Result<std::string> userHomeDir();

// Executable for argument zero arg0; selfPath stands for the running
// executable when arg0 does not resolve.
Result<std::string> executableFrom(std::string_view arg0, const std::string& selfPath);

// A path made absolute against the working directory, then cleaned.
Result<std::string> absolutePath(const std::string& path);

}  // namespace veltra::loginservice
