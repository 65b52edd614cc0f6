// The conversions and checks of the sign-in and account replies.
#pragma once

#include <string_view>

#include "daemon/settings/accounts.hpp"
#include "platform/error.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// The client's Account of a wire account: null texts become empty (Endpoint
// stays absent), Selected says whether any profile selects it.
Account accountValue(const protocol::Account& wire);

// The SignIn of a wire provider.
SignIn signInValue(const protocol::LoginProvider& wire);

// Reads a sign-in reply by the shared strict reading rules, without the
// field-by-field presence test; "accounts" must be an array (field "login").
Error decodeLogin(std::string_view body, protocol::Login& login);

// The checks of a sign-in reply and its ETag header, then its status: field
// "login" (no ETag, no id), "login state" (outside the six states) or "login
// URL" (a URL that is not absolute http or https with a host).
Result<SignInStatus> loginValue(const protocol::Login& login, std::string_view etag);

}  // namespace veltra::daemon
