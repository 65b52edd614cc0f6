// How the package tells a creation of its own from another one that used the
// same session identifier: the request this client sent against the one the
// daemon recorded as submitted.
#pragma once

#include <string_view>

namespace veltra::daemon {

// Whether sent (the creation request this client encoded) and recorded (the
// "submitted" value the daemon kept) describe the same creation: both must
// be JSON objects, and after the members this client leaves out when empty
// are read as null on the sent side (for its kind; "cyber_access" is dropped
// from both sides of a "new" creation when null or absent), they must be
// deeply equal, numbers compared by value.
bool sameCreationIntent(std::string_view sent, std::string_view recorded);

}  // namespace veltra::daemon
