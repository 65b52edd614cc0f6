// What the request order needs of the answer to a frame request, which
// frames.cpp builds: which paths are frames, and the sandbox headers that
// every answer under /frame/ carries once, refusals included.
#pragma once

#include <string_view>

#include "platform/http/headers.hpp"

namespace veltra::gateway::detail {

// Whether a decoded path is under /frame/.
bool isFramePath(std::string_view path);

// Sets the five sandbox headers on a frame answer, each exactly once.
void setSandboxHeaders(http::Headers& headers);

}  // namespace veltra::gateway::detail
