// The check OpenBrowser makes before it hands a link to the opener.
#pragma once

#include <string_view>

namespace veltra::config::detail {

// Whether url is one OpenBrowser hands to the opener: a complete http or
// https URL with a host, which can be read neither as an option nor as a
// local path.
bool browsableURL(std::string_view url);

}  // namespace veltra::config::detail
