// What the request order needs of the answer to a frame request, which
// frames.cpp builds: which paths are frames, and the sandbox headers that
// every answer under /frame/ carries once, refusals included.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/http/headers.hpp"

namespace veltra::gateway::detail {

// Whether a decoded path is under /frame/.
bool isFramePath(std::string_view path);

// The most of a message's body the bridge reads.
inline constexpr size_t kMessageBytes = 65536;

// Sets the five sandbox headers on a frame answer, each exactly once.
void setSandboxHeaders(http::Headers& headers);

}  // namespace veltra::gateway::detail
