// What the setup steps of the page share: which providers keep their keys as
// accounts, the custom-provider row of an extension, the key rule and the
// ETag a providers patch is sent with.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "config/provider.hpp"
#include "daemon/core/connection.hpp"
#include "daemon/settings/accounts.hpp"
#include "platform/context.hpp"
#include "tui/accounts/services.hpp"

namespace veltra::accounts::detail {

// The providers whose API keys are kept as accounts of kind "key".
bool keyAccounts(std::string_view extension);
// A profile holds a key of its own (typed, or stored by the daemon).
bool hasKey(const config::Settings& profile);
// The first custom-provider row of an extension, or null.
const customProvider* customFor(std::string_view extension);
// The custom-provider row with that ID, or null.
const customProvider* customProviderByID(std::string_view id);
// A typed key passes the page's rule and the profile's own.
bool acceptableKey(std::string_view key);
// The ETag to send with a providers patch: etag itself unless the profiles
// are stale, else the providers group's ETag read afresh (etag when that
// read fails).
std::string resolveProvidersETag(const Context& ctx, daemon::Connection* conn, bool stale,
                                 const std::string& etag);

// How an account is described in the page's lists: its detail text, and
// its lead mark with its state tag (needs sign-in, limited; none when ready).
std::string accountDetail(const daemon::Account& a);
std::pair<std::string, std::string> accountLeadAndTag(const daemon::Account& a);

}  // namespace veltra::accounts::detail
