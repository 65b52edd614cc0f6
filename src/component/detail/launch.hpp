// The steps of Path and ResumeToken, kept apart so that tests can reach them.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::component::detail {

// The step of Path after the executable's path has been resolved: the
// sibling "veltra-<component>" in its directory, or a LaunchError.
Result<std::string> beside(std::string_view resolvedExe, std::string_view component);

// Whether a token is one the terminal client accepts: 22 to 64 ASCII
// letters, digits, "_" or "-".
bool validResumeToken(std::string_view token);

}  // namespace veltra::component::detail
