// How persona items are addressed: the daemon's personas extension has no
// generated request builders, so the paths and the conditional headers are
// formed here (also for the persona commands that send their own requests).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http/headers.hpp"

namespace veltra::daemon {

// "/extensions/personas/items/" + the identifier as one path segment +
// "?workspace=" + the workspace form-escaped; the query is there also for an
// empty workspace.
Result<std::string> personaItemPath(std::string_view workspace, std::string_view personaID);

// If-Match etag for an update; If-None-Match "*" for a creation (no etag).
http::Headers personaWriteHeaders(std::string_view etag);

}  // namespace veltra::daemon
