// Test and benchmark access to the record behind a LoginModel: the tests set
// a step up and read what a key or a reply left; the page's own code never
// includes this.
#pragma once

#include "tui/accounts/accounts.hpp"
#include "tui/accounts/detail/record.hpp"

namespace veltra::accounts::detail {

inline loginRecord& recordOf(LoginModel& page) { return loginAccess::Of(page); }
inline const loginRecord& recordOf(const LoginModel& page) { return loginAccess::Of(page); }

}  // namespace veltra::accounts::detail
