// The providers settings group as the daemon keeps it: a merge-patch null
// clears a profile's nullable member (and the default profile) rather than
// removing it, since the group's record always carries those members.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace veltra::testdaemon {

// The providers group value with every nullable member that a patch removed
// put back as null; other members and groups' values are left as they are.
Result<std::string> KeepNullableProviderMembers(std::string_view value);

}  // namespace veltra::testdaemon
